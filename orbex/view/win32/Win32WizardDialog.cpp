#include "Win32WizardDialog.h"

#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "Resource.h"
#include "Win32Callback.h"
#include "Win32HeldKeyFilter.h"

namespace corvisan {
namespace {

// The band between the title's etched line and the buttons' line, in the dialog's units.
constexpr RECT kPageBand{0, 35, 360, 269};

}  // namespace

Win32WizardDialog::Win32WizardDialog(HINSTANCE instance) : m_instance(instance) {}

int Win32WizardDialog::RunModal(DialogEvents& events) {
    m_events = &events;
    m_ended = false;
    // The pages of an earlier run went with its window.
    m_pages.clear();
    m_window = CreateDialogParamW(m_instance, MAKEINTRESOURCEW(IDD_PH_CONFIG_DIALOG), nullptr,
                                  DialogProc, reinterpret_cast<LPARAM>(this));
    if (Win32Callback::Pending()) {
        if (m_window) DestroyWindow(m_window);
        m_window = nullptr;
        try {
            Win32Callback::RethrowPending();
        } catch (const std::system_error& error) {
            std::fprintf(stderr, "ph_config: %s\n", error.what());
            return -1;
        }
    }
    if (!m_window) return -1;
    ShowWindow(m_window, SW_SHOW);
    SetForegroundWindow(m_window);
    if (m_dialogThread) m_dialogThread->Attach(m_window);

    MSG message{};
    while (!m_ended && !Win32Callback::Pending()) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got <= 0) {
            // A quit request belongs to whoever runs the outer loop.
            if (got == 0) PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        if (Win32HeldKeyFilter::IsHeldKeyRepeat(message)) continue;
        if (IsDialogMessageW(m_window, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (m_dialogThread) m_dialogThread->Detach();
    DestroyWindow(m_window);
    m_window = nullptr;
    Win32Callback::RethrowPending();
    // Ended by a quit request, not by the logic: neither a confirmed end nor a failed setup.
    return m_ended ? m_result : IDABORT;
}

void Win32WizardDialog::EndDialog(int result) {
    m_result = result;
    m_ended = true;
    // Wakes the loop, which ends the dialog once the handler that called this has returned.
    if (m_window) PostMessageW(m_window, WM_NULL, 0, 0);
}

INT_PTR CALLBACK Win32WizardDialog::DialogProc(HWND window, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        auto* self = reinterpret_cast<Win32WizardDialog*>(lParam);
        self->m_window = window;
        Win32Callback::Run([self] { self->OnInitDialog(); });
        // The logic has put the focus on the first page's first field.
        return FALSE;
    }
    auto* self = reinterpret_cast<Win32WizardDialog*>(GetWindowLongPtrW(window, DWLP_USER));
    if (!self) return FALSE;
    DialogEvents* events = self->m_events;
    switch (message) {
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            if (HIWORD(wParam) != BN_CLICKED) return FALSE;
            if (id == IDCANCEL) {
                // A click on Close and Esc alike; the logic asks only while Close is enabled.
                Win32Callback::Run([events] { events->OnCancel(); });
                return TRUE;
            }
            if (id != IDC_NEXT && id != IDC_BACK) return FALSE;
            Win32Callback::Run([events, id] { events->OnCommand(id); });
            return TRUE;
        }
        case WM_CLOSE:
            Win32Callback::Run([events] { events->OnCancel(); });
            return TRUE;
        case Win32DialogThread::kRunTasks:
            if (self->m_dialogThread) {
                Win32DialogThread* tasks = self->m_dialogThread;
                Win32Callback::Run([tasks] { tasks->RunTasks(); });
            }
            return TRUE;
        default:
            return FALSE;
    }
}

void Win32WizardDialog::OnInitDialog() {
    m_controls.SetDialog(m_window);
    HICON icon = LoadIconW(nullptr, IDI_APPLICATION);
    SendMessageW(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(m_window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    // The resource makes the dialog topmost so that it opens in front; it does not stay there.
    SetWindowPos(m_window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    m_band = kPageBand;
    MapDialogRect(m_window, &m_band);
    // Next stays the default button, to which Enter goes from any field.
    SendMessageW(m_window, DM_SETDEFID, IDC_NEXT, 0);
    m_events->OnInitDialog();
}

ButtonControl& Win32WizardDialog::Button(int id) {
    if (id != IDC_BACK && id != IDC_NEXT && id != IDCANCEL) {
        throw std::logic_error("the dialog has no such button");
    }
    return m_controls.Find<ButtonControl>(id);
}

WizardControl& Win32WizardDialog::Static(int id) {
    if (id != IDC_PAGE_TITLE) throw std::logic_error("the dialog has no such static");
    return m_controls.Find<WizardControl>(id);
}

PageWindow& Win32WizardDialog::CreatePage(int resourceId, PageEvents& events) {
    m_pages.push_back(
        std::make_unique<Win32PageWindow>(m_instance, resourceId, events, m_window, m_band));
    return *m_pages.back();
}

int Win32WizardDialog::ShowMessage(const std::wstring& text, UINT type) {
    const UINT icon = type == MB_YESNO ? MB_ICONQUESTION : MB_ICONWARNING;
    // The key held down that brought the box up answers nothing in it.
    Win32HeldKeyFilter heldKeys;
    return MessageBoxW(m_window, text.c_str(), L"ph_config", type | icon);
}

std::unique_ptr<DialogThread> Win32WizardDialog::CreateDialogThread() {
    auto dialogThread = std::make_unique<Win32DialogThread>();
    m_dialogThread = dialogThread.get();
    return dialogThread;
}

}  // namespace corvisan
