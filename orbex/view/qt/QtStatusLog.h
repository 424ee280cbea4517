// The status log of the Qt view: multi-line, read-only plain text that shows its last line
// whenever it is replaced. Owned by its parent widget.
#pragma once

#include <QPlainTextEdit>
#include <QScrollBar>

#include "EditControl.h"
#include "QtFont.h"

namespace corvisan {

class QtStatusLog : public QPlainTextEdit, public EditControl {
public:
    explicit QtStatusLog(QWidget* parent = nullptr) : QPlainTextEdit(parent) {
        setReadOnly(true);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
    }
    // The log's lines end with "\r\n"; the view keeps the line breaks only.
    void SetText(const std::wstring& text) override {
        QString plain = QString::fromStdWString(text);
        plain.remove(QLatin1Char('\r'));
        if (plain.endsWith(QLatin1Char('\n'))) plain.chop(1);
        setPlainText(plain);
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
    std::wstring GetText() const override { return toPlainText().toStdWString(); }
    void Enable(bool enabled) override { setEnabled(enabled); }
    bool IsEnabled() const override { return isEnabled(); }
    void SetFont(const WizardFont& font) override {
        setFont(ToQFont(font, QPlainTextEdit::font()));
    }
    void Focus() override { setFocus(Qt::OtherFocusReason); }
    // Nobody types into the log.
    void SetLimitText(std::size_t) override {}
};

}  // namespace corvisan
