/*
 * Collects intake into an open one-second sample, which update() closes and turns into rates. The
 * rate queues and the count queues each keep at most 60 entries, dropping the oldest first. reset,
 * pause and resume track a recording and its throttled time apart from the samples.
 * percentThrottled compares update requests with the frames the rate allows since that reset.
 */
#include "Control/RateWindowCounter.h"

#include <cmath>
#include <numeric>

#include "platform/win32.h"

void RateWindowCounter::addBytes(std::uint32_t bytes) {
    m_bytesThisSample += bytes;
    m_bytesSinceStart += bytes;
}

void RateWindowCounter::addFrame() { ++m_framesThisSample; }

void RateWindowCounter::addUpdateRequest() { ++m_updateRequests; }

void RateWindowCounter::update() {
    const std::uint64_t now = GetTickCount64();
    // The first call only starts the first sample.
    if (m_sampleStart == 0) m_sampleStart = now;
    const std::uint64_t elapsed = now - m_sampleStart;
    if (elapsed <= std::uint64_t{kSamplePeriodSeconds} * 1000) return;

    // Over the real elapsed time, which exceeds the period when the caller runs late.
    const double byteRate = static_cast<double>(m_bytesThisSample) / static_cast<double>(elapsed);
    const double frameRate =
        static_cast<double>(m_framesThisSample) / static_cast<double>(elapsed) * 1000.0;
    m_byteRateAverage = pushAndAverage(m_byteRates, byteRate);
    m_frameRateAverage = pushAndAverage(m_frameRates, frameRate);

    // An empty sample still lowers the rate averages but stays out of the count queues, so
    // ratioOfTotals averages only over samples that carried bytes.
    if (m_bytesThisSample > 0) {
        if (m_byteCounts.size() >= kMaxSamples) {
            m_byteCounts.pop_front();
            m_frameCounts.pop_front();
        }
        m_byteCounts.push_back(m_bytesThisSample);
        m_frameCounts.push_back(m_framesThisSample);
    }
    // The next sample starts now rather than at the old due time, so a late call does not shorten
    // it.
    m_sampleStart = now;
    m_bytesThisSample = 0;
    m_framesThisSample = 0;
}

std::int64_t RateWindowCounter::msUntilSampleEnds() const {
    if (m_sampleStart == 0) return -1;
    // One millisecond past the period, because update() closes a sample only once elapsed exceeds
    // 1000 ms.
    const std::uint64_t due = m_sampleStart + std::uint64_t{kSamplePeriodSeconds} * 1000 + 1;
    const std::uint64_t now = GetTickCount64();
    return due > now ? static_cast<std::int64_t>(due - now) : 0;
}

double RateWindowCounter::pushAndAverage(std::deque<double>& queue, double value) {
    if (queue.size() >= kMaxSamples) queue.pop_front();
    queue.push_back(value);
    return std::accumulate(queue.begin(), queue.end(), 0.0) / static_cast<double>(queue.size());
}

double RateWindowCounter::recentAverage() const {
    if (m_byteRates.empty()) return 0.0;
    const std::size_t count = std::min(m_byteRates.size(), kRecentSamples);
    return std::accumulate(m_byteRates.end() - static_cast<std::ptrdiff_t>(count),
                           m_byteRates.end(), 0.0) /
           static_cast<double>(count);
}

double RateWindowCounter::ratioOfTotals() const {
    const std::uint32_t bytes = std::accumulate(m_byteCounts.begin(), m_byteCounts.end(), 0u);
    const std::uint32_t frames = std::accumulate(
        m_frameCounts.begin(), m_frameCounts.end(), 0u,
        [](std::uint32_t sum, std::int32_t n) { return sum + static_cast<std::uint32_t>(n); });
    if (frames == 0) return 0.0;
    // Example: 300000 bytes over 60 frames give 5 kilobytes per frame.
    return static_cast<double>(bytes) / static_cast<double>(frames) / 1000.0;
}

void RateWindowCounter::reset() {
    m_recordingStart = GetTickCount64();
    m_updateRequests = 0;
    m_throttleStart = 0;
    m_throttledMs = 0;
    m_bytesSinceStart = 0;
}

void RateWindowCounter::pause() {
    if (m_throttleStart == 0) m_throttleStart = GetTickCount64();
}

void RateWindowCounter::resume() {
    if (m_throttleStart == 0) return;
    // Each closed pause adds its length, and clearing the start lets the next pause begin a new
    // span.
    m_throttledMs += static_cast<std::uint32_t>(GetTickCount64() - m_throttleStart);
    m_throttleStart = 0;
}

double RateWindowCounter::percentThrottled(std::uint16_t framesPerSecond) const {
    // resume() sets m_throttleStart back to 0, so this answers 0.0 between pauses as well as
    // before the first one.
    if (m_throttleStart == 0) return 0.0;
    const double elapsed = static_cast<double>(GetTickCount64() - m_recordingStart) / 1000.0;
    if (elapsed <= 0.0) return 0.0;
    // Whole frames: a frame the rate allows only in part was not yet due. A frame rate of 0
    // counts as 1, and less than one whole frame expected gives 0, so nothing divides by zero.
    const double expected =
        std::floor(static_cast<double>(framesPerSecond == 0 ? 1 : framesPerSecond) * elapsed);
    if (expected < 1.0) return 0.0;
    // Example: 10 fps over 3.5 s expects floor(35) = 35 frames; 28 requests give 100 - 80 = 20
    // percent.
    return 100.0 - 100.0 * static_cast<double>(m_updateRequests) / expected;
}
