// ph_config on Windows: the wizard's dialogs from the program's resources, with the common
// controls of version 6 (the manifest asks for them) for the IP address control.
#include "Cph_configApp.h"
#include "Win32WizardDialog.h"
// After the Windows headers, which it builds on.
#include <commctrl.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_STANDARD_CLASSES | ICC_INTERNET_CLASSES};
    if (!InitCommonControlsEx(&classes)) {
        return corvisan::Cph_configApp::ReportNoDialog("the common controls are missing");
    }
    corvisan::Win32WizardDialog view(instance);
    corvisan::Cph_configApp wizard;
    wizard.InitInstance(view);
    return wizard.ExitInstance();
}
