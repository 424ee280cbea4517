// Measures the screen stream while the service records: bytes per millisecond from the helper,
// frames per second into calls, bytes per frame, and the share of the requested frame rate lost to
// throttling. Samples of one second are kept for a window of 60 s. Owned by the runtime controller
// and used on the service thread only, so it has no lock.
#pragma once

#include <cstdint>
#include <deque>

class RateWindowCounter {
public:
    static constexpr int kSamplePeriodSeconds = 1;
    static constexpr int kWindowSeconds = 60;
    static constexpr std::size_t kMaxSamples = kWindowSeconds / kSamplePeriodSeconds;
    // recentAverage() covers at most this many of the newest byte rates.
    static constexpr std::size_t kRecentSamples = 15;

    // Intake from the RFB socket, the call and the main loop.
    void addBytes(std::uint32_t bytes);
    void addFrame();
    void addUpdateRequest();

    // Closes the current sample once more than one sample period has passed.
    void update();
    // Milliseconds until update() closes the current sample; -1 before the first sample.
    std::int64_t msUntilSampleEnds() const;
    // Appends value (dropping the oldest entry of a full queue) and returns the mean of the queue.
    static double pushAndAverage(std::deque<double>& queue, double value);
    // Mean of at most the 15 newest byte rates; 0.0 without any.
    double recentAverage() const;
    // Bytes per frame over the window, in kilobytes of 1000 bytes; 0.0 when no frame was counted.
    double ratioOfTotals() const;

    // Start of recording: the per-recording fields start over; samples and histories stay.
    void reset();
    // The stream exceeded the bandwidth limit: throttling starts now unless it already has.
    void pause();
    void resume();
    // Percentage of the frames expected at framesPerSecond since the reset that were not requested,
    // once throttling has begun; 0.0 before, and while less than one frame is expected.
    double percentThrottled(std::uint16_t framesPerSecond) const;

    double byteRateAverage() const { return m_byteRateAverage; }
    double frameRateAverage() const { return m_frameRateAverage; }
    const std::deque<double>& byteRates() const { return m_byteRates; }
    const std::deque<double>& frameRates() const { return m_frameRates; }
    const std::deque<std::uint32_t>& byteCounts() const { return m_byteCounts; }
    const std::deque<std::int32_t>& frameCounts() const { return m_frameCounts; }
    std::uint32_t bytesThisSample() const { return m_bytesThisSample; }
    std::int32_t framesThisSample() const { return m_framesThisSample; }
    std::uint32_t bytesSinceStart() const { return m_bytesSinceStart; }
    std::uint32_t updateRequests() const { return m_updateRequests; }
    std::uint64_t recordingStart() const { return m_recordingStart; }
    std::uint64_t throttleStart() const { return m_throttleStart; }
    std::uint32_t throttledMs() const { return m_throttledMs; }

private:
    std::uint32_t m_bytesThisSample = 0;
    std::uint64_t m_sampleStart = 0;  // 0: no sample begun yet
    std::int32_t m_framesThisSample = 0;
    double m_byteRateAverage = 0.0;
    std::deque<double> m_byteRates;   // bytes per millisecond, oldest first
    std::deque<double> m_frameRates;  // frames per second, oldest first
    double m_frameRateAverage = 0.0;
    std::uint64_t m_recordingStart = 0;
    std::uint32_t m_updateRequests = 0;
    std::uint64_t m_throttleStart = 0;  // 0: not throttled since the reset
    std::uint32_t m_throttledMs = 0;
    std::uint32_t m_bytesSinceStart = 0;
    std::deque<std::uint32_t> m_byteCounts;  // samples that had bytes only
    std::deque<std::int32_t> m_frameCounts;  // frames of the same samples
};
