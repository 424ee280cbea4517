// The native IP address control (WC_IPADDRESS of the common controls) in the Win32 view: four
// fields of 0 to 255, each of which may be blank. Owned by its page.
#pragma once

#include "IpAddressControl.h"
#include "Win32Control.h"

namespace corvisan {

class Win32IpAddress : public Win32Control<IpAddressControl> {
public:
    using Win32Control::Win32Control;
    // Dotted text of four numbers from 0 to 255; any other text leaves every field blank, as
    // the control sets its four fields only together.
    void SetText(const std::wstring& text) override;
    // Dotted text of the four fields; empty while all are blank.
    std::wstring GetText() const override;
    int GetAddress(std::array<std::uint8_t, 4>& fields) const override;
};

}  // namespace corvisan
