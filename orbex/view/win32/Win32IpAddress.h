// The native IP address control (WC_IPADDRESS of the common controls) in the Win32 view: four
// fields of 0 to 255, each of which may be blank. The control sets a number above 255 to 255
// once it has told its page (IPN_FIELDCHANGED); that field then reads as out of range until the
// user changes it (EN_CHANGE with another number in it). Owned by its page.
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
    // The first field that is out of range, else the first one.
    void Focus() override;
    // The control's IPN_FIELDCHANGED: the number typed into a field, before it is limited.
    void OnFieldChanged(int field, int value);
    // The control's EN_CHANGE: a field's text has changed.
    void OnChange();

private:
    // The fields the control limited from a number above 255.
    std::array<bool, 4> m_limited{};
};

}  // namespace corvisan
