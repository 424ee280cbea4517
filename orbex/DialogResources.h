// The wizard's dialog resources as data: the main dialog's texts and, for every page, its
// controls in reading order with their texts, labels and units. The views build their windows
// from it, so the logic, the Qt view and the tests see one set of controls and texts.
#pragma once

#include <vector>

namespace corvisan {

enum class ControlKind {
    Static,         // a line of text; one with an identifier is set by the logic
    GroupBoxBegin,  // a framed group holding the controls up to its GroupBoxEnd
    GroupBoxEnd,
    Radio,
    Edit,          // text: its label
    PasswordEdit,  // text: its label; shows no typed character
    ComboBox,      // text: its label; unit: the word after it
    IpAddress,     // text: its label
    StatusLog,     // multi-line, read-only, scrolls
};

struct ControlResource {
    ControlKind kind;
    int id;
    const wchar_t* text;
    const wchar_t* unit = nullptr;
    // Hidden controls exist and hold values, but nothing shows them.
    bool visible = true;
};

struct MainDialogResource {
    const wchar_t* caption;
    const wchar_t* title;
    const wchar_t* back;
    const wchar_t* next;
    const wchar_t* close;
};

// The status page's headline while a run goes on.
inline constexpr const wchar_t* kWaitingHeadline = L"Please wait until the setup completes...";

const MainDialogResource& MainDialog();
// The controls of the page with dialog resource `resourceId`; std::out_of_range for another id.
const std::vector<ControlResource>& PageControls(int resourceId);
// The page resources in the order the main dialog creates them.
const std::vector<int>& PageResourceIds();

}  // namespace corvisan
