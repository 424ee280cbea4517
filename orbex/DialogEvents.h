// What the view tells the wizard's main dialog: its creation, clicks on its buttons (Enter
// presses a button as the toolkit's dialog does: the focused push button, else the default one,
// Next, while it is enabled) and the Esc key or closing the window. A key held down acts once:
// its repeats press nothing, here or in a message box. The main dialog implements it; the view
// calls it on the dialog's thread and never ends the dialog on its own.
#pragma once

namespace corvisan {

class DialogEvents {
public:
    virtual ~DialogEvents() = default;
    // The window and its own controls exist; the pages are still to be made.
    virtual void OnInitDialog() = 0;
    virtual void OnCommand(int controlId) = 0;
    // Esc, or the window's close box.
    virtual void OnCancel() = 0;
};

}  // namespace corvisan
