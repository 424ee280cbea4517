// The idle time of the X session the helper serves: how long since the user's last input, from
// the X server's screen-saver extension. Owned by the helper's main; one display connection for
// the helper's run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class IdleClock {
public:
    explicit IdleClock(const std::string& display);
    ~IdleClock();
    IdleClock(const IdleClock&) = delete;
    IdleClock& operator=(const IdleClock&) = delete;

    // Whole seconds without input; none when the display or its extension cannot tell.
    std::optional<std::uint32_t> seconds();

private:
    void* m_display = nullptr;  // the Xlib Display
    void* m_info = nullptr;     // the extension's reply record, kept for every query
};
