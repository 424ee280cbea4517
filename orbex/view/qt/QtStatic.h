// A line of text of the Qt view: plain text only (the texts it shows come from the registry and
// the recorder), wrapped. Owned by its parent widget.
#pragma once

#include <QLabel>

#include "QtFont.h"
#include "WizardControl.h"

namespace corvisan {

class QtStatic : public QLabel, public WizardControl {
public:
    explicit QtStatic(const QString& text, QWidget* parent = nullptr) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setText(text);
    }
    void SetText(const std::wstring& text) override { setText(QString::fromStdWString(text)); }
    std::wstring GetText() const override { return text().toStdWString(); }
    void Enable(bool enabled) override { setEnabled(enabled); }
    bool IsEnabled() const override { return isEnabled(); }
    void SetFont(const WizardFont& font) override { setFont(ToQFont(font, QLabel::font())); }
    void Focus() override { setFocus(Qt::OtherFocusReason); }
};

}  // namespace corvisan
