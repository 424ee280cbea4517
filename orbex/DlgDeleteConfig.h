// The delete page: asks for confirmation and, once the status page shows, stops the service and
// removes the configuration, telling the outcome on the status page. Owned by the main dialog.
#pragma once

#include "DlgFinal.h"
#include "SetupConfig.h"
#include "SetupRunner.h"
#include "WizardPage.h"

namespace corvisan {

class DlgDeleteConfig : public WizardPage {
public:
    DlgDeleteConfig(SetupConfig* config, SetupRunner* runner, DlgFinal* statusPage);

    // Sets the page's question; at creation and each time the page is shown.
    void DataExchange();
    // Stops the service and deletes the configuration; called once the status page shows, and
    // again on "Try Again".
    void DeleteConfiguration();

protected:
    void OnInitDialog() override { DataExchange(); }

private:
    void DeleteFailed(const wchar_t* headline);

    SetupConfig* m_config;
    SetupRunner* m_runner;
    DlgFinal* m_statusPage;
};

}  // namespace corvisan
