// One of the main dialog's three buttons as a process-wide object: the main dialog binds it to
// its view's button when it is created and unbinds it when it goes, and every page changes the
// buttons through it. Unbound, it shows nothing: empty text, disabled.
#pragma once

#include <string>

#include "ButtonControl.h"

namespace corvisan {

class WizardButton {
public:
    void Bind(ButtonControl* control) { m_control = control; }
    void SetText(const std::wstring& text) {
        if (m_control) m_control->SetText(text);
    }
    std::wstring GetText() const { return m_control ? m_control->GetText() : std::wstring(); }
    void Enable(bool enabled) {
        if (m_control) m_control->Enable(enabled);
    }
    bool IsEnabled() const { return m_control && m_control->IsEnabled(); }
    // Only an enabled button takes the focus.
    void Focus() {
        if (IsEnabled()) m_control->Focus();
    }

private:
    ButtonControl* m_control = nullptr;
};

}  // namespace corvisan
