/*
 * Runs the delete from the status page: all three global buttons are disabled, the service is
 * stopped through the runner, then the record's stored configuration is deleted, with each step
 * written to the status log. On success the headline tells the outcome and Back and Next lead on
 * as "Start Over" and "Finish". Each failure goes through DeleteFailed, which enables the buttons
 * again, offers "Try Again" and sets g_setupFailed. DataExchange only sets the question.
 */
#include "DlgDeleteConfig.h"

#include "Resource.h"
#include "WizardGlobals.h"

namespace corvisan {

DlgDeleteConfig::DlgDeleteConfig(SetupConfig* config, SetupRunner* runner, DlgFinal* statusPage)
    : WizardPage(IDD_DLG_DELETE_CONFIG),
      m_config(config),
      m_runner(runner),
      m_statusPage(statusPage) {}

void DlgDeleteConfig::DataExchange() {
    Window()
        .Static(IDC_DELETE_QUESTION)
        .SetText(
            L"The configuration will be permanently deleted. Are you sure you want to continue?");
}

void DlgDeleteConfig::DeleteConfiguration() {
    // The buttons stay disabled while the stop and the delete run, so nothing can be clicked until
    // the outcome is known.
    g_backButton.Enable(false);
    g_closeButton.Enable(false);
    g_nextButton.Enable(false);
    // A failed stop returns before g_setupFailed is cleared or anything is deleted.
    if (!m_runner->StopService()) {
        DeleteFailed(
            L"Failed to stop the service. Click \"Try Again\" to retry after stopping the service "
            L"manually.");
        return;
    }
    // Cleared here so that a retry that succeeds after an earlier failure no longer counts as
    // failed.
    g_setupFailed = false;
    m_runner->AppendLog("Deleting Configuration...");
    // error starts as ERROR_SUCCESS and is handed to DeleteAll; on failure LogError writes it to
    // the log with the message.
    if (DWORD error = ERROR_SUCCESS; !m_config->DeleteAll(error)) {
        m_runner->LogError(error, "Unable to delete the configuration.");
        DeleteFailed(L"Failed to delete the configuration. Click \"Try Again\" to retry.");
        return;
    }
    m_runner->AppendLog("Delete Successful.");
    m_statusPage->SetHeadline(
        L"The configuration has been deleted and the service is stopped. Click \"Start Over\" to "
        L"claim a new channel.");
    // Close stays disabled after a successful delete; only Back and Next lead on.
    g_nextButton.Enable(true);
    g_backButton.Enable(true);
    g_nextButton.SetText(L"Finish");
    g_backButton.SetText(L"Start Over");
}

void DlgDeleteConfig::DeleteFailed(const wchar_t* headline) {
    m_runner->AppendLog("Delete Failed.");
    m_statusPage->SetHeadline(headline);
    g_backButton.Enable(true);
    g_nextButton.Enable(true);
    g_closeButton.Enable(true);
    g_nextButton.SetText(L"Try Again");
    // With this set, Close ends with exit code 1 (see ApplySetup).
    g_setupFailed = true;
}

}  // namespace corvisan
