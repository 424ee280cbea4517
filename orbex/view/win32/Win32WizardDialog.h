// The wizard's main dialog in Win32: the dialog of resource IDD_PH_CONFIG_DIALOG with its title
// line and the buttons Back, Next and Close, and the pages as modeless child dialogs in the band
// between them. It runs its own message loop, in which the dialog manager (IsDialogMessage)
// presses the buttons for Enter and Esc: the focused push button, else Next, the default one
// (DM_SETDEFID); Esc and the close request reach the logic, which alone ends the dialog. A key
// held down acts once: the repeats of Enter and Esc never reach the dialog manager, here or in a
// message box (Win32HeldKeyFilter). The loop also runs the tasks posted to the dialog's thread.
// Owned by main().
#pragma once

#include <memory>
#include <vector>

#include "DialogWindow.h"
#include "Win32ControlSet.h"
#include "Win32DialogThread.h"
#include "Win32PageWindow.h"

namespace corvisan {

class Win32WizardDialog : public DialogWindow {
public:
    explicit Win32WizardDialog(HINSTANCE instance);

    // The result given to EndDialog; -1 when the dialog cannot be made; IDABORT when a quit
    // request (WM_QUIT) ends the loop first.
    int RunModal(DialogEvents& events) override;
    void EndDialog(int result) override;

    ButtonControl& Button(int id) override;
    WizardControl& Static(int id) override;
    PageWindow& CreatePage(int resourceId, PageEvents& events) override;
    int ShowMessage(const std::wstring& text, UINT type) override;
    // The hand-off that runs tasks in this dialog's window procedure.
    std::unique_ptr<DialogThread> CreateDialogThread() override;

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog();

    const HINSTANCE m_instance;
    HWND m_window = nullptr;
    DialogEvents* m_events = nullptr;
    Win32DialogThread* m_dialogThread = nullptr;
    Win32ControlSet m_controls{"the main dialog"};
    std::vector<std::unique_ptr<Win32PageWindow>> m_pages;
    // Client coordinates of the band the pages lie in.
    RECT m_band{};
    bool m_ended = false;
    int m_result = 0;
};

}  // namespace corvisan
