#include "Cph_configApp.h"

#include <cstdio>
#include <memory>

#include "Cph_configDlg.h"
#include "platform/win32.h"

namespace corvisan {

bool Cph_configApp::InitInstance(DialogWindow& view) {
    // The hand-off outlives the dialog: the runner's pipe thread posts to it until it is joined.
    const std::unique_ptr<DialogThread> dialogThread = view.CreateDialogThread();
    int result = 0;
    {
        Cph_configDlg dialog(view, *dialogThread);
        result = dialog.DoModal();
    }
    if (result == IDOK) {
        m_exitCode = 0;
    } else if (result == IDCANCEL) {
        m_exitCode = kExitSetupFailed;
    } else if (result == -1) {
        m_exitCode = ReportNoDialog("the window system refused it");
    }
    return false;
}

int Cph_configApp::ReportNoDialog(const std::string& reason) {
    std::fprintf(stderr, "ph_config: cannot create the wizard's dialog: %s\n", reason.c_str());
    return kExitNoDialog;
}

}  // namespace corvisan
