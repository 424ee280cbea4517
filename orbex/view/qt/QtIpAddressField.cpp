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
        field->installEventFilter(this);
        m_fields[i] = field;
        layout->addWidget(field);
        if (i + 1 < m_fields.size()) {
            connect(field, &QLineEdit::textEdited, this, [this, i](const QString& text) {
                if (text.size() == 3) m_fields[i + 1]->setFocus();
            });
        }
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
            // A dot right after a third digit moved on by itself has nothing more to do.
            if (!m_fields[i]->text().isEmpty() && i + 1 < m_fields.size()) {
                m_fields[i + 1]->setFocus();
                m_fields[i + 1]->selectAll();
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

int QtIpAddressField::GetAddress(std::array<std::uint8_t, 4>& fields) const {
    int filled = 0;
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        bool ok = false;
        const int value = m_fields[i]->text().toInt(&ok);
        fields[i] = ok ? static_cast<std::uint8_t>(std::clamp(value, 0, 255)) : 0;
        if (ok) ++filled;
    }
    return filled;
}

}  // namespace corvisan
