/*
 * Maps a channel page's four recording-mode radios to and from the record's DetectType, using the
 * control identifiers given at construction, and reads back the two lists those radios govern.
 * Check sets the radios and the lists' enabled state from a detect type. Collect copies the
 * checked radio and both list selections into the record. DetectTypeOf turns a radio's identifier
 * into the detect type to pass to Check.
 */
#include "RecordingModeControls.h"

#include <utility>

#include "platform/win32.h"

namespace corvisan {
namespace {

// Gives CB_ERR (-1) when nothing is selected, otherwise the selected item's data narrowed to 32
// bits.
std::int32_t selectedData(ComboBoxControl& list) {
    const int index = list.GetCurSel();
    return index == CB_ERR ? CB_ERR : static_cast<std::int32_t>(list.GetItemData(index));
}

}  // namespace

std::int32_t RecordingModeControls::DetectTypeOf(int controlId) const {
    if (controlId == m_ids.off) return DETECT_OFF;
    if (controlId == m_ids.on) return DETECT_ON;
    if (controlId == m_ids.script) return DETECT_SCRIPT;
    if (controlId == m_ids.screenActivity) return DETECT_SCREEN_ACTIVITY;
    return 0;
}

void RecordingModeControls::Check(PageWindow& page, std::int32_t detectType) const {
    // Any value other than these three, 0 included, falls to the Off radio, and both lists are
    // then disabled.
    const bool on = detectType == DETECT_ON;
    const bool script = detectType == DETECT_SCRIPT;
    const bool screenActivity = detectType == DETECT_SCREEN_ACTIVITY;
    page.Button(m_ids.off).SetCheck(!on && !script && !screenActivity);
    page.Button(m_ids.on).SetCheck(on);
    page.Button(m_ids.script).SetCheck(script);
    page.Button(m_ids.screenActivity).SetCheck(screenActivity);
    page.ComboBox(m_ids.duration).Enable(on || script || screenActivity);
    page.ComboBox(m_ids.timeout).Enable(screenActivity);
}

// Both lists are read whether or not they are enabled, so a disabled list's selection still
// reaches the record.
void RecordingModeControls::Collect(PageWindow& page, SetupConfig& record) const {
    const std::pair<int, std::int32_t> order[] = {{m_ids.on, DETECT_ON},
                                                  {m_ids.off, DETECT_OFF},
                                                  {m_ids.screenActivity, DETECT_SCREEN_ACTIVITY},
                                                  {m_ids.script, DETECT_SCRIPT}};
    for (const auto& [radio, detectType] : order) {
        if (page.Button(radio).GetCheck()) record.DetectType = detectType;
    }
    record.MaxCallDuration = selectedData(page.ComboBox(m_ids.duration));
    record.InactivityTimeout = selectedData(page.ComboBox(m_ids.timeout));
}

}  // namespace corvisan
