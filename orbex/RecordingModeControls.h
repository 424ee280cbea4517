// The recording-mode radios of a channel page and the two lists they govern (maximum call
// duration, inactivity time-out): which radio stands for which detect type, the lists' enabled
// state per mode, and reading the three values back into the record. Held by the new-channel
// and reclaim pages, each with its own control identifiers.
#pragma once

#include <cstdint>

#include "PageWindow.h"
#include "SetupConfig.h"

namespace corvisan {

// The record's DetectType values.
enum DetectTypeValue : std::int32_t {
    DETECT_ON = 3,
    DETECT_OFF = 4,
    DETECT_SCRIPT = 10,
    DETECT_SCREEN_ACTIVITY = 11,
};

class RecordingModeControls {
public:
    struct Ids {
        int off, on, script, screenActivity, duration, timeout;
    };
    explicit RecordingModeControls(const Ids& ids) : m_ids(ids) {}

    // The detect type a radio stands for; 0 for a control that is none of the four radios.
    std::int32_t DetectTypeOf(int controlId) const;
    // Checks the radio of `detectType` (Off for any value but On, Script and Screen Activity)
    // and clears the other three; enables the lists as the mode asks.
    void Check(PageWindow& page, std::int32_t detectType) const;
    // DetectType from the radios (tested On, Off, Screen Activity, Script: the last checked one
    // wins, none keeps the record's), MaxCallDuration and InactivityTimeout from the selected
    // items (CB_ERR when none is selected).
    void Collect(PageWindow& page, SetupConfig& record) const;

private:
    const Ids m_ids;
};

}  // namespace corvisan
