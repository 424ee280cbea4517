// The reclaim page: the number of an existing recorder channel to take over, the recorder's
// address and credentials. Its Next keeps a copy of the record as it stood before the page
// changed it, which Back to the intro page writes back. Owned by the main dialog.
#pragma once

#include <memory>

#include "DlgFinal.h"
#include "RecordingModeControls.h"
#include "SetupConfig.h"
#include "SetupRunner.h"
#include "WizardPage.h"

namespace corvisan {

class DlgExistingConn : public WizardPage {
public:
    DlgExistingConn(SetupConfig* config, SetupRunner* runner, DlgFinal* statusPage);

    // Fills the controls from the record; the password edit is emptied.
    void Populate();
    // PAGE_STATUS with the values taken into the record and "ClaimExistingChannel" written,
    // PAGE_INVALID_DATA, or PAGE_STAY after the page's own refusal.
    int CheckAndCollect();
    // Starts the setup run (the status page shows).
    void Apply();
    // Writes back the copy kept by the first Next since the page was entered, then frees it.
    void RestoreSavedConfig();
    void OnCommand(int controlId) override;

private:
    SetupConfig* m_config;
    SetupRunner* m_runner;
    DlgFinal* m_statusPage;
    const RecordingModeControls m_modes;
    std::unique_ptr<SetupConfig> m_savedConfig;
};

}  // namespace corvisan
