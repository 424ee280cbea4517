// A GDI font of the Win32 view, deleted exactly once when it goes. Owned by the control that
// shows it, which keeps it for as long as the control may draw with it.
#pragma once

#include <utility>

#include "platform/win32.h"

namespace corvisan {

class Win32Font {
public:
    Win32Font() = default;
    explicit Win32Font(HFONT font) : m_font(font) {}
    ~Win32Font() {
        if (m_font) DeleteObject(m_font);
    }
    Win32Font(Win32Font&& other) noexcept : m_font(std::exchange(other.m_font, nullptr)) {}
    Win32Font& operator=(Win32Font&& other) noexcept {
        std::swap(m_font, other.m_font);
        return *this;
    }
    Win32Font(const Win32Font&) = delete;
    Win32Font& operator=(const Win32Font&) = delete;

    HFONT get() const { return m_font; }

private:
    HFONT m_font = nullptr;
};

}  // namespace corvisan
