// A drop-down list (CBS_DROPDOWNLIST, unsorted) of the Win32 view with a number per item. Owned
// by its page.
#pragma once

#include "ComboBoxControl.h"
#include "Win32Control.h"

namespace corvisan {

class Win32ComboBox : public Win32Control<ComboBoxControl> {
public:
    using Win32Control::Win32Control;
    // Selects the item with exactly this text; none when no item has it.
    void SetText(const std::wstring& text) override;
    std::wstring GetText() const override { return GetLBText(GetCurSel()); }
    void ResetContent() override { SendMessageW(Window(), CB_RESETCONTENT, 0, 0); }
    int AddString(const std::wstring& text) override;
    void SetItemData(int index, std::intptr_t data) override;
    std::intptr_t GetItemData(int index) const override;
    int GetCount() const override {
        return static_cast<int>(SendMessageW(Window(), CB_GETCOUNT, 0, 0));
    }
    void SetCurSel(int index) override {
        SendMessageW(Window(), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    }
    int GetCurSel() const override {
        return static_cast<int>(SendMessageW(Window(), CB_GETCURSEL, 0, 0));
    }
    std::wstring GetLBText(int index) const override;
};

}  // namespace corvisan
