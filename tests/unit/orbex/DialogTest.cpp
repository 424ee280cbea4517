// The main dialog on a scripted view: the page switch, Next and Back between the pages, Close
// and the exit codes, and the keys.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Cph_configApp.h"
#include "DialogFixture.h"
#include "PagePosition.h"

namespace {

using namespace corvisan;
using namespace orbex::wizard::test;

// Gives the plain single-case tests their own suite name; each case builds its own fixture, with
// its own platform root, service key and view.
class DialogTest : public DialogFixture {};

// A test name from a row's name: letters and digits only.
std::string rowName(const char* name) {
    // Gives googletest a parameter name made only of letters and digits, e.g. "no then yes"
    // becomes "nothenyes"; the cast to unsigned char keeps std::isalnum defined for bytes above
    // 127.
    std::string result;
    for (const char* c = name; *c; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) result += *c;
    }
    return result;
}

// One step of the page switch: the dialog is first moved to from, then asked for position, and
// every other field is what the dialog and the view must show after that second call.
struct SwitchRow {
    const char* name;
    int from;  // the position shown before, or -1 for the intro as the dialog opens
    int position;
    // What SwitchPage returns for position: false for PAGE_INVALID_DATA, PAGE_STAY and numbers
    // with no page, all of which leave the page of from in place.
    bool result;
    std::wstring title;
    // backTarget is the page Back would lead to; currentPage and shownPage are resource ids, one
    // as the dialog reports it and one as the view shows it.
    int backTarget, currentPage, shownPage;
    bool backEnabled, nextEnabled, closeEnabled;
};

// The rows run in order on one dialog, so each row must leave a state from which its successor's
// from switch still succeeds.
TEST_F(DialogTest, SwitchPageSetsTitleTargetsPageAndButtonsForEveryPosition) {
    const std::vector<SwitchRow> rows = {
        {"new channel", PAGE_INTRO, PAGE_NEW_CONNECTION, true, L"Claim New Recorder Channel",
         IDD_DLG_INTRO, IDD_DLG_NEW_CONNECTION, IDD_DLG_NEW_CONNECTION, true, true, true},
        {"reclaim", PAGE_INTRO, PAGE_EXISTING_CONN, true, L"Reclaim Existing Recorder Channel",
         IDD_DLG_INTRO, IDD_DLG_EXISTING_CONN, IDD_DLG_EXISTING_CONN, true, true, true},
        {"delete", PAGE_INTRO, PAGE_DELETE, true, L"Delete Configuration", IDD_DLG_INTRO,
         IDD_DLG_DELETE_CONFIG, IDD_DLG_DELETE_CONFIG, true, true, true},
        {"migrate", PAGE_INTRO, PAGE_MIGRATE, true, L"Migrate Legacy Configuration", IDD_DLG_INTRO,
         IDD_DLG_MIGRATE_CONF, IDD_DLG_MIGRATE_CONF, true, true, true},
        {"status from delete", PAGE_DELETE, PAGE_STATUS, true, L"Setup Status", IDD_DLG_INTRO,
         IDD_DLG_FINAL, IDD_DLG_FINAL, true, true, true},
        {"status from new channel", PAGE_NEW_CONNECTION, PAGE_STATUS, true, L"Setup Status",
         IDD_DLG_NEW_CONNECTION, IDD_DLG_FINAL, IDD_DLG_FINAL, true, false, true},
        {"status from reclaim", PAGE_EXISTING_CONN, PAGE_STATUS, true, L"Setup Status",
         IDD_DLG_EXISTING_CONN, IDD_DLG_FINAL, IDD_DLG_FINAL, true, false, true},
        {"status from migrate", PAGE_MIGRATE, PAGE_STATUS, true, L"Setup Status",
         IDD_DLG_MIGRATE_CONF, IDD_DLG_FINAL, IDD_DLG_FINAL, true, false, true},
        {"invalid data", PAGE_NEW_CONNECTION, PAGE_INVALID_DATA, false,
         L"Claim New Recorder Channel", IDD_DLG_INTRO, IDD_DLG_NEW_CONNECTION,
         IDD_DLG_NEW_CONNECTION, true, true, true},
        {"stay", PAGE_MIGRATE, PAGE_STAY, false, L"Migrate Legacy Configuration", IDD_DLG_INTRO,
         IDD_DLG_MIGRATE_CONF, IDD_DLG_MIGRATE_CONF, true, true, true},
        {"no page at 5", PAGE_DELETE, 5, false, L"Delete Configuration", IDD_DLG_INTRO,
         IDD_DLG_DELETE_CONFIG, IDD_DLG_DELETE_CONFIG, true, true, true},
        {"no page at -1", PAGE_DELETE, -1, false, L"Delete Configuration", IDD_DLG_INTRO,
         IDD_DLG_DELETE_CONFIG, IDD_DLG_DELETE_CONFIG, true, true, true},
        {"intro", PAGE_NEW_CONNECTION, PAGE_INTRO, true, L"Setup Configuration Options",
         IDD_DLG_INTRO, IDD_DLG_INTRO, IDD_DLG_INTRO, false, true, true},
    };
    open();
    // open() has already switched to the intro, so the title is set before any row runs.
    EXPECT_EQ(view.title.GetText(), L"Setup Configuration Options");
    for (const SwitchRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Moves to the row's starting page first; a row whose from cannot be shown stops the whole
        // test rather than checking the wrong page.
        ASSERT_TRUE(dialog->SwitchPage(row.from));
        // Texts and states a page left behind: only the intro sets the texts again.
        g_backButton.SetText(L"Start Over");
        g_nextButton.SetText(L"Try Again");
        // The invalid-data switch shows a message box, and the scripted view needs a queued answer
        // for it.
        if (row.position == PAGE_INVALID_DATA) view.answers.push_back(IDOK);
        // Counted before the switch, so only a box shown by this one SwitchPage call is checked
        // below.
        const std::size_t messagesBefore = view.messages.size();

        EXPECT_EQ(dialog->SwitchPage(row.position), row.result);
        EXPECT_EQ(view.title.GetText(), row.title);
        EXPECT_EQ(dialog->BackTarget(), row.backTarget);
        EXPECT_EQ(dialog->CurrentPage(), row.currentPage);
        EXPECT_EQ(view.shownPage(), row.shownPage);
        EXPECT_EQ(view.back.IsEnabled(), row.backEnabled);
        EXPECT_EQ(view.next.IsEnabled(), row.nextEnabled);
        EXPECT_EQ(view.close.IsEnabled(), row.closeEnabled);
        const bool intro = row.position == PAGE_INTRO;
        EXPECT_EQ(view.back.GetText(), intro ? L"Back" : L"Start Over");
        EXPECT_EQ(view.next.GetText(), intro ? L"Next" : L"Try Again");
        if (row.position == PAGE_INVALID_DATA) {
            // Exactly one box, OK only, for data that failed the page's check; every other row
            // must show none.
            ASSERT_EQ(view.messages.size(), messagesBefore + 1);
            EXPECT_EQ(view.messages.back().text, L"Please enter valid data");
            EXPECT_EQ(view.messages.back().type, static_cast<UINT>(MB_OK));
        } else {
            EXPECT_EQ(view.messages.size(), messagesBefore);
        }
    }
}

TEST_F(DialogTest, TheDialogOpensOnTheIntroWithTheTitleInBold) {
    open();
    EXPECT_EQ(view.shownPage(), IDD_DLG_INTRO);
    // 700 is the standard bold weight for a font.
    EXPECT_EQ(view.title.font().weight, 700);
    // On the intro there is nothing to go back to, so Back starts disabled.
    EXPECT_FALSE(view.back.IsEnabled());
    EXPECT_TRUE(view.next.IsEnabled());
    EXPECT_TRUE(view.close.IsEnabled());
    // The pages are made in the order of their creation in the dialog.
    std::vector<int> made;
    for (const auto& p : view.pages) made.push_back(p->resourceId);
    // The order here is not the order the pages are shown in; the intro comes third.
    EXPECT_EQ(made, (std::vector<int>{IDD_DLG_NEW_CONNECTION, IDD_DLG_EXISTING_CONN, IDD_DLG_INTRO,
                                      IDD_DLG_FINAL, IDD_DLG_DELETE_CONFIG, IDD_DLG_MIGRATE_CONF}));
}

// One intro option: what is stored before the dialog opens, which radio is clicked and which page
// Next must show.
struct IntroNextRow {
    const char* name;
    // Empty stores nothing, Configured stores a claimed channel in the service key, and Older
    // writes the older product's file beside the install.
    enum { Empty, Configured, Older } state;
    int option;
    int page;
};

class IntroNextTest : public DialogFixture, public ::testing::WithParamInterface<IntroNextRow> {};

TEST_P(IntroNextTest, NextShowsTheChosenOptionsPageAndBackTheIntro) {
    const IntroNextRow& row = GetParam();
    if (row.state == IntroNextRow::Configured) storeConfiguredChannel(L"17", L"10.0.0.9");
    if (row.state == IntroNextRow::Older) {
        writeLegacyConfig("<channel><location>10.0.0.7</location></channel>");
    }
    open();
    // Clicks the radio even where the intro already checks one from what is stored, so each row
    // tests the option it names.
    ASSERT_TRUE(page(IDD_DLG_INTRO).Click(row.option));
    ASSERT_TRUE(view.Click(IDC_NEXT));
    EXPECT_EQ(view.shownPage(), row.page);
    // Back from any options page leads to the intro.
    EXPECT_TRUE(view.Click(IDC_BACK));
    EXPECT_EQ(view.shownPage(), IDD_DLG_INTRO);
}

// Names each case after its row, e.g. "delete older" becomes "deleteolder".
INSTANTIATE_TEST_SUITE_P(
    Options, IntroNextTest,
    ::testing::Values(
        IntroNextRow{"claim new", IntroNextRow::Empty, IDC_RADIO_CLAIM_NEW, IDD_DLG_NEW_CONNECTION},
        IntroNextRow{"reclaim", IntroNextRow::Empty, IDC_RADIO_RECLAIM, IDD_DLG_EXISTING_CONN},
        IntroNextRow{"delete", IntroNextRow::Configured, IDC_RADIO_DELETE, IDD_DLG_DELETE_CONFIG},
        IntroNextRow{"migrate", IntroNextRow::Older, IDC_RADIO_MIGRATE, IDD_DLG_MIGRATE_CONF},
        IntroNextRow{"delete older", IntroNextRow::Older, IDC_RADIO_DELETE, IDD_DLG_DELETE_CONFIG}),
    [](const auto& info) { return rowName(info.param.name); });

// A run the service cannot start leaves the status page with Back enabled; Back leads to the
// page that started the run, with its values kept and the password emptied.
TEST_F(DialogTest, BackFromAFailedRunReturnsToThePageThatStartedIt) {
    open();
    // With nothing stored the intro checks the claim-new option, so Next alone opens the
    // new-channel page.
    ASSERT_TRUE(view.Click(IDC_NEXT));  // claim new
    fillNewChannel();
    // The page's values pass its check, so the run starts; no service is registered, so starting
    // it fails.
    ASSERT_TRUE(view.Click(IDC_NEXT));
    EXPECT_EQ(view.shownPage(), IDD_DLG_FINAL);
    EXPECT_EQ(dialog->BackTarget(), IDD_DLG_NEW_CONNECTION);
    EXPECT_EQ(headline(), L"Failed to start the service.");
    EXPECT_EQ(statusPage().font(IDC_STATUS_HEADLINE).weight, 700);
    // statusLog() drains the dialog thread first, so texts posted by the run are in the log.
    const std::wstring log = statusLog();
    // rfind with position 0 finds the text only at the start, so this checks the log's opening
    // lines and lets more follow.
    EXPECT_EQ(
        log.rfind(L"Applying Changes...\r\nError 0x00000424 Unable to find the Corvisan Pixel "
                  L"Herald (orbexd) service.",
                  0),
        0u)
        << std::string(log.begin(), log.end());
    EXPECT_TRUE(view.back.IsEnabled());
    // After a failed run only Back is offered; Next stays disabled.
    EXPECT_FALSE(view.next.IsEnabled());

    // Back resets the status page for the next run: a waiting headline at normal weight (400) and
    // an empty log.
    ASSERT_TRUE(view.Click(IDC_BACK));
    EXPECT_EQ(view.shownPage(), IDD_DLG_NEW_CONNECTION);
    EXPECT_EQ(headline(), L"Please wait until the setup completes...");
    EXPECT_EQ(statusPage().font(IDC_STATUS_HEADLINE).weight, 400);
    EXPECT_EQ(statusLog(), L"");
    FakePage& p = page(IDD_DLG_NEW_CONNECTION);
    EXPECT_EQ(p.edit(IDC_CHANNEL_NAME).GetText(), L"Desk 7");
    EXPECT_EQ(p.address(IDC_RECORDER_IP).GetText(), L"10.20.30.40");
    EXPECT_EQ(p.edit(IDC_USERNAME).GetText(), L"ann");
    // Of the page's values, only the password is not kept.
    EXPECT_EQ(p.edit(IDC_PASSWORD).GetText(), L"");
    // The failure lets Close end the wizard with exit code 1.
    EXPECT_TRUE(g_setupFailed);
}

TEST_F(DialogTest, MigratePageRunsAndBackReturnsToIt) {
    writeLegacyConfig("<channel><location>10.0.0.7</location></channel>");
    open();
    // With only the older file present, the intro checks the migrate option.
    ASSERT_TRUE(view.Click(IDC_NEXT));  // migrate is checked
    ASSERT_EQ(view.shownPage(), IDD_DLG_MIGRATE_CONF);
    ASSERT_TRUE(view.Click(IDC_NEXT));
    EXPECT_EQ(view.shownPage(), IDD_DLG_FINAL);
    EXPECT_EQ(dialog->BackTarget(), IDD_DLG_MIGRATE_CONF);
    // The migrate run stores "MIGRATE" as the channel id.
    EXPECT_EQ(storedValue(L"id")->text, L"MIGRATE");
    // The first Back returns to the migrate page and the second to the intro, as from any options
    // page.
    ASSERT_TRUE(view.Click(IDC_BACK));
    EXPECT_EQ(view.shownPage(), IDD_DLG_MIGRATE_CONF);
    ASSERT_TRUE(view.Click(IDC_BACK));
    EXPECT_EQ(view.shownPage(), IDD_DLG_INTRO);
}

// The reclaim page's Next writes ClaimExistingChannel at once; Back to the intro writes back the
// record as it was before the first Next, however many attempts failed in between.
TEST_F(DialogTest, BackFromTheReclaimPageRestoresTheRecordOfItsFirstNext) {
    open();
    ASSERT_TRUE(page(IDD_DLG_INTRO).Click(IDC_RADIO_RECLAIM));
    ASSERT_TRUE(view.Click(IDC_NEXT));
    FakePage& reclaim = page(IDD_DLG_EXISTING_CONN);
    // A channel and an address are chosen before the loop; the loop then chooses 7 and 9 in turn,
    // so the second Next runs after a first attempt has already written the record.
    reclaim.list(IDC_RECLAIM_CHANNEL_ID).Choose(L"7");
    reclaim.address(IDC_RECLAIM_RECORDER_IP).SetText(L"10.0.0.5");
    for (const wchar_t* channel : {L"7", L"9"}) {
        // Converts the one-character channel for the trace text.
        SCOPED_TRACE(std::string(channel, channel + 1));
        reclaim.list(IDC_RECLAIM_CHANNEL_ID).Choose(channel);
        ASSERT_TRUE(view.Click(IDC_NEXT));
        ASSERT_EQ(view.shownPage(), IDD_DLG_FINAL);
        // Each Next marks the record as a reclaim and stores the chosen channel as id, whether or
        // not the run succeeds.
        EXPECT_EQ(storedValue(L"ClaimExistingChannel")->number, 1u);
        EXPECT_EQ(storedValue(L"id")->text, channel);
        ASSERT_TRUE(view.Click(IDC_BACK));
        ASSERT_EQ(view.shownPage(), IDD_DLG_EXISTING_CONN);
    }
    // Back to the intro brings back the record from before the first Next; nothing was stored
    // then, so every value written by the two attempts must be gone.
    ASSERT_TRUE(view.Click(IDC_BACK));
    EXPECT_EQ(view.shownPage(), IDD_DLG_INTRO);
    for (const wchar_t* name :
         {L"id", L"Host", L"Username", L"Password", L"DetectType", L"ChannelName",
          L"MaxCallDuration", L"InactivityTimeout", L"ClaimExistingChannel"}) {
        EXPECT_FALSE(storedValue(name)) << std::string(name, name + wcslen(name));
    }
    // The intro text is recomputed from the restored record, which again holds no configuration.
    EXPECT_EQ(page(IDD_DLG_INTRO).text(IDC_INTRO_TEXT),
              L"Corvisan Pixel Herald is not configured. Please select an option to configure "
              L"this Pixel Herald installation.");
}

TEST_F(DialogTest, RestoreWritesTheStoredPasswordBackUnchanged) {
    // An earlier claim that never completed: id "CLAIM" with the stored form of its password.
    storeText(L"Host", L"10.9.9.9");
    storeText(L"id", L"CLAIM");
    storeText(L"Password", L"0A1B2C3D4E5F");
    open();
    ASSERT_TRUE(page(IDD_DLG_INTRO).Click(IDC_RADIO_RECLAIM));
    ASSERT_TRUE(view.Click(IDC_NEXT));
    // Typing a password makes Next store a newly encoded value that differs from the one stored.
    ASSERT_TRUE(page(IDD_DLG_EXISTING_CONN).edit(IDC_RECLAIM_PASSWORD).Type(L"typed"));
    ASSERT_TRUE(view.Click(IDC_NEXT));
    EXPECT_NE(storedValue(L"Password")->text, L"0A1B2C3D4E5F");
    // The first Back leads from the status page to the reclaim page, and the second to the intro,
    // which restores the record.
    ASSERT_TRUE(view.Click(IDC_BACK));
    ASSERT_TRUE(view.Click(IDC_BACK));
    // The stored text is written back as it was read, not decoded and encoded again.
    EXPECT_EQ(storedValue(L"Password")->text, L"0A1B2C3D4E5F");
    EXPECT_EQ(storedValue(L"id")->text, L"CLAIM");
    EXPECT_EQ(storedValue(L"Host")->text, L"10.9.9.9");
    // ClaimExistingChannel did not exist before the first Next, so the restore removes it.
    EXPECT_FALSE(storedValue(L"ClaimExistingChannel"));
}

TEST_F(DialogTest, DeleteSucceedsThenFinishOrStartOver) {
    // A registered but stopped service lets the delete's stop step succeed at once.
    registerStoppedService();
    storeConfiguredChannel(L"17", L"10.0.0.9");
    // The older file is written so the test can check that the delete removes it too.
    writeLegacyConfig("<channel/>");
    open();
    ASSERT_TRUE(view.Click(IDC_NEXT));
    ASSERT_EQ(view.shownPage(), IDD_DLG_DELETE_CONFIG);
    EXPECT_EQ(page(IDD_DLG_DELETE_CONFIG).text(IDC_DELETE_QUESTION),
              L"The configuration will be permanently deleted. Are you sure you want to "
              L"continue?");
    // Next answers the question with yes and starts the delete.
    ASSERT_TRUE(view.Click(IDC_NEXT));
    EXPECT_EQ(view.shownPage(), IDD_DLG_FINAL);
    EXPECT_EQ(statusLog(),
              L"Stopping Service\r\nThe Corvisan Pixel Herald (orbexd) service was already "
              L"stopped.\r\nDeleting Configuration...\r\nDelete Successful.\r\n");
    EXPECT_EQ(headline(),
              L"The configuration has been deleted and the service is stopped. Click \"Start "
              L"Over\" to claim a new channel.");
    EXPECT_EQ(view.next.GetText(), L"Finish");
    EXPECT_EQ(view.back.GetText(), L"Start Over");
    EXPECT_TRUE(view.next.IsEnabled());
    EXPECT_TRUE(view.back.IsEnabled());
    // After a successful delete Close is disabled, so the wizard ends through Finish or begins
    // again through Start Over.
    EXPECT_FALSE(view.close.IsEnabled());
    EXPECT_FALSE(g_setupFailed);
    EXPECT_FALSE(storedValue(L"id"));
    EXPECT_FALSE(std::filesystem::exists(m_install / "etc" / "channelConfig.xml"));
    // Esc finds Close disabled: nothing is asked.
    view.PressEsc();
    EXPECT_TRUE(view.messages.empty());

    ASSERT_TRUE(view.Click(IDC_BACK));  // Start Over
    EXPECT_EQ(view.shownPage(), IDD_DLG_INTRO);
    // With the configuration gone, the intro checks claim new again.
    EXPECT_TRUE(page(IDD_DLG_INTRO).radio(IDC_RADIO_CLAIM_NEW).GetCheck());
    EXPECT_EQ(view.back.GetText(), L"Back");
    EXPECT_EQ(view.next.GetText(), L"Next");
    // Start Over also empties the status log.
    EXPECT_EQ(statusLog(), L"");
}

TEST_F(DialogTest, FailedDeleteOffersTryAgainWhichRepeatsTheWholeDelete) {
    // No service is registered, so the stop step fails and nothing is deleted.
    storeConfiguredChannel(L"17", L"10.0.0.9");
    open();
    ASSERT_TRUE(view.Click(IDC_NEXT));
    ASSERT_TRUE(view.Click(IDC_NEXT));
    const std::wstring failedLog =
        L"Error 0x00000424 Unable to find the Corvisan Pixel Herald (orbexd) service. Please "
        L"check that the Corvisan Pixel Herald (orbexd) service exists.\r\nDelete Failed.\r\n";
    // The whole log is the stop error and the failure line; the delete step never started.
    EXPECT_EQ(statusLog(), failedLog);
    EXPECT_EQ(
        headline(),
        L"Failed to stop the service. Click \"Try Again\" to retry after stopping the service "
        L"manually.");
    EXPECT_EQ(view.next.GetText(), L"Try Again");
    EXPECT_TRUE(view.next.IsEnabled());
    EXPECT_TRUE(view.back.IsEnabled());
    EXPECT_TRUE(view.close.IsEnabled());
    EXPECT_TRUE(g_setupFailed);
    // The stored channel survives a failed stop.
    EXPECT_EQ(storedValue(L"id")->text, L"17");

    // Now the service is there: Try Again empties the log and deletes.
    registerStoppedService();
    // Try Again reruns the delete from the stop step on, and the log starts afresh instead of
    // adding to the failed run.
    ASSERT_TRUE(view.Click(IDC_NEXT));
    EXPECT_EQ(view.shownPage(), IDD_DLG_FINAL);
    // After a repeated delete, Back still leads to the intro.
    EXPECT_EQ(dialog->BackTarget(), IDD_DLG_INTRO);
    EXPECT_EQ(statusLog().rfind(L"Stopping Service\r\n", 0), 0u);
    EXPECT_EQ(view.next.GetText(), L"Finish");
    EXPECT_FALSE(g_setupFailed);
    EXPECT_FALSE(storedValue(L"id"));
}

// A delete that fails after the stop says why, with the Windows code, as every failure does.
TEST_F(DialogTest, FailedDeleteLogsItsErrorCode) {
    registerStoppedService();
    storeConfiguredChannel(L"17", L"10.0.0.9");
    // The older file's place is taken by a folder, which a file deletion cannot remove.
    std::filesystem::create_directories(m_install / "etc" / "channelConfig.xml");
    open();
    ASSERT_TRUE(view.Click(IDC_NEXT));
    ASSERT_TRUE(view.Click(IDC_NEXT));
    EXPECT_EQ(statusLog(),
              L"Stopping Service\r\nThe Corvisan Pixel Herald (orbexd) service was already "
              L"stopped.\r\nDeleting Configuration...\r\nError 0x00000005 Unable to delete the "
              L"configuration.\r\nDelete Failed.\r\n");
    EXPECT_EQ(headline(), L"Failed to delete the configuration. Click \"Try Again\" to retry.");
    EXPECT_EQ(view.next.GetText(), L"Try Again");
    EXPECT_TRUE(view.close.IsEnabled());
    EXPECT_TRUE(g_setupFailed);
}

TEST_F(DialogTest, FinishOnTheStatusPageEndsWithIdOk) {
    registerStoppedService();
    storeConfiguredChannel(L"17", L"10.0.0.9");
    open();
    ASSERT_TRUE(view.Click(IDC_NEXT));
    ASSERT_TRUE(view.Click(IDC_NEXT));
    ASSERT_EQ(view.next.GetText(), L"Finish");
    // Finish on the status page ends the dialog with IDOK.
    ASSERT_TRUE(view.Click(IDC_NEXT));
    EXPECT_EQ(view.result, IDOK);
}

// One Close scenario: whether a delete fails first, the answers given to the exit question in
// order, and the exit code the app must return.
struct CloseRow {
    const char* name;
    bool failedDelete;
    std::vector<int> answers;  // each press of Close gets the next answer
    int exitCode;
};

class CloseTest : public DialogFixture, public ::testing::WithParamInterface<CloseRow> {};

// Close asks first; Yes ends with exit code 1 exactly when the last setup or delete failed.
TEST_P(CloseTest, AnswersAndTheFailureFlagGiveTheExitCode) {
    const CloseRow& row = GetParam();
    storeConfiguredChannel(L"17", L"10.0.0.9");
    view.whileOpen = [&](ScriptedView& v) {
        // No service is registered, so this delete fails and sets the failure flag before Close is
        // pressed.
        if (row.failedDelete) {
            ASSERT_TRUE(v.Click(IDC_NEXT));
            ASSERT_TRUE(v.Click(IDC_NEXT));
            ASSERT_EQ(v.next.GetText(), L"Try Again");
        }
        // Each answer is queued just before its press of Close; No leaves the dialog open and only
        // Yes gives it a result.
        for (int answer : row.answers) {
            v.answers.push_back(answer);
            ASSERT_TRUE(v.Click(IDCANCEL));
            EXPECT_EQ(v.result.has_value(), answer == IDYES);
        }
        // Every box shown in the run, whatever the answer, is the same Yes/No exit question.
        for (const ShownMessage& m : v.messages) {
            EXPECT_EQ(m.text, L"Are you sure you want to exit?");
            EXPECT_EQ(m.type, static_cast<UINT>(MB_YESNO));
        }
    };
    Cph_configApp wizard;
    // InitInstance returns false once the dialog has ended; by the usual MFC rule that ends the
    // app without a message loop, and ExitInstance gives the exit code.
    EXPECT_FALSE(wizard.InitInstance(view));
    EXPECT_EQ(wizard.ExitInstance(), row.exitCode);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CloseTest,
    ::testing::Values(CloseRow{"yes", false, {IDYES}, 0},
                      CloseRow{"no then yes", false, {IDNO, IDYES}, 0},
                      CloseRow{"yes after failed delete", true, {IDYES}, 1},
                      CloseRow{"no then yes after failed delete", true, {IDNO, IDYES}, 1}),
    [](const auto& info) { return rowName(info.param.name); });

TEST_F(DialogTest, ADialogThatCannotBeMadeEndsWithItsOwnExitCodeAndSaysWhy) {
    // A view of its own marked so the dialog cannot be created; the fixture's view is not used.
    ScriptedView app;
    app.cannotCreate = true;
    Cph_configApp wizard;
    // The reason is written to standard error; googletest's capture collects it for the check
    // below.
    testing::internal::CaptureStderr();
    wizard.InitInstance(app);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(wizard.ExitInstance(), Cph_configApp::kExitNoDialog);
    // Distinct from 0 and 1, so a caller can tell a dialog that never opened from a wizard that
    // ended normally or after a failure.
    EXPECT_NE(Cph_configApp::kExitNoDialog, 0);
    EXPECT_NE(Cph_configApp::kExitNoDialog, 1);
    EXPECT_NE(said.find("ph_config: cannot create the wizard's dialog"), std::string::npos) << said;
}

// Esc and the close box ask as Close does while Close is enabled, and nothing while it is not.
TEST_F(DialogTest, EscAsksAsCloseDoesWhileCloseIsEnabled) {
    open();
    // No to the first question keeps the dialog open and gives no result.
    view.answers.push_back(IDNO);
    view.PressEsc();
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].text, L"Are you sure you want to exit?");
    EXPECT_FALSE(view.result);

    // With Close disabled Esc asks nothing, so the count of boxes stays at one.
    view.close.Enable(false);
    view.PressEsc();
    EXPECT_EQ(view.messages.size(), 1u);
    view.close.Enable(true);

    view.answers.push_back(IDYES);
    view.PressEsc();
    // Yes through Esc ends with IDOK, the same result as Yes through Close.
    EXPECT_EQ(view.result, IDOK);
}

// What is stored before opening: nothing, a claimed channel, the older file, or just an address
// and a channel name in the service key.
enum class Stored { Nothing, Configured, OlderFile, AddressAndName };

struct FocusRow {
    const char* name;
    Stored stored;
    std::vector<int> clicks;  // Next or Back, in order
    int page;
    // IDC_NEXT and IDC_BACK are checked on the view's buttons; any other id must be the page's
    // focused control.
    int focused;  // a control of the page, or IDC_NEXT or IDC_BACK for a button
};

class FocusTest : public DialogFixture, public ::testing::WithParamInterface<FocusRow> {};

// After every page change the keyboard is on the page's first field (of radios, the checked
// one), so that typing goes into it; a page without a field leaves it on Next, except the
// delete page, whose question Enter answers Back.
TEST_P(FocusTest, AShownPageHasTheFocusOnItsFirstField) {
    const FocusRow& row = GetParam();
    switch (row.stored) {
        case Stored::Nothing:
            break;
        case Stored::Configured:
            storeConfiguredChannel(L"17", L"10.0.0.9");
            break;
        case Stored::OlderFile:
            writeLegacyConfig("<channel><location>10.0.0.7</location></channel>");
            break;
        // An address and a name without an id leave the intro on claim new and are enough for the
        // new-channel page's Next to start a run.
        case Stored::AddressAndName:
            storeText(L"Host", L"10.1.2.3");
            storeText(L"ChannelName", L"Desk");
            break;
    }
    open();
    for (int click : row.clicks) ASSERT_TRUE(view.Click(click));
    ASSERT_EQ(view.shownPage(), row.page);
    if (row.focused == IDC_NEXT || row.focused == IDC_BACK) {
        // Both buttons are checked, so the focus must be on exactly the one named.
        EXPECT_EQ(view.next.focused(), row.focused == IDC_NEXT);
        EXPECT_EQ(view.back.focused(), row.focused == IDC_BACK);
    } else {
        EXPECT_EQ(page(row.page).focusedId(), row.focused);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, FocusTest,
    ::testing::Values(
        FocusRow{"intro", Stored::Nothing, {}, IDD_DLG_INTRO, IDC_RADIO_CLAIM_NEW},
        FocusRow{"intro configured", Stored::Configured, {}, IDD_DLG_INTRO, IDC_RADIO_DELETE},
        FocusRow{"intro older", Stored::OlderFile, {}, IDD_DLG_INTRO, IDC_RADIO_MIGRATE},
        FocusRow{
            "new channel", Stored::Nothing, {IDC_NEXT}, IDD_DLG_NEW_CONNECTION, IDC_RECORDER_IP},
        FocusRow{"status of a run",
                 Stored::AddressAndName,
                 {IDC_NEXT, IDC_NEXT},
                 IDD_DLG_FINAL,
                 IDC_STATUS_LOG},
        FocusRow{"back from the status page",
                 Stored::AddressAndName,
                 {IDC_NEXT, IDC_NEXT, IDC_BACK},
                 IDD_DLG_NEW_CONNECTION,
                 IDC_RECORDER_IP},
        FocusRow{"delete", Stored::Configured, {IDC_NEXT}, IDD_DLG_DELETE_CONFIG, IDC_BACK},
        FocusRow{
            "migrate", Stored::OlderFile, {IDC_NEXT}, IDD_DLG_MIGRATE_CONF, IDC_MIGRATE_USERNAME}),
    [](const auto& info) { return rowName(info.param.name); });

// On the reclaim page, a list comes first: with the address left blank, the focus goes to it.
TEST_F(DialogTest, ReclaimFocusesItsListThenTheBlankAddress) {
    open();
    ASSERT_TRUE(page(IDD_DLG_INTRO).Click(IDC_RADIO_RECLAIM));
    ASSERT_TRUE(view.Click(IDC_NEXT));
    FakePage& reclaim = page(IDD_DLG_EXISTING_CONN);
    // Even with no channel chosen, the focus starts on the list because it comes first on the
    // page.
    EXPECT_EQ(reclaim.focusedId(), IDC_RECLAIM_CHANNEL_ID);
    // Next with the address blank fails the check, and the box it shows needs an answer.
    view.answers.push_back(IDOK);
    ASSERT_TRUE(view.Click(IDC_NEXT));
    EXPECT_EQ(view.messages.back().text, L"Please enter valid data");
    // After the failed check the focus moves to the blank address, so the user can type it at
    // once.
    EXPECT_EQ(reclaim.focusedId(), IDC_RECLAIM_RECORDER_IP);
}

}  // namespace
