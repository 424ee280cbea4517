/*
 * Shows a setup run's outcome. ShowResult maps each SETUP_RESULT code to a headline, button states
 * and g_setupFailed, then removes "NeedUpgrade" once the record holds a usable stored id.
 * ShowStatusLog widens the runner's bytes into the log edit. The headline switches between the
 * bold font that SetHeadline applies and the normal waiting font that ResetHeadline restores.
 */
#include "DlgFinal.h"

#include "DialogResources.h"
#include "PageSupport.h"
#include "Resource.h"
#include "SetupResult.h"
#include "WizardGlobals.h"

namespace corvisan {

DlgFinal::DlgFinal(SetupConfig* config) : WizardPage(IDD_DLG_FINAL), m_config(config) {}

void DlgFinal::ShowResult(int result) {
    // Any other code returns at once: no headline, button or registry change.
    switch (result) {
        case SETUP_RESULT_OK:
            SetHeadline(L"The setup has completed successfully.");
            // On success Next becomes "Finish" and Close is disabled, so only Finish leads away.
            g_nextButton.Enable(true);
            g_nextButton.SetText(L"Finish");
            g_closeButton.Enable(false);
            g_setupFailed = false;
            break;
        case SETUP_RESULT_CLAIM_FAILED:
            ShowFailure(L"Failed to claim a recorder channel. The setup has failed to complete.");
            break;
        case SETUP_RESULT_LEGACY_CLAIM_FAILED:
            ShowFailure(
                L"Failed to migrate legacy configuration. The setup has failed to complete.");
            break;
        case SETUP_RESULT_FAILED:
        case SETUP_RESULT_INTERRUPTED:
            ShowFailure(L"The setup has failed to complete.");
            break;
        default:
            return;
    }
    // Only a channel the service has stored as granted ends the older configuration's offer;
    // a final word alone proves nothing.
    if (m_config->HasUsableStoredId()) m_config->DeleteRegValue(L"NeedUpgrade");
}

void DlgFinal::ShowFailure(const wchar_t* headline) {
    SetHeadline(headline);
    // A failure enables Back and leaves Next as it stands.
    g_backButton.Enable(true);
    g_setupFailed = true;
}

void DlgFinal::ShowStatusLog(const std::string& text) {
    std::wstring wide;
    wide.reserve(text.size());
    // The cast through unsigned char maps bytes 0x80 to 0xFF to U+0080 to U+00FF rather than
    // sign-extending them, e.g. byte 0xE9 becomes U+00E9.
    for (char c : text) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    Window().Edit(IDC_STATUS_LOG).SetText(wide);
}

void DlgFinal::SetHeadline(const std::wstring& text) {
    WizardControl& headline = Window().Static(IDC_STATUS_HEADLINE);
    // The bold font is applied again on each call, since ResetHeadline may have replaced it.
    SetBoldFont(headline, m_headlineFont);
    headline.SetText(text);
}

void DlgFinal::ResetHeadline() {
    WizardControl& headline = Window().Static(IDC_STATUS_HEADLINE);
    // A weight of 400 against the 700 that SetBoldFont uses.
    m_headlineFont = WizardFont{0, 400};
    headline.SetFont(m_headlineFont);
    headline.SetText(kWaitingHeadline);
}

}  // namespace corvisan
