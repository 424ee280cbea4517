// The wizard's main dialog: the title line, six pages of which one shows at a time, and the
// buttons Back, Next and Close, whose meaning changes with the page. It owns the configuration
// record, the pages and the setup runner; its view is a DialogWindow. Lives for one modal run.
#pragma once

#include <string>

#include "DialogEvents.h"
#include "DialogThread.h"
#include "DialogWindow.h"
#include "DlgDeleteConfig.h"
#include "DlgExistingConn.h"
#include "DlgFinal.h"
#include "DlgIntro.h"
#include "DlgMigrateConf.h"
#include "DlgNewConnection.h"
#include "SetupConfig.h"
#include "SetupRunner.h"
#include "WizardControl.h"

namespace corvisan {

class Cph_configDlg : public DialogEvents {
public:
    // programPath and serviceName: those of the installation the wizard configures.
    Cph_configDlg(DialogWindow& window, DialogThread& dialogThread,
                  std::wstring programPath = SetupConfig::ownProgramPath(),
                  std::wstring serviceName = L"orbexd");
    // Unbinds the process-wide buttons from the view.
    ~Cph_configDlg() override;
    Cph_configDlg(const Cph_configDlg&) = delete;
    Cph_configDlg& operator=(const Cph_configDlg&) = delete;

    // IDOK, IDCANCEL, or -1 when the dialog cannot be created.
    int DoModal() { return m_window.RunModal(*this); }
    // Shows the page of a position (PagePosition) with its title and buttons; false for
    // PAGE_INVALID_DATA (after its message box) and for any position without a page.
    bool SwitchPage(int position);

    void OnInitDialog() override;
    void OnCommand(int controlId) override;
    // Esc and the close box ask as Close does, only while Close is enabled.
    void OnCancel() override;
    void OnBnClickedNext();
    void OnBnClickedBack();
    void OnBnClickedClose();

    // Dialog resource ids of the shown page and of the page Back leads to.
    int CurrentPage() const { return m_currentPage; }
    int BackTarget() const { return m_backTarget; }
    // The runner of this dialog's setup runs, for whoever watches a run.
    const SetupRunner& Runner() const { return m_runner; }

private:
    void ShowPage(bool newConnection, bool existingConn, bool intro, bool final, bool deleteConfig,
                  bool migrate);
    void SetTitle(const wchar_t* title);
    // Next on a page that collects a setup run's values: the run starts once they are taken;
    // values that are not valid leave the focus on the first of them.
    template <class Page>
    void NextOnSetupPage(Page& page);
    // The keyboard goes to the shown page's first field, or to Next when it has none.
    static void FocusPage(WizardPage& page);

    DialogWindow& m_window;
    SetupConfig m_config;
    DlgNewConnection m_newConnection;
    DlgExistingConn m_existingConn;
    DlgIntro m_intro;
    DlgFinal m_final;
    DlgDeleteConfig m_deleteConfig;
    DlgMigrateConf m_migrateConf;
    // Declared last so that its pipe thread has ended before the pages go.
    SetupRunner m_runner;
    WizardFont m_titleFont;
    int m_currentPage;
    int m_backTarget;
};

}  // namespace corvisan
