// A single-line edit of the Qt view, plain or masked for passwords. Its length limit refuses a
// keystroke or a paste that would pass it whole, so text is never cut without the user seeing
// it. Owned by its parent widget.
#pragma once

#include <QLineEdit>
#include <QValidator>

#include "EditControl.h"
#include "QtFont.h"

namespace corvisan {

class QtLineEdit : public QLineEdit, public EditControl {
public:
    QtLineEdit(bool password, QWidget* parent = nullptr);
    void SetText(const std::wstring& text) override { setText(QString::fromStdWString(text)); }
    std::wstring GetText() const override { return text().toStdWString(); }
    void Enable(bool enabled) override { setEnabled(enabled); }
    bool IsEnabled() const override { return isEnabled(); }
    void SetFont(const WizardFont& font) override { setFont(ToQFont(font, QLineEdit::font())); }
    void Focus() override { setFocus(Qt::OtherFocusReason); }
    void SetLimitText(std::size_t maxCharacters) override;

private:
    // Accepts text up to the limit, refuses anything longer.
    class LengthLimit : public QValidator {
    public:
        explicit LengthLimit(QObject* parent) : QValidator(parent) {}
        State validate(QString& input, int&) const override {
            return static_cast<std::size_t>(input.size()) <= m_limit ? Acceptable : Invalid;
        }
        std::size_t m_limit = 0;
    };
    LengthLimit* m_limit;
};

}  // namespace corvisan
