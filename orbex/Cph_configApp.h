// The wizard's application: runs the main dialog modally in the view it is given and turns the
// dialog's result into the program's exit code. main() of each view builds one and runs it.
#pragma once

#include <string>

#include "DialogWindow.h"

namespace corvisan {

class Cph_configApp {
public:
    // Close after a failed setup or delete.
    static constexpr int kExitSetupFailed = 1;
    // The dialog could not be made (no display, for example); 0 and 1 keep their meaning.
    static constexpr int kExitNoDialog = 3;

    // Runs the dialog until it ends; returns false, so that the program ends.
    bool InitInstance(DialogWindow& view);
    // The exit code: 0 after IDOK, kExitSetupFailed after IDCANCEL, kExitNoDialog when the
    // dialog could not be made.
    int ExitInstance() const { return m_exitCode; }

    // Tells on standard error why the dialog cannot be made; the exit code for it.
    static int ReportNoDialog(const std::string& reason);

private:
    int m_exitCode = 0;
};

}  // namespace corvisan
