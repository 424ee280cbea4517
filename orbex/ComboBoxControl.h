// A drop-down list of the wizard's view: items with a text and a number each, and at most one
// selected item. Indexes count from 0; CB_ERR (-1) stands for no item.
#pragma once

#include <cstdint>
#include <string>

#include "WizardControl.h"

namespace corvisan {

class ComboBoxControl : public WizardControl {
public:
    virtual void ResetContent() = 0;
    // Appends an item; its index.
    virtual int AddString(const std::wstring& text) = 0;
    virtual void SetItemData(int index, std::intptr_t data) = 0;
    // The item's number; CB_ERR for an index without an item.
    virtual std::intptr_t GetItemData(int index) const = 0;
    virtual int GetCount() const = 0;
    // CB_ERR clears the selection.
    virtual void SetCurSel(int index) = 0;
    virtual int GetCurSel() const = 0;
    // The item's text; empty for an index without an item.
    virtual std::wstring GetLBText(int index) const = 0;
};

}  // namespace corvisan
