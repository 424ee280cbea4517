// The status page: a headline and the setup runner's status log while a setup run or a delete
// goes on, and the outcome with the buttons that lead on from it. Owned by the main dialog; the
// runner reaches it, on the dialog's thread, as its SetupStatusPage.
#pragma once

#include <string>

#include "SetupConfig.h"
#include "SetupStatusPage.h"
#include "WizardControl.h"
#include "WizardPage.h"

namespace corvisan {

class DlgFinal : public WizardPage, public SetupStatusPage {
public:
    explicit DlgFinal(SetupConfig* config);

    // The headline and buttons for a setup result. Once the service key holds a granted channel
    // id, "NeedUpgrade" goes too, so the intro no longer offers a migration.
    void ShowResult(int result) override;
    // Bytes of the service's lines are shown as Latin-1, as the service narrowed them.
    void ShowStatusLog(const std::string& text) override;
    // The headline in the bold headline font.
    void SetHeadline(const std::wstring& text);
    // Back to the waiting text in the normal font.
    void ResetHeadline();

private:
    void ShowFailure(const wchar_t* headline);

    SetupConfig* m_config;
    WizardFont m_headlineFont;
};

}  // namespace corvisan
