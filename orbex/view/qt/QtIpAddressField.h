// The IPv4 address field of the Qt view: four fields of 0 to 255, each of which may be blank,
// like the Win32 IP address control. A third digit typed at a field's end, or a dot after the
// digits typed into it, moves on to the next field with its number selected, so that typing
// replaces it: a dotted address typed gives that address, over blank fields or filled ones. Tab
// and Shift+Tab leave the address from any of its fields, as they leave every other field; it is
// entered at its first one. A field holding a number above 255 is drawn in red and makes the
// address out of range. Owned by its parent widget.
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
    // The first field that is out of range, else the first one.
    void Focus() override;
    int GetAddress(std::array<std::uint8_t, 4>& fields) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // The field's number, or -1 for a blank one.
    static int valueOf(const QLineEdit* field);
    // Puts the focus on the field at `index`, if there is one, with its text selected.
    void moveTo(std::size_t index);
    void markRange(QLineEdit* field);

    std::array<QLineEdit*, 4> m_fields{};
};

}  // namespace corvisan
