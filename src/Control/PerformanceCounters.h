// The process-wide table of named 32-bit counters in which every component of the service records
// states, event counts, levels and times. Nothing steers by it: the runtime controller dumps it to
// the log and the recorder connection sends it to the recorder. Every operation holds the table's
// own mutex, a leaf lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class PerformanceCounters {
public:
    // Looked up by any string form, so that naming a counter by a literal makes no string.
    using Table = std::map<std::string, std::int32_t, std::less<>>;

    // Elements of formatTable() stay below this length unless one line alone is longer.
    static constexpr std::size_t kTableElementLimit = 900;

    // The process-wide table, built on first use and kept until the process ends.
    static PerformanceCounters& instance();

    PerformanceCounters() = default;
    PerformanceCounters(const PerformanceCounters&) = delete;
    PerformanceCounters& operator=(const PerformanceCounters&) = delete;

    // A counter comes into being at 0 the first time it is named. Both return the old value;
    // add wraps around on overflow.
    std::int32_t add(std::int32_t delta, std::string_view name);
    std::int32_t set(std::int32_t value, std::string_view name);
    // Value of a counter that exists; naming a missing one is the caller's error (0 in release).
    std::int32_t get(std::string_view name) const;
    // counter[name] += 1, then counter[peakName] := max(counter[peakName], counter[name]).
    // Returns the new value of counter[name].
    std::int32_t incrementWithPeak(std::string_view name, std::string_view peakName);

    // The log form: a first element starting with a line feed, then one line per counter (name
    // right-aligned, two blanks, eight lower-case hex digits), packed into elements below 900.
    std::vector<std::string> formatTable() const;
    // One "name:value" per counter, value in decimal, for the recorder.
    std::vector<std::string> formatPairs() const;
    // A copy of the whole table, taken under its lock.
    Table snapshot() const;

private:
    // The counter of that name, made at 0 when it is new. Under the lock.
    std::int32_t& counter(std::string_view name);

    mutable std::mutex m_mutex;
    Table m_counters;
};

// Current UTC time in whole seconds since 1 January 1970, from the system time.
std::uint64_t secondsSince1970();
