// The migrate page: asks to take over the older product's configuration and collects the
// recorder credentials for it. Owned by the main dialog.
#pragma once

#include "DlgFinal.h"
#include "SetupConfig.h"
#include "SetupRunner.h"
#include "WizardPage.h"

namespace corvisan {

class DlgMigrateConf : public WizardPage {
public:
    DlgMigrateConf(SetupConfig* config, SetupRunner* runner, DlgFinal* statusPage);

    // Sets the page's question and shows the recorder's address and the user name of the record
    // (the older configuration's, once imported); at creation and each time the page is shown.
    void DataExchange();
    // PAGE_STATUS with the credentials and the id "MIGRATE" in the record, or PAGE_INVALID_DATA
    // for text the record cannot hold; the password edit is emptied.
    int CheckAndCollect();
    // Starts the setup run (the status page shows).
    void Apply();

protected:
    void OnInitDialog() override { DataExchange(); }

private:
    SetupConfig* m_config;
    SetupRunner* m_runner;
    DlgFinal* m_statusPage;
};

}  // namespace corvisan
