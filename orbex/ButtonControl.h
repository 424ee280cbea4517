// A push button or a radio button of the wizard's view. Radios check only when told: the logic's
// click handlers check the clicked radio and clear the others of their group.
#pragma once

#include "WizardControl.h"

namespace corvisan {

class ButtonControl : public WizardControl {
public:
    virtual void SetCheck(bool checked) = 0;
    virtual bool GetCheck() const = 0;
};

}  // namespace corvisan
