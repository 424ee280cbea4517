// An IPv4 address field of the wizard's view: four fields of 0 to 255, each of which may be
// blank. SetText takes dotted text; fields it cannot read stay blank. A number above 255 typed
// into a field is never taken as another value: the address reads as out of range until the
// field is typed again.
#pragma once

#include <array>
#include <cstdint>

#include "WizardControl.h"

namespace corvisan {

class IpAddressControl : public WizardControl {
public:
    // The four fields in their order, a blank one as 0; the number of fields that are not blank,
    // or kOutOfRange while a field holds a number above 255.
    virtual int GetAddress(std::array<std::uint8_t, 4>& fields) const = 0;
    static constexpr int kOutOfRange = -1;
};

}  // namespace corvisan
