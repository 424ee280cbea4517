/*
 * The new-channel page fills the address, channel name, user name, both call-limit lists and the
 * recording mode from the record. Radio clicks go through SelectMode, which refills the
 * maximum-duration list. CheckAndCollect reloads the record, refuses when a channel is already
 * held, and checks the fields in page order, writing each into the record, before collecting the
 * mode. Apply starts the run.
 */
#include "DlgNewConnection.h"

#include "PagePosition.h"
#include "PageSupport.h"
#include "Resource.h"
#include "platform/win32.h"

namespace corvisan {

DlgNewConnection::DlgNewConnection(SetupConfig* config, SetupRunner* runner, DlgFinal* statusPage)
    : WizardPage(IDD_DLG_NEW_CONNECTION),
      m_config(config),
      m_runner(runner),
      m_statusPage(statusPage),
      m_modes({IDC_MODE_OFF, IDC_MODE_ON, IDC_MODE_SCRIPT, IDC_MODE_SCREEN_ACTIVITY,
               IDC_MAX_CALL_DURATION, IDC_INACTIVITY_TIMEOUT}) {}

void DlgNewConnection::Populate() {
    PageWindow& page = Window();
    // FillInactivityTimeoutCombo fills only an empty list, so a later Populate keeps the user's
    // choice; the duration list is rebuilt each time.
    FillInactivityTimeoutCombo(page.ComboBox(IDC_INACTIVITY_TIMEOUT), *m_config);
    FillMaxCallDurationCombo(page.ComboBox(IDC_MAX_CALL_DURATION), *m_config, false);
    page.Edit(IDC_USERNAME).SetText(m_config->GetUsername());
    page.Edit(IDC_CHANNEL_NAME).SetText(m_config->GetChannelName());
    page.IpAddress(IDC_RECORDER_IP).SetText(m_config->GetHost());
    page.Edit(IDC_PASSWORD).SetText(L"");
    // Off is checked first. Only the three known modes replace it, so any other stored value shows
    // as Off.
    m_modes.Check(page, DETECT_OFF);
    const std::int32_t detectType = m_config->DetectType;
    if (detectType == DETECT_ON || detectType == DETECT_SCRIPT ||
        detectType == DETECT_SCREEN_ACTIVITY) {
        SelectMode(detectType);
    }
}

void DlgNewConnection::OnCommand(int controlId) {
    // A zero result, from a control that is not a mode radio, is ignored.
    if (const std::int32_t detectType = m_modes.DetectTypeOf(controlId)) SelectMode(detectType);
}

void DlgNewConnection::SelectMode(std::int32_t detectType) {
    PageWindow& page = Window();
    m_modes.Check(page, detectType);
    // Choosing Off leaves the duration list as it is.
    if (detectType == DETECT_OFF) return;
    // The minutes come again from the record, not from the list's last selection.
    FillMaxCallDurationCombo(page.ComboBox(IDC_MAX_CALL_DURATION), *m_config,
                             detectType != DETECT_ON);
}

int DlgNewConnection::CheckAndCollect() {
    ReloadConfig(*m_config);
    const std::string id = m_config->GetIdA();
    // Unlike the reclaim page, a ClaimExistingChannel of 1 does not let a stored id pass here.
    if (!id.empty() && id != "CLAIM") {
        Dialog().ShowMessage(
            L"The Pixel Herald has already claimed a channel on the recorder. In order to claim "
            L"a new channel, please delete the configuration and try again.",
            MB_OK);
        return PAGE_STAY;
    }
    // Checked in the page's order, so that the focus goes to the first field that is not valid.
    PageWindow& page = Window();
    std::wstring username, password, channelName, host;
    if (!ReadIpAddress(page.IpAddress(IDC_RECORDER_IP), host) || !m_config->SetHost(host)) {
        return Invalid(IDC_RECORDER_IP);
    }
    // An empty channel name is refused here, whatever SetChannelName would accept.
    if (!ReadEditText(page.Edit(IDC_CHANNEL_NAME), channelName) || channelName.empty() ||
        !m_config->SetChannelName(channelName)) {
        return Invalid(IDC_CHANNEL_NAME);
    }
    if (!ReadEditText(page.Edit(IDC_USERNAME), username) || !m_config->SetUsername(username)) {
        return Invalid(IDC_USERNAME);
    }
    // The password has its own limit, kMaxPasswordText; the other edits use ReadEditText's
    // default.
    if (!ReadEditText(page.Edit(IDC_PASSWORD), password, kMaxPasswordText) ||
        !m_config->SetPassword(password)) {
        return Invalid(IDC_PASSWORD);
    }
    // The mode is collected only after every field has passed.
    m_modes.Collect(page, *m_config);
    return PAGE_STATUS;
}

void DlgNewConnection::Apply() { ApplySetup(*m_config, *m_runner, *m_statusPage); }

}  // namespace corvisan
