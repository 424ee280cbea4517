// An IPv4 address field of the wizard's view: four fields of 0 to 255, each of which may be
// blank. SetText takes dotted text; fields it cannot read stay blank.
#pragma once

#include <array>
#include <cstdint>

#include "WizardControl.h"

namespace corvisan {

class IpAddressControl : public WizardControl {
public:
    // The four fields in their order, a blank one as 0; the number of fields that are not blank.
    virtual int GetAddress(std::array<std::uint8_t, 4>& fields) const = 0;
};

}  // namespace corvisan
