// A drop-down list of the Qt view with a number per item. Adding an item never selects it: the
// selection changes only when the logic or the user sets it, as in a Win32 list. Owned by its
// parent widget.
#pragma once

#include <QComboBox>

#include "ComboBoxControl.h"
#include "QtFont.h"

namespace corvisan {

class QtComboBox : public QComboBox, public ComboBoxControl {
public:
    explicit QtComboBox(QWidget* parent = nullptr) : QComboBox(parent) {}
    void SetText(const std::wstring& text) override;
    std::wstring GetText() const override { return currentText().toStdWString(); }
    void Enable(bool enabled) override { setEnabled(enabled); }
    bool IsEnabled() const override { return isEnabled(); }
    void SetFont(const WizardFont& font) override { setFont(ToQFont(font, QComboBox::font())); }
    void Focus() override { setFocus(Qt::OtherFocusReason); }
    void ResetContent() override { clear(); }
    int AddString(const std::wstring& text) override;
    void SetItemData(int index, std::intptr_t data) override;
    std::intptr_t GetItemData(int index) const override;
    int GetCount() const override { return count(); }
    void SetCurSel(int index) override { setCurrentIndex(index); }
    int GetCurSel() const override { return currentIndex(); }
    std::wstring GetLBText(int index) const override { return itemText(index).toStdWString(); }
};

}  // namespace corvisan
