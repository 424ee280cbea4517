/*
 * Drives the wizard in one modal run. OnInitDialog binds the process-wide Back, Next and Close
 * buttons to the view, creates the six pages and shows the intro. Button clicks arrive through
 * OnCommand and act according to m_currentPage, moving between pages with SwitchPage. SwitchPage
 * records m_currentPage and m_backTarget, and the Back and Next handlers branch on them. A setup
 * run starts only after the status page is shown; leaving or closing that page cancels the run
 * through m_runner.
 */
#include "Cph_configDlg.h"

#include <utility>

#include "PagePosition.h"
#include "PageSupport.h"
#include "Resource.h"
#include "WizardGlobals.h"
#include "platform/win32.h"

namespace corvisan {

// Members are built in declaration order, so the pages receive the runner's address before
// m_runner itself is constructed.
Cph_configDlg::Cph_configDlg(DialogWindow& window, DialogThread& dialogThread,
                             std::wstring programPath, std::wstring serviceName)
    : m_window(window),
      m_config(std::move(programPath)),
      m_newConnection(&m_config, &m_runner, &m_final),
      m_existingConn(&m_config, &m_runner, &m_final),
      m_intro(&m_config),
      m_final(&m_config),
      m_deleteConfig(&m_config, &m_runner, &m_final),
      m_migrateConf(&m_config, &m_runner, &m_final),
      m_runner(dialogThread, std::move(serviceName)),
      m_currentPage(IDD_DLG_INTRO),
      m_backTarget(IDD_DLG_INTRO) {
    // Reset for each dialog run; Close reads it to choose between IDOK and IDCANCEL.
    g_setupFailed = false;
}

Cph_configDlg::~Cph_configDlg() {
    // The buttons are process-wide, so they are unbound here and hold no pointer into this view's
    // controls after the dialog is gone.
    g_nextButton.Bind(nullptr);
    g_backButton.Bind(nullptr);
    g_closeButton.Bind(nullptr);
}

void Cph_configDlg::OnInitDialog() {
    // Bound before any page is made and before SwitchPage, which enables and labels the buttons
    // through these globals.
    g_nextButton.Bind(&m_window.Button(IDC_NEXT));
    g_backButton.Bind(&m_window.Button(IDC_BACK));
    g_closeButton.Bind(&m_window.Button(IDCANCEL));
    m_titleFont = WizardFont{0, 700};
    m_window.Static(IDC_PAGE_TITLE).SetFont(m_titleFont);
    WizardPage* const pages[] = {&m_newConnection, &m_existingConn, &m_intro,
                                 &m_final,         &m_deleteConfig, &m_migrateConf};
    // The runner is given its status page only after that page has been created.
    for (WizardPage* page : pages) page->Create(m_window);
    m_runner.SetStatusPage(&m_final);
    SwitchPage(PAGE_INTRO);
}

void Cph_configDlg::ShowPage(bool newConnection, bool existingConn, bool intro, bool final,
                             bool deleteConfig, bool migrate) {
    m_newConnection.Show(newConnection);
    m_existingConn.Show(existingConn);
    m_intro.Show(intro);
    m_final.Show(final);
    m_deleteConfig.Show(deleteConfig);
    m_migrateConf.Show(migrate);
}

void Cph_configDlg::SetTitle(const wchar_t* title) {
    m_window.Static(IDC_PAGE_TITLE).SetText(title);
}

void Cph_configDlg::FocusPage(WizardPage& page) {
    if (!page.FocusFirstField()) g_nextButton.Focus();
}

bool Cph_configDlg::SwitchPage(int position) {
    WizardPage* shown = nullptr;
    switch (position) {
        case PAGE_INTRO:
            // Reloaded on each visit, so the intro reflects what earlier runs changed.
            ReloadConfig(m_config);
            m_intro.Populate();
            ShowPage(false, false, true, false, false, false);
            SetTitle(L"Setup Configuration Options");
            // Back is disabled on the intro, and this case returns early, skipping the shared
            // button setup after the switch.
            m_backTarget = m_currentPage = IDD_DLG_INTRO;
            g_backButton.Enable(false);
            g_backButton.SetText(L"Back");
            g_nextButton.Enable(true);
            g_nextButton.SetText(L"Next");
            g_closeButton.Enable(true);
            FocusPage(m_intro);
            return true;
        case PAGE_NEW_CONNECTION:
            m_newConnection.Populate();
            ShowPage(true, false, false, false, false, false);
            SetTitle(L"Claim New Recorder Channel");
            m_backTarget = IDD_DLG_INTRO;
            m_currentPage = IDD_DLG_NEW_CONNECTION;
            shown = &m_newConnection;
            break;
        case PAGE_EXISTING_CONN:
            m_existingConn.Populate();
            ShowPage(false, true, false, false, false, false);
            SetTitle(L"Reclaim Existing Recorder Channel");
            m_backTarget = IDD_DLG_INTRO;
            m_currentPage = IDD_DLG_EXISTING_CONN;
            shown = &m_existingConn;
            break;
        case PAGE_DELETE:
            m_deleteConfig.DataExchange();
            ShowPage(false, false, false, false, true, false);
            SetTitle(L"Delete Configuration");
            m_backTarget = IDD_DLG_INTRO;
            m_currentPage = IDD_DLG_DELETE_CONFIG;
            shown = &m_deleteConfig;
            break;
        case PAGE_MIGRATE:
            m_migrateConf.DataExchange();
            ShowPage(false, false, false, false, false, true);
            SetTitle(L"Migrate Legacy Configuration");
            m_backTarget = IDD_DLG_INTRO;
            m_currentPage = IDD_DLG_MIGRATE_CONF;
            shown = &m_migrateConf;
            break;
        case PAGE_STATUS: {
            // Coming from the delete page, Back leads to the intro and Next stays as it was.
            // Coming from a setup page, Back returns to that page and Next is disabled.
            const bool fromDelete = m_currentPage == IDD_DLG_DELETE_CONFIG;
            ShowPage(false, false, false, true, false, false);
            SetTitle(L"Setup Status");
            m_backTarget = fromDelete ? IDD_DLG_INTRO : m_currentPage;
            m_currentPage = IDD_DLG_FINAL;
            if (!fromDelete) g_nextButton.Enable(false);
            FocusPage(m_final);
            return true;
        }
        case PAGE_INVALID_DATA:
            // Returns false, so callers neither apply the page nor start a run.
            m_window.ShowMessage(L"Please enter valid data", MB_OK);
            return false;
        default:
            return false;
    }
    // Reached only by the four page cases that end with break.
    g_backButton.Enable(true);
    g_nextButton.Enable(true);
    // The delete page's question is answered Back unless the user chooses Next: Enter right
    // after the page shows deletes nothing.
    if (position == PAGE_DELETE) {
        g_backButton.Focus();
    } else {
        FocusPage(*shown);
    }
    return true;
}

template <class Page>
void Cph_configDlg::NextOnSetupPage(Page& page) {
    // CheckAndCollect yields a position, and only positions up to PAGE_INVALID_DATA are acted on.
    // Apply runs only after SwitchPage has shown that page, so the status page is up before the
    // run starts.
    const int result = page.CheckAndCollect();
    if (result <= PAGE_INVALID_DATA && SwitchPage(result)) {
        page.Apply();
    } else if (result == PAGE_INVALID_DATA) {
        // SwitchPage has already shown the message box for PAGE_INVALID_DATA and returned false.
        page.FocusInvalidField();
    }
}

void Cph_configDlg::OnBnClickedNext() {
    switch (m_currentPage) {
        case IDD_DLG_INTRO:
            SwitchPage(m_intro.GetSelectedOption());
            return;
        case IDD_DLG_NEW_CONNECTION:
            NextOnSetupPage(m_newConnection);
            return;
        case IDD_DLG_EXISTING_CONN:
            NextOnSetupPage(m_existingConn);
            return;
        case IDD_DLG_MIGRATE_CONF:
            NextOnSetupPage(m_migrateConf);
            return;
        case IDD_DLG_FINAL:
            // Any caption other than "Try Again" ends the dialog with IDOK.
            if (g_nextButton.GetText() != L"Try Again") {
                m_window.EndDialog(IDOK);
                return;
            }
            m_runner.ClearLog();
            // A retry acts as Next on the delete page. Marking that page current makes SwitchPage
            // treat the status page as reached from delete, so Back then leads to the intro.
            m_backTarget = m_currentPage = IDD_DLG_DELETE_CONFIG;
            [[fallthrough]];
        case IDD_DLG_DELETE_CONFIG:
            // The status page is shown before the delete starts, so the delete's output has a page
            // to appear on.
            if (SwitchPage(PAGE_STATUS)) m_deleteConfig.DeleteConfiguration();
            return;
        default:
            return;
    }
}

void Cph_configDlg::OnBnClickedBack() {
    if (m_currentPage == IDD_DLG_FINAL) {
        // Whatever the run still waits for ends with the page that shows it.
        m_runner.CancelRun();
        // The headline and log are cleared before any other page shows, so a later run starts from
        // an empty status page.
        m_final.ResetHeadline();
        m_runner.ClearLog();
    }
    switch (m_backTarget) {
        case IDD_DLG_INTRO:
            // Only leaving the existing-connection page directly for the intro calls
            // RestoreSavedConfig. From the status page, Back leads to that page instead.
            if (m_currentPage == IDD_DLG_EXISTING_CONN) m_existingConn.RestoreSavedConfig();
            SwitchPage(PAGE_INTRO);
            break;
        case IDD_DLG_DELETE_CONFIG:
            SwitchPage(PAGE_DELETE);
            break;
        case IDD_DLG_MIGRATE_CONF:
            SwitchPage(PAGE_MIGRATE);
            break;
        case IDD_DLG_NEW_CONNECTION:
            SwitchPage(PAGE_NEW_CONNECTION);
            break;
        case IDD_DLG_EXISTING_CONN:
            SwitchPage(PAGE_EXISTING_CONN);
            break;
        default:
            break;
    }
}

void Cph_configDlg::OnBnClickedClose() {
    // The question's own loop runs what the run's threads post: nothing they waited for is
    // acted on behind it. No lets the run go on from there.
    m_runner.HoldOutcomes();
    // Any answer but Yes lets the held outcomes through and keeps the dialog open.
    if (m_window.ShowMessage(L"Are you sure you want to exit?", MB_YESNO) != IDYES) {
        m_runner.ReleaseOutcomes();
        return;
    }
    // A run that has not ended is no success either; it ends here, before anything of it starts.
    const int result = g_setupFailed || m_runner.RunPending() ? IDCANCEL : IDOK;
    m_runner.CancelRun();
    m_window.EndDialog(result);
}

// Only the three button ids are routed; other controls are ignored.
void Cph_configDlg::OnCommand(int controlId) {
    switch (controlId) {
        case IDC_NEXT:
            OnBnClickedNext();
            break;
        case IDC_BACK:
            OnBnClickedBack();
            break;
        case IDCANCEL:
            OnBnClickedClose();
            break;
        default:
            break;
    }
}

void Cph_configDlg::OnCancel() {
    // While Close is disabled, Esc and the close box do nothing.
    if (g_closeButton.IsEnabled()) OnBnClickedClose();
}

}  // namespace corvisan
