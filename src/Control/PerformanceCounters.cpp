/*
 * Keeps one map from name to value behind a mutex. Each public call takes the lock once and goes
 * through counter(), which makes a missing name at 0, so add, set and the peak update need no
 * separate creation step. snapshot and the two format calls copy or print the whole map under that
 * same lock.
 */
#include "Control/PerformanceCounters.h"

#include <algorithm>
#include <cassert>
#include <cstdio>

#include "platform/win32.h"

namespace {

// Two's-complement addition without signed overflow.
std::int32_t wrappingAdd(std::int32_t a, std::int32_t b) {
    // The sum is taken in unsigned arithmetic and converted back, so 0x7fffffff + 1 gives
    // -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace

PerformanceCounters& PerformanceCounters::instance() {
    // Never destroyed: the destructors of other process-wide objects still count at exit.
    static PerformanceCounters* const table = new PerformanceCounters;
    return *table;
}

std::int32_t& PerformanceCounters::counter(std::string_view name) {
    // The transparent comparator lets a string_view search the map directly; a string is built
    // only for a new name.
    const auto it = m_counters.find(name);
    if (it != m_counters.end()) return it->second;
    return m_counters.emplace(std::string(name), 0).first->second;
}

std::int32_t PerformanceCounters::add(std::int32_t delta, std::string_view name) {
    std::lock_guard guard(m_mutex);
    std::int32_t& value = counter(name);
    const std::int32_t old = value;
    value = wrappingAdd(value, delta);
    return old;
}

std::int32_t PerformanceCounters::set(std::int32_t value, std::string_view name) {
    std::lock_guard guard(m_mutex);
    std::int32_t& stored = counter(name);
    const std::int32_t old = stored;
    stored = value;
    return old;
}

std::int32_t PerformanceCounters::get(std::string_view name) const {
    std::lock_guard guard(m_mutex);
    const auto it = m_counters.find(name);
    // Debug builds stop on a missing name; release builds answer 0 and leave the table unchanged.
    assert(m_counters.find(name) != m_counters.end());
    return it == m_counters.end() ? 0 : it->second;
}

std::int32_t PerformanceCounters::incrementWithPeak(std::string_view name,
                                                    std::string_view peakName) {
    std::lock_guard guard(m_mutex);
    std::int32_t& stored = counter(name);
    stored = wrappingAdd(stored, 1);
    const std::int32_t value = stored;
    std::int32_t& peak = counter(peakName);
    // Both counters change under one lock, so no reader sees the new value above its peak. Later
    // decrements through add leave the peak where it was.
    peak = std::max(peak, value);
    return value;
}

std::vector<std::string> PerformanceCounters::formatTable() const {
    std::lock_guard guard(m_mutex);
    std::size_t width = 0;
    for (const auto& [name, value] : m_counters) width = std::max(width, name.size());
    std::vector<std::string> elements{"\n"};
    for (const auto& [name, value] : m_counters) {
        char hex[16];
        // Negative values print as their two's-complement bits: -1 gives ffffffff.
        std::snprintf(hex, sizeof hex, "%08x",
                      static_cast<unsigned>(static_cast<std::uint32_t>(value)));
        std::string line(width - name.size(), ' ');
        line += name;
        line += "  ";
        line += hex;
        line += '\n';
        // With 880 characters already in the element, a 30-character line makes 910, which is not
        // below 900, so it opens a new element.
        if (elements.back().size() + line.size() < kTableElementLimit)
            elements.back() += line;
        else
            elements.push_back(std::move(line));
    }
    return elements;
}

PerformanceCounters::Table PerformanceCounters::snapshot() const {
    std::lock_guard guard(m_mutex);
    return m_counters;
}

std::vector<std::string> PerformanceCounters::formatPairs() const {
    std::lock_guard guard(m_mutex);
    std::vector<std::string> pairs;
    pairs.reserve(m_counters.size());
    for (const auto& [name, value] : m_counters)
        pairs.push_back(name + ":" + std::to_string(value));
    return pairs;
}

std::uint64_t secondsSince1970() {
    constexpr std::uint64_t kFileTimeAt1970 = 116444736000000000ull;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    // FILETIME counts 100 ns ticks since 1601. Subtracting the tick count at 1970 and dividing by
    // ten million gives whole seconds.
    return (ticks - kFileTimeAt1970) / 10'000'000;
}
