/*
 * Checks a detect type granted by the recorder against the four storable modes, then stores it
 * with the call limits and the time-source flag. A bad mode is the only value it refuses.
 */
#include "Control/ChannelConfiguration.h"

#include "logging/FileLog.h"

namespace {

// The refusal's error report carries this tag wherever the statement stands.
constexpr const char* kInvalidDetectTypeTag = "ChannelConfiguration[41]";

}  // namespace

bool ChannelConfiguration::isValidDetectType(std::uint32_t detectType) {
    return detectType == kDetectOn || detectType == kDetectOff || detectType == kDetectScript ||
           detectType == kDetectScreenActivity;
}

void ChannelConfiguration::set(std::uint32_t detectType, std::uint32_t maxCallDuration,
                               std::uint32_t inactivityTimeout, std::uint32_t useRecorderTime) {
    // An unknown mode leaves the previous m_detectType in place, and the limits and flag below are
    // stored regardless.
    if (isValidDetectType(detectType))
        m_detectType = detectType;
    else
        LOG_ERROR_TAGGED(kInvalidDetectTypeTag, "Refusing to save invalid detect type %u",
                         static_cast<unsigned>(detectType));
    m_maxCallDuration = maxCallDuration;
    m_inactivityTimeout = inactivityTimeout;
    // Any nonzero value, such as 2, counts as true.
    m_useRecorderTime = useRecorderTime != 0;
}
