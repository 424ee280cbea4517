// The IPv4 address field of the Qt view: four fields of 0 to 255, each of which may be blank,
// like the Win32 IP address control. A dot or a third digit moves on to the next field.
// Owned by its parent widget.
#pragma once

#include <QLineEdit>
#include <QWidget>
#include <array>

#include "IpAddressControl.h"

namespace corvisan {

class QtIpAddressField : public QWidget, public IpAddressControl {
public:
    explicit QtIpAddressField(QWidget* parent = nullptr);
    // Dotted text; a part that is no number from 0 to 255 leaves its field blank.
    void SetText(const std::wstring& text) override;
    std::wstring GetText() const override;
    void Enable(bool enabled) override { setEnabled(enabled); }
    bool IsEnabled() const override { return isEnabled(); }
    void SetFont(const WizardFont& font) override;
    int GetAddress(std::array<std::uint8_t, 4>& fields) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::array<QLineEdit*, 4> m_fields{};
};

}  // namespace corvisan
