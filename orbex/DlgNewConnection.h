// The new-channel page: the recorder's address, the channel's name, the recording mode with its
// call limits and the recorder credentials for claiming a new channel. Owned by the main dialog.
#pragma once

#include "DlgFinal.h"
#include "RecordingModeControls.h"
#include "SetupConfig.h"
#include "SetupRunner.h"
#include "WizardPage.h"

namespace corvisan {

class DlgNewConnection : public WizardPage {
public:
    DlgNewConnection(SetupConfig* config, SetupRunner* runner, DlgFinal* statusPage);

    // Fills the controls from the record; the password edit is emptied.
    void Populate();
    // PAGE_STATUS with the values taken into the record, PAGE_INVALID_DATA, or PAGE_STAY after
    // the page's own refusal.
    int CheckAndCollect();
    // Starts the setup run (the status page shows).
    void Apply();
    void OnCommand(int controlId) override;

private:
    // The click handler of a recording-mode radio.
    void SelectMode(std::int32_t detectType);

    SetupConfig* m_config;
    SetupRunner* m_runner;
    DlgFinal* m_statusPage;
    const RecordingModeControls m_modes;
};

}  // namespace corvisan
