// The wizard's pages on a scripted view: the intro's rules, the checks of the new-channel,
// reclaim and migrate pages, the recording-mode lists, the edits, and the status page's results.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "DialogFixture.h"
#include "DlgFinal.h"
#include "PagePosition.h"
#include "PageSupport.h"
#include "SetupResult.h"
#include "common/KWPwd.h"

namespace {

using namespace corvisan;
using namespace orbex::wizard::test;

// Tests the setup wizard's pages on DialogFixture's scripted view, backed by a stored record. Most
// tests seed the record with storeText, storeNumber or writeLegacyConfig, open the dialog, then
// click options, Next and Back. They then read the page controls, the view's message list and
// storedValue to check what was shown, refused or saved. PagesTest adds page shorthands and two
// helpers: expectInvalidData for a refused Next, and optionStates for the intro's four options.
// Row structs hold table cases that run in loops or as a parameterised suite, with SCOPED_TRACE
// naming the failing row. The last three tests build a DlgFinal on their own ScriptedView to check
// the status page apart from the wizard.
class PagesTest : public DialogFixture {
protected:
    // Shorthands for the three pages the tests use most, each looked up through the fixture's page
    // by its dialog id.
    FakePage& intro() { return page(IDD_DLG_INTRO); }
    FakePage& newChannel() { return page(IDD_DLG_NEW_CONNECTION); }
    FakePage& reclaim() { return page(IDD_DLG_EXISTING_CONN); }

    // Opens the dialog and clicks Next with the intro's default option, which the intro test shows
    // is claim new on an empty record.
    void openNewChannel() {
        open();
        ASSERT_TRUE(view.Click(IDC_NEXT));
        ASSERT_EQ(view.shownPage(), IDD_DLG_NEW_CONNECTION);
    }
    // Next on a page whose values are refused: the message, and the page stays.
    void expectInvalidData() {
        // The count is taken before the click, so the check holds whatever messages earlier steps
        // already raised.
        const std::size_t before = view.messages.size();
        // Queues IDOK as the scripted reply to the message box that the refused Next is expected
        // to raise.
        view.answers.push_back(IDOK);
        ASSERT_TRUE(view.Click(IDC_NEXT));
        ASSERT_EQ(view.messages.size(), before + 1);
        EXPECT_EQ(view.messages.back().text, L"Please enter valid data");
        // Only the final page is ruled out here; callers that need it check which page stays
        // shown.
        EXPECT_NE(view.shownPage(), IDD_DLG_FINAL);
    }
    // Reads one state of each intro option through the given FakeButton member pointer, in the
    // fixed order claim new, reclaim, delete, migrate, the same order IntroRow's vectors use.
    std::vector<bool> optionStates(bool (FakeButton::*state)() const) {
        std::vector<bool> states;
        for (int id :
             {IDC_RADIO_CLAIM_NEW, IDC_RADIO_RECLAIM, IDC_RADIO_DELETE, IDC_RADIO_MIGRATE}) {
            states.push_back((intro().radio(id).*state)());
        }
        return states;
    }
};

// One expected intro state, compared whole against optionStates for both the enabled and the
// checked flags.
struct IntroRow {
    const char* name;
    std::wstring text;
    std::vector<bool> enabled, checked;  // claim new, reclaim, delete, migrate
};

// The record is changed step by step, and each change is followed by a switch back to PAGE_INTRO
// so the page reloads from it.
TEST_F(PagesTest, IntroOffersWhatFitsTheStoredConfiguration) {
    const std::wstring notConfigured =
        L"Corvisan Pixel Herald is not configured. Please select an option to configure this "
        L"Pixel Herald installation.";
    const std::wstring older =
        L"An older version of Pixel Herald was detected. Please select an option to proceed with "
        L"configuration.";
    // An empty record and a pending CLAIM id get the same text, with only claim new and reclaim
    // enabled and claim new checked.
    const IntroRow empty{
        "empty", notConfigured, {true, true, false, false}, {true, false, false, false}};
    const IntroRow claimPending{
        "claim pending", notConfigured, {true, true, false, false}, {true, false, false, false}};
    const IntroRow configured{
        "configured",
        L"Pixel Herald is already configured for recorder system channel ID 17 at Host 10.0.0.9",
        {false, false, true, false},
        {false, false, true, false}};
    // Once NeedUpgrade is 1, the older-version text wins over the numeric id still stored, and
    // migrate is checked even though delete is enabled too.
    const IntroRow olderFirst{
        "older, whatever the id", older, {false, false, true, true}, {false, false, false, true}};

    // SCOPED_TRACE tags every failure inside the lambda with the row's name.
    const auto check = [&](const IntroRow& row) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(intro().text(IDC_INTRO_TEXT), row.text);
        EXPECT_EQ(optionStates(&FakeButton::IsEnabled), row.enabled);
        EXPECT_EQ(optionStates(&FakeButton::GetCheck), row.checked);
    };
    open();
    check(empty);

    storeText(L"Host", L"10.0.0.9");
    storeText(L"id", L"CLAIM");
    ASSERT_TRUE(dialog->SwitchPage(PAGE_INTRO));
    check(claimPending);

    // A configured channel clears the failure of an earlier attempt.
    g_setupFailed = true;
    // A numeric id with the stored host gives the configured text, which quotes both values.
    storeText(L"id", L"17");
    ASSERT_TRUE(dialog->SwitchPage(PAGE_INTRO));
    check(configured);
    EXPECT_FALSE(g_setupFailed);

    storeNumber(L"NeedUpgrade", 1);
    ASSERT_TRUE(dialog->SwitchPage(PAGE_INTRO));
    check(olderFirst);
}

// The intro's reload imports the older configuration when no address is stored.
TEST_F(PagesTest, IntroOffersMigrationForAnOlderConfigurationBesideTheInstall) {
    // The older file carries only a location and a detect type, and no host is stored, so opening
    // the dialog reloads the intro from this file.
    writeLegacyConfig(
        "<channel><location>10.0.0.7</location><call><detecttype>3</detecttype></call>"
        "</channel>");
    open();
    // The flags match the olderFirst row of the previous test, because the import has stored
    // NeedUpgrade as 1.
    EXPECT_EQ(optionStates(&FakeButton::GetCheck), (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(storedValue(L"NeedUpgrade")->number, 1u);
}

// The intro options act as one radio group: a click checks the clicked option and clears the
// others.
TEST_F(PagesTest, IntroOptionsCheckOnlyTheClickedOne) {
    open();
    ASSERT_TRUE(intro().Click(IDC_RADIO_RECLAIM));
    EXPECT_EQ(optionStates(&FakeButton::GetCheck), (std::vector<bool>{false, true, false, false}));
    // Disabled options take no click.
    EXPECT_FALSE(intro().Click(IDC_RADIO_DELETE));
    ASSERT_TRUE(intro().Click(IDC_RADIO_CLAIM_NEW));
    EXPECT_EQ(optionStates(&FakeButton::GetCheck), (std::vector<bool>{true, false, false, false}));
}

// One new-channel input and the host it should store; the name also becomes the test's suffix
// through the generator below.
struct NewChannelRow {
    const char* name;
    std::wstring address;  // dotted, as typed into the field's parts
    std::wstring channelName;
    std::wstring storedHost;  // empty: refused with "Please enter valid data"
};

// Parameterised over NewChannelRow while keeping PagesTest's helpers and fixture.
class NewChannelCheckTest : public PagesTest,
                            public ::testing::WithParamInterface<NewChannelRow> {};

// Only the address and the name are set on the freshly opened page, so every other field keeps
// what the page populated.
TEST_P(NewChannelCheckTest, TakesAnAddressOtherThanZerosAndAChannelName) {
    const NewChannelRow& row = GetParam();
    openNewChannel();
    FakePage& p = newChannel();
    p.address(IDC_RECORDER_IP).SetText(row.address);
    // Set as a program would, past the edit's own limit: the page must still refuse it.
    p.edit(IDC_CHANNEL_NAME).SetText(row.channelName);
    // An empty expected host marks a refused row: the page stays, and the absence of ChannelName
    // shows nothing reached the record.
    if (row.storedHost.empty()) {
        expectInvalidData();
        EXPECT_EQ(view.shownPage(), IDD_DLG_NEW_CONNECTION);
        EXPECT_FALSE(storedValue(L"ChannelName"));
        return;
    }
    ASSERT_TRUE(view.Click(IDC_NEXT));
    EXPECT_EQ(view.shownPage(), IDD_DLG_FINAL);
    // An edit is read up to its first line break.
    EXPECT_EQ(storedLongText(L"ChannelName"),
              row.channelName.substr(0, row.channelName.find(L'\r')));
    EXPECT_EQ(storedValue(L"Host")->text, row.storedHost);
    // The new-channel page stores the id CLAIM, not a number.
    EXPECT_EQ(storedValue(L"id")->text, L"CLAIM");
}

INSTANTIATE_TEST_SUITE_P(
    Values, NewChannelCheckTest,
    ::testing::Values(
        NewChannelRow{"all zeros", L"0.0.0.0", L"Desk", L""},
        NewChannelRow{"blank address", L"", L"Desk", L""},
        NewChannelRow{"empty channel name", L"10.0.0.1", L"", L""},
        NewChannelRow{"channel name above U+00FF", L"10.0.0.1", L"Desk \u0100", L""},
        NewChannelRow{"channel name of 512", L"10.0.0.1", std::wstring(512, L'x'), L""},
        NewChannelRow{"blank parts read as 0", L"0..0.1", L"Desk", L"0.0.0.1"},
        NewChannelRow{"0.0.0.1", L"0.0.0.1", L"Desk", L"0.0.0.1"},
        NewChannelRow{"channel name of 511", L"10.0.0.1", std::wstring(511, L'x'), L"10.0.0.1"},
        NewChannelRow{"Latin-1 channel name", L"10.0.0.1", L"D\u00e9sk", L"10.0.0.1"},
        NewChannelRow{"second line ignored", L"10.0.0.1", L"Desk\r\nmore", L"10.0.0.1"}),
    [](const auto& info) {
        std::string name;
        for (const char* c = info.param.name; *c; ++c) {
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        }
        return name;
    });

TEST_F(PagesTest, NewChannelRefusesWhenAChannelIsAlreadyClaimed) {
    openNewChannel();
    // fillNewChannel enters values the page accepts (the mode test reaches the final page with
    // it), so the stored id is the only reason for this refusal.
    fillNewChannel();
    storeText(L"id", L"17");  // claimed meanwhile: the check reloads the record
    view.answers.push_back(IDOK);
    ASSERT_TRUE(view.Click(IDC_NEXT));
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].text,
              L"The Pixel Herald has already claimed a channel on the recorder. In order to claim "
              L"a new channel, please delete the configuration and try again.");
    // The page stays open, and ChannelName is never written.
    EXPECT_EQ(view.shownPage(), IDD_DLG_NEW_CONNECTION);
    EXPECT_FALSE(storedValue(L"ChannelName"));
}

// Checks every name and credential edit on the three pages for its length limit and its masking.
TEST_F(PagesTest, EditsAreLimitedAndPasswordsMasked) {
    open();
    struct EditRow {
        int page, edit;
        bool masked;
    };
    for (const EditRow& row : {EditRow{IDD_DLG_NEW_CONNECTION, IDC_CHANNEL_NAME, false},
                               EditRow{IDD_DLG_NEW_CONNECTION, IDC_USERNAME, false},
                               EditRow{IDD_DLG_NEW_CONNECTION, IDC_PASSWORD, true},
                               EditRow{IDD_DLG_EXISTING_CONN, IDC_RECLAIM_USERNAME, false},
                               EditRow{IDD_DLG_EXISTING_CONN, IDC_RECLAIM_PASSWORD, true},
                               EditRow{IDD_DLG_MIGRATE_CONF, IDC_MIGRATE_USERNAME, false},
                               EditRow{IDD_DLG_MIGRATE_CONF, IDC_MIGRATE_PASSWORD, true}}) {
        // The trace names the control id, since rows have no name.
        SCOPED_TRACE(row.edit);
        FakeEdit& edit = page(row.page).edit(row.edit);
        // A password takes what its stored form keeps: 16 characters.
        const std::size_t limit = row.masked ? 16 : 511;
        EXPECT_EQ(edit.limit, limit);
        EXPECT_EQ(edit.masked, row.masked);
        // A text one past the limit is refused whole, while exactly the limit is taken.
        EXPECT_FALSE(edit.Type(std::wstring(limit + 1, L'x')));
        EXPECT_TRUE(edit.Type(std::wstring(limit, L'x')));
    }
}

// A password of 16 characters is stored whole; one that would be cut is refused, not shortened.
TEST_F(PagesTest, APasswordIsStoredWholeOrRefused) {
    openNewChannel();
    fillNewChannel();
    FakeEdit& password = newChannel().edit(IDC_PASSWORD);
    // SetText puts 17 characters past the edit's limit, as a program could, so the check on Next
    // has to refuse them and move the focus to the password.
    password.SetText(std::wstring(17, L'p'));
    expectInvalidData();
    EXPECT_TRUE(password.focused());
    EXPECT_FALSE(storedValue(L"Password"));
    // Sixteen characters, the limit, are taken.
    ASSERT_TRUE(password.Type(L"abcdefghijklmnop"));
    ASSERT_TRUE(view.Click(IDC_NEXT));
    ASSERT_EQ(view.shownPage(), IDD_DLG_FINAL);
    // The expected stored form comes from encoding the same text with KWPwd; 32 characters for a
    // 16-character input show that all 16 were encoded.
    kw::KWPwd whole;
    whole.encode("abcdefghijklmnop");
    const std::string encoded = whole.text();
    ASSERT_EQ(encoded.size(), 32u);
    ASSERT_TRUE(storedValue(L"Password"));
    // The record holds the encoded text widened character by character into a wide string.
    EXPECT_EQ(storedValue(L"Password")->text, std::wstring(encoded.begin(), encoded.end()));
}

// One way to spoil the filled new-channel page, paired with the control id that should hold the
// focus after the refusal.
struct InvalidRow {
    const char* name;
    // spoil runs after fillNewChannel has made the page valid, so only the fields it touches are
    // wrong.
    std::function<void(FakePage&)> spoil;
    int focused;
};

// "Please enter valid data" leaves the keyboard on the first field, in the page's order, that is
// not valid; an address field above 255 is never taken as another address.
TEST_F(PagesTest, InvalidDataPutsTheFocusOnTheFirstFieldThatIsNotValid) {
    // The two-field rows fix the order of the checks: the address comes before the channel name,
    // and the channel name before the user name.
    const std::vector<InvalidRow> rows = {
        {"blank address", [](FakePage& p) { p.address(IDC_RECORDER_IP).SetText(L""); },
         IDC_RECORDER_IP},
        {"address above 255", [](FakePage& p) { p.address(IDC_RECORDER_IP).fields[2] = 300; },
         IDC_RECORDER_IP},
        {"address and name",
         [](FakePage& p) {
             p.address(IDC_RECORDER_IP).fields[0] = 256;
             p.edit(IDC_CHANNEL_NAME).SetText(L"");
         },
         IDC_RECORDER_IP},
        {"empty channel name", [](FakePage& p) { p.edit(IDC_CHANNEL_NAME).SetText(L""); },
         IDC_CHANNEL_NAME},
        {"name and user",
         [](FakePage& p) {
             p.edit(IDC_CHANNEL_NAME).SetText(L"");
             p.edit(IDC_USERNAME).SetText(L"\u0100nn");
         },
         IDC_CHANNEL_NAME},
        {"user beyond Latin-1", [](FakePage& p) { p.edit(IDC_USERNAME).SetText(L"\u0100nn"); },
         IDC_USERNAME},
        {"password beyond Latin-1", [](FakePage& p) { p.edit(IDC_PASSWORD).SetText(L"\u20ac"); },
         IDC_PASSWORD},
    };
    openNewChannel();
    // The page stays open across rows, and each row refills it first, so nothing carries over from
    // the row before.
    for (const InvalidRow& row : rows) {
        SCOPED_TRACE(row.name);
        fillNewChannel();
        row.spoil(newChannel());
        // The focus is elsewhere before Next, as after a click on it.
        view.next.Focus();
        expectInvalidData();
        // The focus sat on Next before the click, so a match here shows the page moved the focus
        // itself.
        EXPECT_EQ(newChannel().focusedId(), row.focused);
        // Host stays absent after every refused Next.
        EXPECT_FALSE(storedValue(L"Host"));
    }
}

// Populating a page empties its password; the typed password is saved encoded, never in the
// clear, and Back shows the page without it.
TEST_F(PagesTest, PasswordsAreEmptiedOnPopulateAndStoredEncoded) {
    // The record is seeded with a password value, so the test can show it is neither displayed nor
    // kept.
    storeText(L"Password", L"0A1B2C3D4E5F");
    openNewChannel();
    FakePage& p = newChannel();
    EXPECT_EQ(p.edit(IDC_PASSWORD).GetText(), L"");
    fillNewChannel();
    ASSERT_TRUE(view.Click(IDC_NEXT));
    // The comparisons below, and the one after Back, rely on fillNewChannel entering s3cret as the
    // password.
    const std::wstring stored = storedValue(L"Password")->text;
    EXPECT_NE(stored, L"s3cret");
    EXPECT_NE(stored, L"0A1B2C3D4E5F");
    // statusLog is searched as well, so the clear text has to stay out of it.
    EXPECT_EQ(statusLog().find(L"s3cret"), std::wstring::npos);
    ASSERT_TRUE(view.Click(IDC_BACK));
    EXPECT_EQ(p.edit(IDC_PASSWORD).GetText(), L"");
    // The same password typed again is stored as before: encoded once, from the typed text.
    ASSERT_TRUE(p.edit(IDC_PASSWORD).Type(L"s3cret"));
    ASSERT_TRUE(view.Click(IDC_NEXT));
    // Equal stored texts also show that the same input encodes to the same stored form on both
    // saves.
    EXPECT_EQ(storedValue(L"Password")->text, stored);
}

// Every field the new-channel page shows is seeded, including DetectType 11, which the mode table
// pairs with screen activity.
TEST_F(PagesTest, NewChannelShowsTheStoredValues) {
    storeText(L"Host", L"10.1.2.3");
    storeText(L"id", L"CLAIM");
    storeText(L"ChannelName", L"Front desk");
    storeText(L"Username", L"bob");
    storeNumber(L"DetectType", 11);
    storeNumber(L"MaxCallDuration", 43200);
    storeNumber(L"InactivityTimeout", 120);
    openNewChannel();
    FakePage& p = newChannel();
    EXPECT_EQ(p.address(IDC_RECORDER_IP).GetText(), L"10.1.2.3");
    EXPECT_EQ(p.edit(IDC_CHANNEL_NAME).GetText(), L"Front desk");
    EXPECT_EQ(p.edit(IDC_USERNAME).GetText(), L"bob");
    EXPECT_TRUE(p.radio(IDC_MODE_SCREEN_ACTIVITY).GetCheck());
    EXPECT_FALSE(p.radio(IDC_MODE_OFF).GetCheck());
    // With screen activity checked, the duration list holds only Off, the item the mode rows pair
    // with 43200.
    EXPECT_EQ(p.list(IDC_MAX_CALL_DURATION).texts(), (std::vector<std::wstring>{L"Off"}));
    EXPECT_EQ(p.list(IDC_INACTIVITY_TIMEOUT).selectedText(), L"120");
    // The time-out list is enabled only in screen-activity mode, per the mode table below.
    EXPECT_TRUE(p.list(IDC_INACTIVITY_TIMEOUT).IsEnabled());
}

// Expected page state after clicking one mode radio: the duration list's items and selection, and
// which of the two lists are enabled.
struct ModeRow {
    int radio;
    std::int32_t detectType;
    std::vector<std::wstring> durations;
    std::wstring selectedDuration;
    std::int32_t durationData;
    bool durationEnabled, timeoutEnabled;
};

// Script and Screen Activity leave "Off" as the only duration; On shows the minutes again with
// the record's duration selected; Off disables both lists and refills nothing.
TEST_F(PagesTest, RecordingModesSetTheListsAndTheDetectType) {
    // Minute texts in list order; the items test below pairs each with its seconds, the minutes
    // times 60.
    const std::vector<std::wstring> minutes = {L"1", L"2", L"5", L"15", L"30", L"60"};
    // The rows run in order on one page, so each starts where the previous row left off. On
    // selects 15 because 900 seconds is 15 times 60. The second On shows the minutes come back
    // after Off. The final Off keeps the minutes it had, since Off refills nothing.
    const std::vector<ModeRow> rows = {
        {IDC_MODE_SCRIPT, 10, {L"Off"}, L"Off", 43200, true, false},
        {IDC_MODE_ON, 3, minutes, L"15", 900, true, false},
        {IDC_MODE_SCREEN_ACTIVITY, 11, {L"Off"}, L"Off", 43200, true, true},
        {IDC_MODE_OFF, 4, {L"Off"}, L"Off", 43200, false, false},
        {IDC_MODE_ON, 3, minutes, L"15", 900, true, false},
        {IDC_MODE_OFF, 4, minutes, L"15", 900, false, false},
    };
    storeNumber(L"MaxCallDuration", 900);
    storeNumber(L"InactivityTimeout", 30);
    openNewChannel();
    FakePage& p = newChannel();
    // With only the two durations seeded, the page starts in Off mode, and the duration list still
    // holds the minutes.
    EXPECT_TRUE(p.radio(IDC_MODE_OFF).GetCheck());
    EXPECT_EQ(p.list(IDC_MAX_CALL_DURATION).texts(), minutes);
    for (const ModeRow& row : rows) {
        SCOPED_TRACE(row.radio);
        ASSERT_TRUE(p.Click(row.radio));
        for (int radio : {IDC_MODE_OFF, IDC_MODE_ON, IDC_MODE_SCRIPT, IDC_MODE_SCREEN_ACTIVITY}) {
            // The four mode radios form one group, with only the clicked one checked.
            EXPECT_EQ(p.radio(radio).GetCheck(), radio == row.radio);
        }
        FakeComboBox& durations = p.list(IDC_MAX_CALL_DURATION);
        EXPECT_EQ(durations.texts(), row.durations);
        EXPECT_EQ(durations.selectedText(), row.selectedDuration);
        EXPECT_EQ(durations.IsEnabled(), row.durationEnabled);
        EXPECT_EQ(p.list(IDC_INACTIVITY_TIMEOUT).IsEnabled(), row.timeoutEnabled);
    }
    // The last mode is what the run saves.
    ASSERT_TRUE(p.Click(IDC_MODE_SCRIPT));
    fillNewChannel();
    ASSERT_TRUE(view.Click(IDC_NEXT));
    // Script saves DetectType 10 and the Off item's 43200. The time-out keeps the seeded 30
    // although its list was disabled.
    EXPECT_EQ(storedValue(L"DetectType")->number, 10u);
    EXPECT_EQ(storedValue(L"MaxCallDuration")->number, 43200u);
    EXPECT_EQ(storedValue(L"InactivityTimeout")->number, 30u);
}

// With Script's DetectType and the Off value stored, the list starts as just Off. On then refills
// the minutes and, finding no minute item for the record's value, selects the first one.
TEST_F(PagesTest, OnShowsTheFirstMinutesWhenTheRecordHoldsOff) {
    storeNumber(L"DetectType", 10);
    storeNumber(L"MaxCallDuration", 43200);
    openNewChannel();
    FakePage& p = newChannel();
    EXPECT_EQ(p.list(IDC_MAX_CALL_DURATION).texts(), (std::vector<std::wstring>{L"Off"}));
    ASSERT_TRUE(p.Click(IDC_MODE_ON));
    EXPECT_EQ(p.list(IDC_MAX_CALL_DURATION).selectedText(), L"1");
}

// The time-out list keeps the person's choice when the page is filled again; the duration list
// is refilled from the record every time.
TEST_F(PagesTest, TheTimeoutListIsFilledOnceAndTheDurationListEveryTime) {
    storeNumber(L"DetectType", 3);
    storeNumber(L"MaxCallDuration", 300);
    storeNumber(L"InactivityTimeout", 77);  // no such item: "60" is selected
    openNewChannel();
    FakePage& p = newChannel();
    EXPECT_EQ(p.list(IDC_INACTIVITY_TIMEOUT).selectedText(), L"60");
    // Time-out items carry the same number as text and data, while duration items carry minutes as
    // text and seconds as data, so the stored 300 selects "5".
    EXPECT_EQ(
        p.list(IDC_INACTIVITY_TIMEOUT).items,
        (std::vector<std::pair<std::wstring, std::intptr_t>>{
            {L"10", 10}, {L"30", 30}, {L"60", 60}, {L"90", 90}, {L"120", 120}, {L"180", 180}}));
    EXPECT_EQ(
        p.list(IDC_MAX_CALL_DURATION).items,
        (std::vector<std::pair<std::wstring, std::intptr_t>>{
            {L"1", 60}, {L"2", 120}, {L"5", 300}, {L"15", 900}, {L"30", 1800}, {L"60", 3600}}));
    EXPECT_EQ(p.list(IDC_MAX_CALL_DURATION).selectedText(), L"5");
    // Choose changes only the selection; Back and then Next populate the page again.
    p.list(IDC_INACTIVITY_TIMEOUT).Choose(L"180");
    p.list(IDC_MAX_CALL_DURATION).Choose(L"60");
    ASSERT_TRUE(view.Click(IDC_BACK));
    ASSERT_TRUE(view.Click(IDC_NEXT));
    // The kept "180" and the count of 6 show the time-out list was neither refilled nor filled
    // twice. The duration list returns to the record's 300, shown as "5".
    EXPECT_EQ(p.list(IDC_INACTIVITY_TIMEOUT).selectedText(), L"180");
    EXPECT_EQ(p.list(IDC_INACTIVITY_TIMEOUT).GetCount(), 6);
    EXPECT_EQ(p.list(IDC_MAX_CALL_DURATION).selectedText(), L"5");
}

TEST_F(PagesTest, ReclaimPageListsTheChannelsAndKeepsItsHiddenModeControls) {
    storeText(L"Host", L"10.4.4.4");
    storeText(L"Username", L"carl");
    storeNumber(L"DetectType", 11);
    storeNumber(L"MaxCallDuration", 43200);
    storeNumber(L"InactivityTimeout", 90);
    open();
    ASSERT_TRUE(intro().Click(IDC_RADIO_RECLAIM));
    ASSERT_TRUE(view.Click(IDC_NEXT));
    FakePage& p = reclaim();
    FakeComboBox& channels = p.list(IDC_RECLAIM_CHANNEL_ID);
    // 255 items where index plus one is the id: index 0 holds "1" and index 254 holds "255".
    ASSERT_EQ(channels.GetCount(), 255);
    EXPECT_EQ(channels.GetLBText(0), L"1");
    EXPECT_EQ(channels.GetLBText(254), L"255");
    EXPECT_EQ(channels.selectedText(), L"1");
    EXPECT_EQ(p.address(IDC_RECLAIM_RECORDER_IP).GetText(), L"10.4.4.4");
    EXPECT_TRUE(p.address(IDC_RECLAIM_RECORDER_IP).IsEnabled());
    EXPECT_EQ(p.edit(IDC_RECLAIM_USERNAME).GetText(), L"carl");
    // The mode radios and both lists are hidden on this page, yet they are loaded from the record
    // and saved on Next.
    for (int id : {IDC_RECLAIM_MODE_OFF, IDC_RECLAIM_MODE_ON, IDC_RECLAIM_MODE_SCRIPT,
                   IDC_RECLAIM_MODE_SCREEN_ACTIVITY, IDC_RECLAIM_MAX_CALL_DURATION,
                   IDC_RECLAIM_INACTIVITY_TIMEOUT}) {
        EXPECT_FALSE(p.shown(id)) << id;
    }
    EXPECT_TRUE(p.radio(IDC_RECLAIM_MODE_SCREEN_ACTIVITY).GetCheck());
    EXPECT_TRUE(p.list(IDC_RECLAIM_INACTIVITY_TIMEOUT).IsEnabled());

    channels.Choose(L"42");
    ASSERT_TRUE(view.Click(IDC_NEXT));
    ASSERT_EQ(view.shownPage(), IDD_DLG_FINAL);
    EXPECT_EQ(storedValue(L"id")->text, L"42");
    EXPECT_EQ(storedValue(L"Host")->text, L"10.4.4.4");
    // DetectType 11 and the time-out 90 reach the record through the hidden controls.
    EXPECT_EQ(storedValue(L"DetectType")->number, 11u);
    // This list never holds "Off": a stored 43200 comes back as its first item.
    EXPECT_EQ(storedValue(L"MaxCallDuration")->number, 60u);
    EXPECT_EQ(storedValue(L"InactivityTimeout")->number, 90u);
    // Back to the page keeps the chosen channel.
    ASSERT_TRUE(view.Click(IDC_BACK));
    EXPECT_EQ(channels.selectedText(), L"42");
}

TEST_F(PagesTest, ReclaimIsRefusedForAClaimedChannelAndAllowedForAnUnfinishedReclaim) {
    // A stored numeric channel makes Next on the reclaim page refuse, unless ClaimExistingChannel
    // marks a reclaim still unfinished.
    storeConfiguredChannel(L"17", L"10.0.0.9");
    open();
    // SwitchPage reaches the reclaim page directly, because the intro disables reclaim for a
    // configured channel.
    ASSERT_TRUE(dialog->SwitchPage(PAGE_EXISTING_CONN));
    view.answers.push_back(IDOK);
    ASSERT_TRUE(view.Click(IDC_NEXT));
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].text,
              L"The Pixel Herald has already claimed a channel on the recorder. In order to "
              L"reclaim a channel, please delete the configuration and try again.");
    EXPECT_EQ(view.shownPage(), IDD_DLG_EXISTING_CONN);
    EXPECT_FALSE(storedValue(L"ClaimExistingChannel"));

    // Storing the flag, with the same numeric id still in place, is enough for the next Next to
    // pass.
    storeNumber(L"ClaimExistingChannel", 1);
    ASSERT_TRUE(view.Click(IDC_NEXT));
    EXPECT_EQ(view.shownPage(), IDD_DLG_FINAL);
}

TEST_F(PagesTest, ReclaimKeepsTheAddressOfANonNumericIdFixed) {
    storeText(L"Host", L"10.0.0.7");
    // With an id that is not a number and the reclaim flag set, the stored host is shown, and the
    // address field is disabled.
    storeText(L"id", L"MIGRATE");
    storeNumber(L"ClaimExistingChannel", 1);
    open();
    ASSERT_TRUE(dialog->SwitchPage(PAGE_EXISTING_CONN));
    EXPECT_FALSE(reclaim().address(IDC_RECLAIM_RECORDER_IP).IsEnabled());
    EXPECT_EQ(reclaim().address(IDC_RECLAIM_RECORDER_IP).GetText(), L"10.0.0.7");
}

TEST_F(PagesTest, ReclaimRefusesAZeroAddress) {
    open();
    ASSERT_TRUE(intro().Click(IDC_RADIO_RECLAIM));
    ASSERT_TRUE(view.Click(IDC_NEXT));
    // On an empty record the reclaim address is all zeros and is refused as on the new-channel
    // page, leaving no ClaimExistingChannel stored.
    expectInvalidData();
    EXPECT_FALSE(storedValue(L"ClaimExistingChannel"));
}

// The migrate page takes its credentials without any check, empties its password edit, and sets
// the id "MIGRATE" even when its fields are empty.
TEST_F(PagesTest, MigrateSetsItsIdAndEmptiesThePassword) {
    // The older file has a location, a password and a serial but no user name, which is why an
    // empty Username is stored.
    writeLegacyConfig(
        "<channel><location>10.0.0.7</location><password>old</password><serial>B-1</serial>"
        "</channel>");
    open();
    // With the older file beside the install the intro checks migrate, so Next leads to the
    // migrate page.
    ASSERT_TRUE(view.Click(IDC_NEXT));
    FakePage& p = page(IDD_DLG_MIGRATE_CONF);
    EXPECT_EQ(p.text(IDC_MIGRATE_QUESTION),
              L"Are you sure you want to migrate Corvisan Lumen Trace Legacy configuration to the "
              L"latest version?");
    ASSERT_TRUE(p.edit(IDC_MIGRATE_PASSWORD).Type(L"new"));
    ASSERT_TRUE(view.Click(IDC_NEXT));
    EXPECT_EQ(view.shownPage(), IDD_DLG_FINAL);
    // Next empties the password edit after reading it.
    EXPECT_EQ(p.edit(IDC_MIGRATE_PASSWORD).GetText(), L"");
    EXPECT_EQ(storedValue(L"id")->text, L"MIGRATE");
    EXPECT_EQ(storedValue(L"Host")->text, L"10.0.0.7");
    EXPECT_EQ(storedValue(L"Username")->text, L"");
    const std::wstring password = storedValue(L"Password")->text;
    // These comparisons show only that neither clear text was stored; the encoded form itself is
    // not checked here.
    EXPECT_NE(password, L"old");
    EXPECT_NE(password, L"new");
    EXPECT_FALSE(password.empty());
}

// The migrate page shows where the credentials go: the older configuration's recorder, which
// the migration keeps (so it cannot be edited), and its user name, which may be changed.
TEST_F(PagesTest, MigrateShowsTheOlderConfigurationsAddressAndUser) {
    writeLegacyConfig(
        "<channel><location>10.0.0.7</location><username>old-user</username></channel>");
    open();
    ASSERT_TRUE(view.Click(IDC_NEXT));
    ASSERT_EQ(view.shownPage(), IDD_DLG_MIGRATE_CONF);
    FakePage& p = page(IDD_DLG_MIGRATE_CONF);
    EXPECT_EQ(p.address(IDC_MIGRATE_RECORDER_IP).GetText(), L"10.0.0.7");
    EXPECT_FALSE(p.address(IDC_MIGRATE_RECORDER_IP).IsEnabled());
    EXPECT_EQ(p.edit(IDC_MIGRATE_USERNAME).GetText(), L"old-user");
    // The focus starts on the user name.
    EXPECT_EQ(p.focusedId(), IDC_MIGRATE_USERNAME);
    // Next passes without a typed password, since the migrate page runs no check.
    ASSERT_TRUE(view.Click(IDC_NEXT));
    ASSERT_EQ(view.shownPage(), IDD_DLG_FINAL);
    EXPECT_EQ(storedValue(L"Username")->text, L"old-user");
}

// A stored text with a character beyond what the record holds (above U+00FF) is shown as it
// stands and written back unchanged by Next and by Back, unless the user types another.
TEST_F(PagesTest, AStoredValueTheRecordCannotHoldIsKeptUnlessEdited) {
    // Both seeded texts, and the channel name below, hold characters above U+00FF, the range the
    // focus test shows is refused when typed.
    const std::wstring user = L"\u0421\u0435\u0440\u0433\u0435\u0439";
    const std::wstring password = L"\u2603\u2603";
    storeText(L"Host", L"10.1.2.3");
    storeText(L"id", L"CLAIM");
    storeText(L"Username", user);
    storeText(L"ChannelName", L"Desk \u2116 7");
    openNewChannel();
    FakePage& p = newChannel();
    EXPECT_EQ(p.edit(IDC_USERNAME).GetText(), user);
    EXPECT_EQ(p.edit(IDC_CHANNEL_NAME).GetText(), L"Desk \u2116 7");
    ASSERT_TRUE(p.edit(IDC_PASSWORD).Type(L"s3cret"));
    // Next passes with these fields untouched, because an unedited field is written back as stored
    // rather than checked again.
    ASSERT_TRUE(view.Click(IDC_NEXT));
    ASSERT_EQ(view.shownPage(), IDD_DLG_FINAL);
    EXPECT_EQ(storedValue(L"Username")->text, user);
    EXPECT_EQ(storedValue(L"ChannelName")->text, L"Desk \u2116 7");

    // Edited, the field's new text replaces it.
    ASSERT_TRUE(view.Click(IDC_BACK));
    // Typing into the channel name makes it an edited field, so its new text is what gets saved.
    ASSERT_TRUE(p.edit(IDC_CHANNEL_NAME).Type(L"Desk 8"));
    ASSERT_TRUE(view.Click(IDC_NEXT));
    EXPECT_EQ(storedValue(L"ChannelName")->text, L"Desk 8");
    EXPECT_EQ(storedValue(L"Username")->text, user);

    // Back from the reclaim page writes the record back as it was, the password too.
    ASSERT_TRUE(view.Click(IDC_BACK));
    ASSERT_TRUE(view.Click(IDC_BACK));
    // The password is seeded only now, after the saves above, so it is the value the last Back has
    // to restore.
    storeText(L"Password", password);
    ASSERT_TRUE(intro().Click(IDC_RADIO_RECLAIM));
    ASSERT_TRUE(view.Click(IDC_NEXT));
    ASSERT_EQ(view.shownPage(), IDD_DLG_EXISTING_CONN);
    EXPECT_EQ(reclaim().edit(IDC_RECLAIM_USERNAME).GetText(), user);
    // No password is typed on the reclaim page, so Next stores the encoding of the empty edit and
    // not the seeded text.
    ASSERT_TRUE(view.Click(IDC_NEXT));
    ASSERT_EQ(view.shownPage(), IDD_DLG_FINAL);
    EXPECT_EQ(storedValue(L"Username")->text, user);
    EXPECT_NE(storedValue(L"Password")->text, password) << "the typed (empty) password";
    // Two Backs lead from the final page through the reclaim page to the intro.
    ASSERT_TRUE(view.Click(IDC_BACK));
    ASSERT_TRUE(view.Click(IDC_BACK));
    ASSERT_EQ(view.shownPage(), IDD_DLG_INTRO);
    ASSERT_TRUE(storedValue(L"Username") && storedValue(L"Password"));
    EXPECT_EQ(storedValue(L"Username")->text, user);
    // The record again holds the seeded password, not the encoding that Next saved.
    EXPECT_EQ(storedValue(L"Password")->text, password);
}

// Expected status-page state for one setup result, including Next's label and the global failure
// flag.
struct ResultRow {
    int result;
    std::wstring headline;
    bool backEnabled, nextEnabled, closeEnabled;
    std::wstring nextText;
    bool failed;
};

// The status page alone: each setup result's headline, buttons and failure flag.
TEST_F(PagesTest, ShowResultSetsHeadlineButtonsAndTheFailureFlag) {
    const std::wstring waiting = L"Please wait until the setup completes...";
    // Every failure result enables Back and Close and disables Next. OK enables only Next,
    // labelled Finish. NONE and 7 keep the waiting text with only Close enabled.
    const std::vector<ResultRow> rows = {
        {SETUP_RESULT_OK, L"The setup has completed successfully.", false, true, false, L"Finish",
         false},
        {SETUP_RESULT_CLAIM_FAILED,
         L"Failed to claim a recorder channel. The setup has failed to complete.", true, false,
         true, L"Next", true},
        {SETUP_RESULT_LEGACY_CLAIM_FAILED,
         L"Failed to migrate legacy configuration. The setup has failed to complete.", true, false,
         true, L"Next", true},
        {SETUP_RESULT_FAILED, L"The setup has failed to complete.", true, false, true, L"Next",
         true},
        {SETUP_RESULT_INTERRUPTED, L"The setup has failed to complete.", true, false, true, L"Next",
         true},
        {SETUP_RESULT_NONE, waiting, false, false, true, L"Next", false},
        {7, waiting, false, false, true, L"Next", false},
    };
    for (const ResultRow& row : rows) {
        SCOPED_TRACE(row.result);
        // A fresh config, view and page per row, so no row sees another row's button states.
        SetupConfig config(programPath());
        ScriptedView v;
        DlgFinal final(&config);
        final.Create(v);
        // The global buttons are bound to this view for ShowResult to drive, and they are unbound
        // at the end of the row, before v goes out of scope.
        g_nextButton.Bind(&v.next);
        g_backButton.Bind(&v.back);
        g_closeButton.Bind(&v.close);
        // As a setup run leaves them while it waits.
        v.back.Enable(false);
        v.next.Enable(false);
        // Cleared, so the row's expected flag reflects ShowResult alone.
        g_setupFailed = false;

        final.ShowResult(row.result);
        EXPECT_EQ(v.page(IDD_DLG_FINAL).text(IDC_STATUS_HEADLINE), row.headline);
        // The waiting headline uses weight 400 and every result headline 700, the normal and bold
        // font weights.
        EXPECT_EQ(v.page(IDD_DLG_FINAL).font(IDC_STATUS_HEADLINE).weight,
                  row.headline == waiting ? 400 : 700);
        EXPECT_EQ(v.back.IsEnabled(), row.backEnabled);
        EXPECT_EQ(v.next.IsEnabled(), row.nextEnabled);
        EXPECT_EQ(v.close.IsEnabled(), row.closeEnabled);
        EXPECT_EQ(v.next.GetText(), row.nextText);
        EXPECT_EQ(g_setupFailed, row.failed);
        g_nextButton.Bind(nullptr);
        g_backButton.Bind(nullptr);
        g_closeButton.Bind(nullptr);
    }
}

// "NeedUpgrade" goes once the service has stored a granted channel id, whatever the final word
// and whatever the record (which still says "MIGRATE") holds; a final word over a pending id
// leaves it, so the intro still offers the migration.
TEST_F(PagesTest, NeedUpgradeGoesOnlyWithAGrantedStoredId) {
    const struct {
        const wchar_t* storedId;  // nullptr: none stored
        DWORD claimExisting;      // 0: none stored
        int result;
        bool kept;
    } rows[] = {
        {L"MIGRATE", 0, SETUP_RESULT_OK, true},      {L"CLAIM", 0, SETUP_RESULT_OK, true},
        {L"12", 1, SETUP_RESULT_OK, true},           {L"", 0, SETUP_RESULT_OK, true},
        {nullptr, 0, SETUP_RESULT_OK, true},         {L"MIGRATE", 0, SETUP_RESULT_FAILED, true},
        {L"CH-77", 0, SETUP_RESULT_NONE, true},      {L"CH-77", 0, SETUP_RESULT_OK, false},
        {L"31", 0, SETUP_RESULT_INTERRUPTED, false},
    };
    for (const auto& row : rows) {
        // The trace names the stored id, the flag and the result, since the rows have no name
        // field.
        SCOPED_TRACE(testing::Message() << (row.storedId ? row.storedId : L"(none)") << " "
                                        << row.claimExisting << " result " << row.result);
        SetupConfig config(programPath());
        ASSERT_TRUE(config.SetId(L"MIGRATE"));
        storeNumber(L"NeedUpgrade", 1);
        if (row.storedId) storeText(L"id", row.storedId);
        if (row.claimExisting) storeNumber(L"ClaimExistingChannel", row.claimExisting);
        ScriptedView v;
        DlgFinal final(&config);
        final.Create(v);
        final.ShowResult(row.result);
        EXPECT_EQ(storedValue(L"NeedUpgrade").has_value(), row.kept);
        // Deleting the service key and its subkeys after each row gives the next row an empty
        // record.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kServiceKeyPath);
    }
}

TEST_F(PagesTest, StatusLogShowsTheServicesBytesAsLatin1) {
    SetupConfig config(programPath());
    ScriptedView v;
    DlgFinal final(&config);
    final.Create(v);
    // The service's bytes are read as Latin-1, so the byte 0xE9 becomes U+00E9, and the CR LF
    // passes through unchanged.
    final.ShowStatusLog("Claiming resources for [D\xe9sk]\r\n");
    EXPECT_EQ(v.page(IDD_DLG_FINAL).edit(IDC_STATUS_LOG).GetText(),
              L"Claiming resources for [D\u00e9sk]\r\n");
}

}  // namespace
