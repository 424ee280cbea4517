#include "QtIpAddressField.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <algorithm>

#include "QtFont.h"

namespace corvisan {

QtIpAddressField::QtIpAddressField(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        if (i) {
            auto* dot = new QLabel(this);
            dot->setTextFormat(Qt::PlainText);
            dot->setText(QStringLiteral("."));
            layout->addWidget(dot);
        }
        QLineEdit* field = new QLineEdit(this);
        field->setValidator(new QIntValidator(0, 255, field));
        field->setMaxLength(3);
        field->setAlignment(Qt::AlignCenter);
        field->setFixedWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 12);
        // The first field is the address's one tab stop; a click still focuses any field.
        if (i) field->setFocusPolicy(Qt::ClickFocus);
        field->installEventFilter(this);
        connect(field, &QLineEdit::textChanged, this, [this, field] { markRange(field); });
        m_fields[i] = field;
        layout->addWidget(field);
        // A third digit typed at the field's end moves on, as a dot would.
        connect(field, &QLineEdit::textEdited, this, [this, i, field](const QString& text) {
            if (text.size() == 3 && field->cursorPosition() == 3) moveTo(i + 1);
        });
    }
    layout->addStretch();
    setFocusProxy(m_fields[0]);
}

bool QtIpAddressField::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        if (watched != m_fields[i]) continue;
        if (key == Qt::Key_Period || key == Qt::Key_Space) {
            // Only after digits typed into the field: in a field just entered, blank or with its
            // text selected, the dot that follows a third digit has nothing more to do.
            const QLineEdit* field = m_fields[i];
            if (!field->text().isEmpty() && !field->hasSelectedText() &&
                field->cursorPosition() > 0) {
                moveTo(i + 1);
            }
            return true;
        }
        if (key == Qt::Key_Backspace && i > 0 && m_fields[i]->cursorPosition() == 0) {
            m_fields[i - 1]->setFocus();
            m_fields[i - 1]->end(false);
            return true;
        }
    }
    return false;
}

bool QtIpAddressField::focusNextPrevChild(bool next) {
    // Tab and Shift+Tab from a field come here. Backwards from a later field, the first one,
    // the tab stop for entering the address, would be the next stop: it is none meanwhile.
    const bool inLaterField =
        std::find(m_fields.begin() + 1, m_fields.end(), window()->focusWidget()) != m_fields.end();
    if (next || !inLaterField) return QWidget::focusNextPrevChild(next);
    m_fields[0]->setFocusPolicy(Qt::ClickFocus);
    const bool moved = QWidget::focusNextPrevChild(next);
    m_fields[0]->setFocusPolicy(Qt::StrongFocus);
    return moved;
}

void QtIpAddressField::moveTo(std::size_t index) {
    if (index >= m_fields.size()) return;
    m_fields[index]->setFocus(Qt::OtherFocusReason);
    // What is typed next replaces the field's number.
    m_fields[index]->selectAll();
}

void QtIpAddressField::SetText(const std::wstring& text) {
    const QStringList parts = QString::fromStdWString(text).split(QLatin1Char('.'));
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        bool ok = false;
        const int value = i < static_cast<std::size_t>(parts.size())
                              ? parts[static_cast<int>(i)].trimmed().toInt(&ok)
                              : 0;
        m_fields[i]->setText(ok && value >= 0 && value <= 255 ? QString::number(value) : QString());
    }
}

std::wstring QtIpAddressField::GetText() const {
    QStringList parts;
    for (const QLineEdit* field : m_fields) parts << field->text();
    return parts.join(QLatin1Char('.')).toStdWString();
}

void QtIpAddressField::SetFont(const WizardFont& font) {
    for (QLineEdit* field : m_fields) field->setFont(ToQFont(font, field->font()));
}

int QtIpAddressField::valueOf(const QLineEdit* field) {
    bool ok = false;
    const int value = field->text().toInt(&ok);
    return ok ? value : -1;
}

void QtIpAddressField::markRange(QLineEdit* field) {
    QPalette colours = field->palette();
    colours.setColor(QPalette::Text,
                     valueOf(field) > 255 ? QColor(Qt::red) : palette().color(QPalette::Text));
    field->setPalette(colours);
}

int QtIpAddressField::GetAddress(std::array<std::uint8_t, 4>& fields) const {
    int filled = 0;
    bool outOfRange = false;
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        const int value = valueOf(m_fields[i]);
        // The validator lets a third digit through as a number on its way (for 25 to 255); one
        // above 255 stays as typed rather than becoming another address.
        if (value > 255) outOfRange = true;
        fields[i] = value >= 0 && value <= 255 ? static_cast<std::uint8_t>(value) : 0;
        if (value >= 0) ++filled;
    }
    return outOfRange ? kOutOfRange : filled;
}

void QtIpAddressField::Focus() {
    QLineEdit* target = m_fields[0];
    for (QLineEdit* field : m_fields) {
        if (valueOf(field) > 255) {
            target = field;
            break;
        }
    }
    target->setFocus(Qt::OtherFocusReason);
    target->selectAll();
}

}  // namespace corvisan
