/*
 * Fills the reclaim page from the shared SetupConfig: a channel list of 1 to 255, the recorder's
 * address, the user name and the recording-mode controls. CheckAndCollect reloads the record,
 * keeps a one-time copy of it, refuses when a channel is already held, and checks the fields in
 * page order, writing each into the record before marking it as a claim of an existing channel.
 * Apply hands the record to ApplySetup. RestoreSavedConfig writes the copy back when the user
 * returns to the intro.
 */
#include "DlgExistingConn.h"

#include "PagePosition.h"
#include "PageSupport.h"
#include "Resource.h"
#include "platform/win32.h"

namespace corvisan {
namespace {

constexpr int kHighestChannelId = 255;

}  // namespace

DlgExistingConn::DlgExistingConn(SetupConfig* config, SetupRunner* runner, DlgFinal* statusPage)
    : WizardPage(IDD_DLG_EXISTING_CONN),
      m_config(config),
      m_runner(runner),
      m_statusPage(statusPage),
      m_modes({IDC_RECLAIM_MODE_OFF, IDC_RECLAIM_MODE_ON, IDC_RECLAIM_MODE_SCRIPT,
               IDC_RECLAIM_MODE_SCREEN_ACTIVITY, IDC_RECLAIM_MAX_CALL_DURATION,
               IDC_RECLAIM_INACTIVITY_TIMEOUT}) {}

void DlgExistingConn::Populate() {
    PageWindow& page = Window();
    ComboBoxControl& channels = page.ComboBox(IDC_RECLAIM_CHANNEL_ID);
    // Keeps the selected index across the refill. With nothing selected (CB_ERR) it is index 0,
    // which is channel 1.
    const int selected = channels.GetCurSel() == CB_ERR ? 0 : channels.GetCurSel();
    channels.ResetContent();
    // Index i holds channel i + 1, e.g. index 0 is "1" and index 254 is "255".
    for (int id = 1; id <= kHighestChannelId; ++id) channels.AddString(std::to_wstring(id));
    channels.SetCurSel(selected);

    // An id the service was given by a migration or the recorder is not to be moved elsewhere.
    if (m_config->HasNonNumericId()) page.IpAddress(IDC_RECLAIM_RECORDER_IP).Enable(false);
    // The host is set even when the field is disabled, so it still shows as read-only.
    page.IpAddress(IDC_RECLAIM_RECORDER_IP).SetText(m_config->GetHost());
    page.Edit(IDC_RECLAIM_USERNAME).SetText(m_config->GetUsername());
    // A stored password is never shown; it must be typed again.
    page.Edit(IDC_RECLAIM_PASSWORD).SetText(L"");

    FillMaxCallDurationCombo(page.ComboBox(IDC_RECLAIM_MAX_CALL_DURATION), *m_config, false);
    FillInactivityTimeoutCombo(page.ComboBox(IDC_RECLAIM_INACTIVITY_TIMEOUT), *m_config);
    m_modes.Check(page, m_config->DetectType);
}

void DlgExistingConn::OnCommand(int controlId) {
    // A zero result, from a control that is not a mode radio, leaves the radios as they are.
    if (const std::int32_t detectType = m_modes.DetectTypeOf(controlId)) {
        m_modes.Check(Window(), detectType);
    }
}

int DlgExistingConn::CheckAndCollect() {
    // Reloaded so that the checks see what is stored now. A record without a host takes the legacy
    // configuration.
    ReloadConfig(*m_config);
    // The first copy stays: a later Next would copy what a failed attempt wrote.
    if (!m_savedConfig) m_savedConfig = std::make_unique<SetupConfig>(*m_config);
    const std::string id = m_config->GetIdA();
    // Passes for an empty id, for "CLAIM", or for a record already marked with
    // ClaimExistingChannel 1.
    if (!id.empty() && id != "CLAIM" && m_config->ClaimExistingChannel != 1) {
        Dialog().ShowMessage(
            L"The Pixel Herald has already claimed a channel on the recorder. In order to "
            L"reclaim a channel, please delete the configuration and try again.",
            MB_OK);
        return PAGE_STAY;
    }
    PageWindow& page = Window();
    ComboBoxControl& channels = page.ComboBox(IDC_RECLAIM_CHANNEL_ID);
    std::wstring username, password, host;
    // Checked in the page's order, so that the focus goes to the first field that is not valid.
    if (!m_config->SetId(channels.GetLBText(channels.GetCurSel()))) {
        return Invalid(IDC_RECLAIM_CHANNEL_ID);
    }
    // Each setter writes into the record as it passes, so a later invalid field leaves earlier
    // values changed; the kept copy undoes this.
    if (!ReadIpAddress(page.IpAddress(IDC_RECLAIM_RECORDER_IP), host) || !m_config->SetHost(host)) {
        return Invalid(IDC_RECLAIM_RECORDER_IP);
    }
    if (!ReadEditText(page.Edit(IDC_RECLAIM_USERNAME), username) ||
        !m_config->SetUsername(username)) {
        return Invalid(IDC_RECLAIM_USERNAME);
    }
    if (!ReadEditText(page.Edit(IDC_RECLAIM_PASSWORD), password, kMaxPasswordText) ||
        !m_config->SetPassword(password)) {
        return Invalid(IDC_RECLAIM_PASSWORD);
    }
    m_modes.Collect(page, *m_config);
    // Written only once every field has passed.
    m_config->SetClaimExistingChannel();
    return PAGE_STATUS;
}

void DlgExistingConn::Apply() { ApplySetup(*m_config, *m_runner, *m_statusPage); }

void DlgExistingConn::RestoreSavedConfig() {
    // Nothing to do unless a Next ran since the page was entered.
    if (!m_savedConfig) return;
    m_config->RestoreFrom(m_savedConfig.get());
    // Freed so that the next entry takes a fresh copy.
    m_savedConfig.reset();
}

}  // namespace corvisan
