// A fixed-size rolling window of samples with a running sum: pushing overwrites the oldest slot,
// and the average is taken over every slot, filled yet or not. A plain value, owned by whoever
// keeps the statistics (the runtime state's Stats).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

template <typename Sample>
class RollingRing {
public:
    // Sums of 32-bit samples are kept in 64 bits: 2^32 slots of the largest sample would be
    // needed to overflow, so the running sum is always exact.
    using Sum = std::conditional_t<std::is_integral_v<Sample>, std::int64_t, double>;

    explicit RollingRing(std::size_t capacity) : m_slots(capacity == 0 ? 1 : capacity, Sample{}) {}

    void push(Sample value) {
        m_index = (m_index + 1) % m_slots.size();
        m_sum = m_sum - static_cast<Sum>(m_slots[m_index]) + static_cast<Sum>(value);
        m_slots[m_index] = value;
    }

    double average() const {
        return static_cast<double>(m_sum) / static_cast<double>(m_slots.size());
    }

    std::size_t capacity() const { return m_slots.size(); }
    Sum sum() const { return m_sum; }
    // The newest sample (0 before the first push).
    Sample newest() const { return m_slots[m_index]; }

private:
    std::vector<Sample> m_slots;
    std::size_t m_index = 0;
    Sum m_sum{};
};
