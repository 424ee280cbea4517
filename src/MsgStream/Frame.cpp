#include "MsgStream/Frame.h"

#include "platform/win32.h"

namespace {
// Seconds from 1601-01-01 (the FILETIME epoch) to 1989-01-01, the recorder's epoch.
constexpr std::uint64_t kFileTimeTo1989Seconds = 11644473600ULL + 599616000ULL;

Frame::Time nowSince1989() {
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    const std::uint64_t ticks = (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
    const std::uint64_t ms = ticks / 10000;
    Frame::Time t;
    t.seconds = static_cast<std::uint32_t>(ms / 1000 - kFileTimeTo1989Seconds);
    t.millis = static_cast<std::uint16_t>(ms % 1000);
    return t;
}
}  // namespace

Frame::Frame() : m_time(nowSince1989()) {}
