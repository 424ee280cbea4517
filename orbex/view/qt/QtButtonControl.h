// A push button or radio button of the Qt view. Radios neither uncheck on a click nor clear
// their neighbours: the logic checks the clicked one and clears the rest, as with Win32 auto
// radios that each start a group. Owned by its parent widget.
#pragma once

#include <QAbstractButton>

#include "ButtonControl.h"
#include "QtFont.h"

namespace corvisan {

template <class QButton>
class QtButtonControl : public QButton, public ButtonControl {
public:
    explicit QtButtonControl(const QString& text, QWidget* parent = nullptr)
        : QButton(text, parent) {
        QButton::setAutoExclusive(false);
    }
    void SetText(const std::wstring& text) override {
        QButton::setText(QString::fromStdWString(text));
    }
    std::wstring GetText() const override { return QButton::text().toStdWString(); }
    void Enable(bool enabled) override { QButton::setEnabled(enabled); }
    bool IsEnabled() const override { return QButton::isEnabled(); }
    void SetFont(const WizardFont& font) override {
        QButton::setFont(ToQFont(font, QButton::font()));
    }
    void Focus() override { QButton::setFocus(Qt::OtherFocusReason); }
    void SetCheck(bool checked) override { QButton::setChecked(checked); }
    bool GetCheck() const override { return QButton::isChecked(); }
};

}  // namespace corvisan
