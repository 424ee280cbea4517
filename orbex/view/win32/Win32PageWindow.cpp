#include "Win32PageWindow.h"

#include <string>
#include <system_error>

#include "Win32Callback.h"

namespace corvisan {

Win32PageWindow::Win32PageWindow(HINSTANCE instance, int resourceId, PageEvents& events,
                                 HWND parent, const RECT& band)
    : m_events(events), m_controls("page " + std::to_string(resourceId)) {
    m_window = CreateDialogParamW(instance, MAKEINTRESOURCEW(resourceId), parent, PageProc,
                                  reinterpret_cast<LPARAM>(this));
    if (!m_window) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "page " + std::to_string(resourceId));
    }
    m_controls.SetDialog(m_window);
    // The page is larger than the band; the band keeps the title line and the buttons in view.
    // Above the dialog's own controls, so that it draws over nothing of theirs.
    SetWindowPos(m_window, HWND_TOP, band.left, band.top, band.right - band.left,
                 band.bottom - band.top, SWP_NOACTIVATE | SWP_HIDEWINDOW);
}

void Win32PageWindow::Show(bool visible) {
    ShowWindow(m_window, visible ? SW_SHOW : SW_HIDE);
    if (!visible) return;
    if (HWND first = GetNextDlgTabItem(m_window, nullptr, FALSE)) {
        SendMessageW(GetParent(m_window), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);
    }
}

INT_PTR CALLBACK Win32PageWindow::PageProc(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        return FALSE;
    }
    auto* page = reinterpret_cast<Win32PageWindow*>(GetWindowLongPtrW(window, DWLP_USER));
    if (page && message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        Win32Callback::Run([page, wParam] { page->m_events.OnCommand(LOWORD(wParam)); });
        return TRUE;
    }
    return FALSE;
}

}  // namespace corvisan
