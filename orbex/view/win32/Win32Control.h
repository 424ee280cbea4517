// One control of the Win32 view: a child window of a dialog, found by its identifier, seen by the
// logic through one of the view interfaces (WizardControl and those built on it). The dialog or
// page that made the window owns this object; the window itself belongs to its dialog.
#pragma once

#include <string>

#include "Win32Font.h"
#include "WizardControl.h"
#include "platform/win32.h"

namespace corvisan {

template <class Interface>
class Win32Control : public Interface {
public:
    // The control's font from the resource stays the base of every font the logic sets later.
    explicit Win32Control(HWND window)
        : m_window(window),
          m_baseFont(reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0))) {}

    void SetText(const std::wstring& text) override { SetWindowTextW(m_window, text.c_str()); }
    std::wstring GetText() const override {
        std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(m_window)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(
            GetWindowTextW(m_window, text.data(), static_cast<int>(text.size()))));
        return text;
    }
    void Enable(bool enabled) override { EnableWindow(m_window, enabled ? TRUE : FALSE); }
    bool IsEnabled() const override { return IsWindowEnabled(m_window) != FALSE; }
    // The weight, and the height when one is given, over the resource's font.
    void SetFont(const WizardFont& font) override {
        LOGFONTW attributes{};
        HGDIOBJ base =
            m_baseFont ? static_cast<HGDIOBJ>(m_baseFont) : GetStockObject(DEFAULT_GUI_FONT);
        GetObjectW(base, sizeof attributes, &attributes);
        attributes.lfWeight = font.weight;
        if (font.height > 0) attributes.lfHeight = font.height;
        Win32Font made(CreateFontIndirectW(&attributes));
        if (!made.get()) return;
        SendMessageW(m_window, WM_SETFONT, reinterpret_cast<WPARAM>(made.get()), TRUE);
        // The font shown before is deleted only now that the window no longer uses it.
        m_font = std::move(made);
    }
    // Through the top-level dialog, whose manager then makes a focused push button the default
    // one and gives the default back to its own (DM_SETDEFID) when the focus moves on.
    void Focus() override {
        SendMessageW(GetAncestor(m_window, GA_ROOT), WM_NEXTDLGCTL,
                     reinterpret_cast<WPARAM>(m_window), TRUE);
    }

protected:
    HWND Window() const { return m_window; }

private:
    const HWND m_window;
    const HFONT m_baseFont;
    Win32Font m_font;
};

}  // namespace corvisan
