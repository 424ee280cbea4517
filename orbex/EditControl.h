// A text edit of the wizard's view (single-line, password or the read-only status log). A length
// limit keeps the user from typing or pasting more than the logic takes; text that would pass it
// is refused whole, never cut.
#pragma once

#include <cstddef>

#include "WizardControl.h"

namespace corvisan {

class EditControl : public WizardControl {
public:
    virtual void SetLimitText(std::size_t maxCharacters) = 0;
};

}  // namespace corvisan
