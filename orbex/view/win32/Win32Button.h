// A push button or radio button of the Win32 view. Each radio is an auto radio button that
// starts a group of its own, so a click checks it and clears nothing else: the logic clears the
// others. Owned by the dialog or page that holds it.
#pragma once

#include "ButtonControl.h"
#include "Win32Control.h"

namespace corvisan {

class Win32Button : public Win32Control<ButtonControl> {
public:
    using Win32Control::Win32Control;
    void SetCheck(bool checked) override {
        SendMessageW(Window(), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    bool GetCheck() const override {
        return SendMessageW(Window(), BM_GETCHECK, 0, 0) == BST_CHECKED;
    }
};

}  // namespace corvisan
