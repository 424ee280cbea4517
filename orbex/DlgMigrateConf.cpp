/*
 * The migrate page shows its question, the older configuration's recorder address (read-only) and
 * its user name. CheckAndCollect takes the password and user name into the record and sets the id
 * "MIGRATE". Apply starts the run through ApplySetup.
 */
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

void DlgMigrateConf::DataExchange() {
    PageWindow& page = Window();
    page.Static(IDC_MIGRATE_QUESTION)
        .SetText(
            L"Are you sure you want to migrate Corvisan Lumen Trace Legacy configuration to the "
            L"latest version?");
    // Where the credentials go: the recorder of the older configuration, which the migration
    // keeps; the user name is offered as the older configuration holds it.
    IpAddressControl& address = page.IpAddress(IDC_MIGRATE_RECORDER_IP);
    address.SetText(m_config->GetHost());
    // CheckAndCollect never reads this field back, so the host stays as the record holds it.
    address.Enable(false);
    page.Edit(IDC_MIGRATE_USERNAME).SetText(m_config->GetUsername());
}

int DlgMigrateConf::CheckAndCollect() {
    PageWindow& page = Window();
    std::wstring password, username;
    // The password is read before the edit is emptied below.
    const bool passwordTaken =
        ReadEditText(page.Edit(IDC_MIGRATE_PASSWORD), password, kMaxPasswordText) &&
        m_config->SetPassword(password);
    // Emptied on every Next, even when the user name is then refused, so the password must always
    // be typed again.
    page.Edit(IDC_MIGRATE_PASSWORD).SetText(L"");
    if (!ReadEditText(page.Edit(IDC_MIGRATE_USERNAME), username) ||
        !m_config->SetUsername(username)) {
        return Invalid(IDC_MIGRATE_USERNAME);
    }
    // A user name failure is reported before a password failure, even though the password was read
    // first.
    if (!passwordTaken) return Invalid(IDC_MIGRATE_PASSWORD);
    // "MIGRATE" is written only after both fields have passed.
    m_config->SetId(L"MIGRATE");
    return PAGE_STATUS;
}

void DlgMigrateConf::Apply() { ApplySetup(*m_config, *m_runner, *m_statusPage); }

}  // namespace corvisan
