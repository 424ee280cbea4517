// The controls of one dialog window of the Win32 view (the main dialog or a page), each wrapped
// on first use in the view interface that fits its window class. Owned by the dialog's view
// object; the control windows belong to the dialog window.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "WizardControl.h"
#include "platform/win32.h"

namespace corvisan {

class Win32ControlSet {
public:
    // `name` says whose controls these are in the error for a missing one.
    explicit Win32ControlSet(std::string name) : m_name(std::move(name)) {}
    // The wrappers of another dialog window's controls go.
    void SetDialog(HWND dialog) {
        m_dialog = dialog;
        m_controls.clear();
    }

    // The wrapper of control `id` as a `Control`; std::logic_error when the dialog has no
    // control of that id and kind.
    template <class Control>
    Control& Find(int id) {
        auto found = m_controls.find(id);
        if (found == m_controls.end()) {
            found = m_controls.emplace(id, Wrap(GetDlgItem(m_dialog, id))).first;
        }
        auto* control = dynamic_cast<Control*>(found->second.get());
        if (!control) {
            throw std::logic_error(m_name + " has no control " + std::to_string(id) +
                                   " of that kind");
        }
        return *control;
    }

private:
    // A Win32Button, Win32Edit, Win32ComboBox, Win32IpAddress or, for a static, a plain
    // control; nullptr for no window or one of another class.
    static std::unique_ptr<WizardControl> Wrap(HWND window);

    const std::string m_name;
    HWND m_dialog = nullptr;
    std::map<int, std::unique_ptr<WizardControl>> m_controls;
};

}  // namespace corvisan
