// One control of the wizard's view as the toolkit-free logic sees it: text, enabled state and
// font. The views (Qt widgets, Win32 controls) implement it; the view owns every control.
#pragma once

#include <string>

namespace corvisan {

// A font by the two attributes the wizard sets; height 0 leaves the system's default size.
struct WizardFont {
    int height = 0;
    int weight = 400;
};

class WizardControl {
public:
    virtual ~WizardControl() = default;
    virtual void SetText(const std::wstring& text) = 0;
    virtual std::wstring GetText() const = 0;
    virtual void Enable(bool enabled) = 0;
    virtual bool IsEnabled() const = 0;
    virtual void SetFont(const WizardFont& font) = 0;
    // Gives the control the keyboard focus as the dialog manager does: a push button that has it
    // is the one Enter presses.
    virtual void Focus() = 0;
};

}  // namespace corvisan
