// The wizard's main dialog in the view: the title line, the three buttons (IDC_BACK, IDC_NEXT,
// IDCANCEL), the band in which the pages lie, message boxes, the modal run and the hand-off to
// the dialog's thread. A view (Qt widgets, Win32 dialogs) implements it and owns what it makes.
#pragma once

#include <memory>
#include <string>

#include "ButtonControl.h"
#include "DialogEvents.h"
#include "DialogThread.h"
#include "PageEvents.h"
#include "PageWindow.h"
#include "WizardControl.h"
#include "platform/win32.h"

namespace corvisan {

class DialogWindow {
public:
    virtual ~DialogWindow() = default;

    // Shows the dialog, calls events.OnInitDialog, and runs until EndDialog: its result, or -1
    // when the dialog cannot be created.
    virtual int RunModal(DialogEvents& events) = 0;
    virtual void EndDialog(int result) = 0;

    virtual ButtonControl& Button(int id) = 0;
    virtual WizardControl& Static(int id) = 0;
    // Makes the page of dialog resource `resourceId` in the band between the title and the
    // buttons, hidden; its clicks go to `events`.
    virtual PageWindow& CreatePage(int resourceId, PageEvents& events) = 0;
    // A message box with the program's name as caption; type MB_OK or MB_YESNO; IDOK, IDYES or
    // IDNO.
    virtual int ShowMessage(const std::wstring& text, UINT type) = 0;

    // A first-in-first-out hand-off to this dialog's thread. It must outlive every user, so its
    // owner keeps it until the objects that post to it are gone.
    virtual std::unique_ptr<DialogThread> CreateDialogThread() = 0;
};

}  // namespace corvisan
