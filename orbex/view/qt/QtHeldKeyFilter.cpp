#include "QtHeldKeyFilter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace corvisan {

QtHeldKeyFilter::QtHeldKeyFilter(QWidget* dialog) : QObject(dialog), m_dialog(dialog) {
    // Message boxes and list pop-ups are windows of their own: only the application sees the
    // keys of every one of them before their buttons do.
    QApplication::instance()->installEventFilter(this);
}

bool QtHeldKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (!key->isAutoRepeat()) return false;
    switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            return ownedByDialog(watched);
        default:
            return false;
    }
}

bool QtHeldKeyFilter::ownedByDialog(const QObject* object) const {
    for (; object; object = object->parent()) {
        if (object == m_dialog) return true;
    }
    return false;
}

}  // namespace corvisan
