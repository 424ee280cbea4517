#include "DlgMigrateConf.h"

#include "PagePosition.h"
#include "PageSupport.h"
#include "Resource.h"

namespace corvisan {

DlgMigrateConf::DlgMigrateConf(SetupConfig* config, SetupRunner* runner, DlgFinal* statusPage)
    : WizardPage(IDD_DLG_MIGRATE_CONF),
      m_config(config),
      m_runner(runner),
      m_statusPage(statusPage) {}

void DlgMigrateConf::OnInitDialog() {
    LimitEdits({IDC_MIGRATE_USERNAME, IDC_MIGRATE_PASSWORD});
    DataExchange();
}

void DlgMigrateConf::DataExchange() {
    Window()
        .Static(IDC_MIGRATE_QUESTION)
        .SetText(
            L"Are you sure you want to migrate Corvisan Lumen Trace Legacy configuration to the "
            L"latest version?");
}

int DlgMigrateConf::CheckAndCollect() {
    PageWindow& page = Window();
    std::wstring password, username;
    const bool passwordTaken =
        ReadEditText(page.Edit(IDC_MIGRATE_PASSWORD), password) && m_config->SetPassword(password);
    page.Edit(IDC_MIGRATE_PASSWORD).SetText(L"");
    if (!passwordTaken || !ReadEditText(page.Edit(IDC_MIGRATE_USERNAME), username) ||
        !m_config->SetUsername(username)) {
        return PAGE_INVALID_DATA;
    }
    m_config->SetId(L"MIGRATE");
    return PAGE_STATUS;
}

void DlgMigrateConf::Apply() { ApplySetup(*m_config, *m_runner, *m_statusPage); }

}  // namespace corvisan
