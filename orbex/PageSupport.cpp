#include "PageSupport.h"

#include <array>
#include <cstdint>

#include "DlgFinal.h"
#include "WizardGlobals.h"
#include "platform/win32.h"

namespace corvisan {
namespace {

struct ListItem {
    const wchar_t* text;
    std::int32_t data;
};

constexpr std::array<ListItem, 6> kTimeouts = {
    {{L"10", 10}, {L"30", 30}, {L"60", 60}, {L"90", 90}, {L"120", 120}, {L"180", 180}}};
constexpr std::array<ListItem, 6> kDurations = {
    {{L"1", 60}, {L"2", 120}, {L"5", 300}, {L"15", 900}, {L"30", 1800}, {L"60", 3600}}};
constexpr ListItem kDurationOff = {L"Off", 43200};
constexpr int kDefaultTimeoutIndex = 2;

// Adds the items and selects the one whose data is `value`, else the item at `fallback`.
template <std::size_t N>
void fill(ComboBoxControl& list, const std::array<ListItem, N>& items, std::int32_t value,
          int fallback) {
    int selected = fallback;
    for (const ListItem& item : items) {
        const int index = list.AddString(item.text);
        list.SetItemData(index, item.data);
        if (item.data == value) selected = index;
    }
    list.SetCurSel(selected);
}

}  // namespace

void FillInactivityTimeoutCombo(ComboBoxControl& list, const SetupConfig& record) {
    if (list.GetCount() > 0) return;
    fill(list, kTimeouts, record.InactivityTimeout, kDefaultTimeoutIndex);
}

void FillMaxCallDurationCombo(ComboBoxControl& list, const SetupConfig& record, bool offOnly) {
    list.ResetContent();
    if (offOnly) {
        const int index = list.AddString(kDurationOff.text);
        list.SetItemData(index, kDurationOff.data);
        list.SetCurSel(index);
        return;
    }
    fill(list, kDurations, record.MaxCallDuration, 0);
}

void SetBoldFont(WizardControl& window, WizardFont& font) {
    font = WizardFont{18, 700};
    window.SetFont(font);
}

void ReloadConfig(SetupConfig& record) {
    record.Load();
    if (record.GetHost().empty()) record.ImportLegacyConfig();
}

bool ReadEditText(const EditControl& edit, std::wstring& text, std::size_t limit) {
    const std::wstring whole = edit.GetText();
    text = whole.substr(0, whole.find_first_of(L"\r\n"));
    return text.size() <= limit;
}

bool ReadIpAddress(const IpAddressControl& field, std::wstring& host) {
    std::array<std::uint8_t, 4> fields{};
    if (field.GetAddress(fields) == IpAddressControl::kOutOfRange) return false;
    if (fields == std::array<std::uint8_t, 4>{}) return false;
    host.clear();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) host += L'.';
        host += std::to_wstring(fields[i]);
    }
    return true;
}

void ApplySetup(SetupConfig& record, SetupRunner& runner, DlgFinal& statusPage) {
    record.Save();
    runner.AppendLog("Applying Changes...");
    // A run whose pipe cannot be served has failed already (the runner shows it): the service
    // is not started to report to whoever else holds the pipe.
    if (!runner.StartPipeServer()) return;
    // Until the service has been started the run is under way: Close alone leads away, also
    // while a stopping service is waited for.
    g_backButton.Enable(false);
    runner.StartOrRestartService([&runner, &statusPage](bool started) {
        if (started) {
            runner.AppendLog("Attempting to connect...");
            return;
        }
        // Nothing will report on this run.
        runner.CancelRun();
        statusPage.SetHeadline(L"Failed to start the service.");
        g_backButton.Enable(true);
        // A setup whose service never started has failed: Close ends with exit code 1.
        g_setupFailed = true;
    });
}

}  // namespace corvisan
