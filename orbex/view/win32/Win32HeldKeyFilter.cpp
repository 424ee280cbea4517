#include "Win32HeldKeyFilter.h"

namespace corvisan {
namespace {

// The key was down before this key-down: the keyboard's repeat, not a new press.
constexpr LPARAM kPreviousKeyState = LPARAM{1} << 30;

}  // namespace

Win32HeldKeyFilter::Win32HeldKeyFilter()
    : m_hook(SetWindowsHookExW(WH_MSGFILTER, MessageFilter, nullptr, GetCurrentThreadId())) {}

Win32HeldKeyFilter::~Win32HeldKeyFilter() {
    if (m_hook) UnhookWindowsHookEx(m_hook);
}

bool Win32HeldKeyFilter::IsHeldKeyRepeat(const MSG& message) {
    return message.message == WM_KEYDOWN && (message.lParam & kPreviousKeyState) &&
           (message.wParam == VK_RETURN || message.wParam == VK_ESCAPE);
}

LRESULT CALLBACK Win32HeldKeyFilter::MessageFilter(int code, WPARAM wParam, LPARAM lParam) {
    // Non-zero: the dialog box's loop drops the message.
    if (code == MSGF_DIALOGBOX && IsHeldKeyRepeat(*reinterpret_cast<const MSG*>(lParam))) {
        return TRUE;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace corvisan
