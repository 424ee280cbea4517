/*
 * Static descriptions of the wizard's view: the main dialog's texts, the ordered control list of
 * each page keyed by its dialog resource id, and the list of page ids. Each table is built once on
 * first use and returned by reference. The view reads these to lay out the controls that the pages
 * later find by their control ids.
 */
#include "DialogResources.h"

#include <map>
#include <stdexcept>

#include "Resource.h"

namespace corvisan {
namespace {

using K = ControlKind;

// Shared by the credentials groups of the new-connection, existing-connection and migrate pages.
constexpr const wchar_t* kCredentialsNote =
    L"The recorder may be configured to require credentials. Please enter them here if required.";

// Each page lists its controls in their order on the page. Each GroupBoxBegin is closed by a
// GroupBoxEnd with null text, and the controls between the two are inside that group. A fourth
// text, where given, is a combo box's unit, minutes or seconds.
const std::map<int, std::vector<ControlResource>>& pages() {
    // A function-local static, so the map is built on the first call and shared by every later
    // one.
    static const std::map<int, std::vector<ControlResource>> table = {
        {IDD_DLG_INTRO,
         {
             {K::Static, IDC_INTRO_TEXT, L""},
             {K::GroupBoxBegin, IDC_STATIC, L"Configuration options"},
             {K::Radio, IDC_RADIO_CLAIM_NEW, L"Claim New Recorder Channel"},
             {K::Radio, IDC_RADIO_RECLAIM, L"Reclaim Existing Recorder Channel"},
             {K::Radio, IDC_RADIO_DELETE, L"Delete Configuration"},
             {K::Radio, IDC_RADIO_MIGRATE, L"Migrate Legacy Configuration"},
             {K::GroupBoxEnd, IDC_STATIC, nullptr},
         }},
        {IDD_DLG_NEW_CONNECTION,
         {
             {K::IpAddress, IDC_RECORDER_IP, L"Recorder IP"},
             {K::Edit, IDC_CHANNEL_NAME, L"Channel Name"},
             {K::GroupBoxBegin, IDC_STATIC, L"Recording Mode"},
             {K::Radio, IDC_MODE_OFF, L"Off"},
             {K::Radio, IDC_MODE_ON, L"On"},
             {K::Radio, IDC_MODE_SCRIPT, L"Script"},
             {K::Radio, IDC_MODE_SCREEN_ACTIVITY, L"Screen Activity"},
             {K::ComboBox, IDC_MAX_CALL_DURATION, L"Maximum Call Duration", L"minutes"},
             {K::ComboBox, IDC_INACTIVITY_TIMEOUT, L"Screen Activity Timeout", L"seconds"},
             {K::GroupBoxEnd, IDC_STATIC, nullptr},
             {K::GroupBoxBegin, IDC_STATIC, L"Credentials"},
             {K::Static, IDC_STATIC, kCredentialsNote},
             {K::Edit, IDC_USERNAME, L"Username"},
             {K::PasswordEdit, IDC_PASSWORD, L"Password"},
             {K::GroupBoxEnd, IDC_STATIC, nullptr},
         }},
        {IDD_DLG_EXISTING_CONN,
         {
             {K::Static, IDC_STATIC, L"Select a System Channel ID to reclaim:"},
             {K::ComboBox, IDC_RECLAIM_CHANNEL_ID, L"Recorder System Channel ID"},
             {K::IpAddress, IDC_RECLAIM_RECORDER_IP, L"Recorder IP Address"},
             {K::Radio, IDC_RECLAIM_MODE_OFF, L"Off", nullptr, false},
             {K::Radio, IDC_RECLAIM_MODE_ON, L"On", nullptr, false},
             {K::Radio, IDC_RECLAIM_MODE_SCRIPT, L"Script", nullptr, false},
             {K::Radio, IDC_RECLAIM_MODE_SCREEN_ACTIVITY, L"Screen Activity", nullptr, false},
             {K::ComboBox, IDC_RECLAIM_MAX_CALL_DURATION, L"Maximum Call Duration", L"minutes",
              false},
             {K::ComboBox, IDC_RECLAIM_INACTIVITY_TIMEOUT, L"Inactivity Timeout", L"minutes",
              false},
             {K::GroupBoxBegin, IDC_STATIC, L"Credentials"},
             {K::Static, IDC_STATIC, kCredentialsNote},
             {K::Edit, IDC_RECLAIM_USERNAME, L"Username"},
             {K::PasswordEdit, IDC_RECLAIM_PASSWORD, L"Password"},
             {K::GroupBoxEnd, IDC_STATIC, nullptr},
         }},
        {IDD_DLG_MIGRATE_CONF,
         {
             {K::Static, IDC_MIGRATE_QUESTION, L""},
             {K::IpAddress, IDC_MIGRATE_RECORDER_IP, L"Recorder IP Address"},
             {K::GroupBoxBegin, IDC_STATIC, L"Credentials"},
             {K::Static, IDC_STATIC, kCredentialsNote},
             {K::Edit, IDC_MIGRATE_USERNAME, L"Username"},
             {K::PasswordEdit, IDC_MIGRATE_PASSWORD, L"Password"},
             {K::GroupBoxEnd, IDC_STATIC, nullptr},
         }},
        {IDD_DLG_DELETE_CONFIG,
         {
             {K::Static, IDC_DELETE_QUESTION, L""},
         }},
        {IDD_DLG_FINAL,
         {
             {K::Static, IDC_STATUS_HEADLINE, kWaitingHeadline},
             {K::GroupBoxBegin, IDC_STATIC, L"Status"},
             {K::StatusLog, IDC_STATUS_LOG, L""},
             {K::GroupBoxEnd, IDC_STATIC, nullptr},
         }},
    };
    return table;
}

}  // namespace

const MainDialogResource& MainDialog() {
    // The caption, the first title line, then the Back, Next and Close captions, given in
    // MainDialogResource's member order.
    static const MainDialogResource dialog{L"Corvisan Pixel Herald Setup Wizard",
                                           L"Select Configuration option", L"Back", L"Next",
                                           L"Close"};
    return dialog;
}

// Uses at, so an id without a table entry throws std::out_of_range rather than adding an empty
// page.
const std::vector<ControlResource>& PageControls(int resourceId) { return pages().at(resourceId); }

const std::vector<int>& PageResourceIds() {
    // The six page ids, in the same order as the pages array that Cph_configDlg::OnInitDialog
    // creates.
    static const std::vector<int> ids = {IDD_DLG_NEW_CONNECTION, IDD_DLG_EXISTING_CONN,
                                         IDD_DLG_INTRO,          IDD_DLG_FINAL,
                                         IDD_DLG_DELETE_CONFIG,  IDD_DLG_MIGRATE_CONF};
    return ids;
}

}  // namespace corvisan
