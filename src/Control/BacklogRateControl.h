// Keeps the unsent screen data near MaxBlocksInMemory and the stream within BandwidthLimit: every
// 10 s it drops new frames above the limit (ending the call in mode "On") and stretches the frame
// pacing above half of it; below half, and on every pass while recording, it sets the frame delay
// from the measured rates and steps the helper's JPEG quality. The runtime controller owns it
// (through BacklogControl) and runs it on the service thread only.
#pragma once

#include <cstdint>

#include "Control/BacklogControl.h"

class BacklogHost;
class ConfigurationFile;
class RateWindowCounter;

class BacklogRateControl : public BacklogControl {
public:
    // The JPEG-quality pseudo-encodings the bandwidth control steps through (levels 1, 3, 5, 7),
    // at this place of the encoding list.
    static constexpr std::int32_t kQualityLowest = -31;
    static constexpr std::int32_t kQualityHighest = -25;
    static constexpr std::int32_t kQualityStep = 2;
    static constexpr std::size_t kQualityIndex = 2;
    // The measured rate must stay on one side of the limit this long before the quality moves.
    static constexpr std::uint64_t kQualityStepMs = 2000;
    // A bandwidth limit below this counts as this (kilobytes per second).
    static constexpr std::int32_t kMinimumBandwidth = 10;
    // The frame delay set from the measured rates stays within these bounds; doubling a delay
    // stops once it has reached kDoublingLimitMs.
    static constexpr std::int32_t kShortestFrameDelayMs = 1;
    static constexpr std::int32_t kDoublingLimitMs = 30000;
    static constexpr std::int32_t kLongestFrameDelayMs = 2 * kDoublingLimitMs;

    BacklogRateControl(ConfigurationFile& configuration, BacklogHost& host,
                       RateWindowCounter& rates);

    // BacklogControl: the loop's view.
    std::int32_t dataBlocksPending() override;
    void backlogControl(std::int32_t backlog, FramePacing& pacing) override;
    void adjustToBandwidth(FramePacing& pacing) override;
    bool throttled() const override { return m_backlogThrottled; }
    std::int64_t msUntilBandwidthStep() const override;

    void adjustFrameRateToBandwidth(FramePacing& pacing);
    void adjustQualityToBandwidth();

    bool droppingFrames() const { return m_droppingFrames; }
    bool overBandwidth() const { return m_overBandwidth; }

private:
    // MaxBlocksInMemory within the signed range of the comparisons.
    std::int32_t blockLimit() const;
    std::int32_t bandwidthLimit() const;
    std::int32_t plainFrameDelayMs() const;
    bool isDetectOn() const;
    void enterDropping();
    void leaveDropping(FramePacing& pacing);
    void stretchDelays(std::int32_t backlog, std::int32_t limit, FramePacing& pacing);
    static void countDelays(const FramePacing& pacing);

    ConfigurationFile& m_configuration;
    BacklogHost& m_host;
    RateWindowCounter& m_rates;
    bool m_droppingFrames = false;
    bool m_backlogThrottled = false;
    bool m_overBandwidth = false;
    std::uint64_t m_qualityStepTick = 0;
};
