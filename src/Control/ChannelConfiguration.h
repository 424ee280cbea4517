// How the channel records: mode, call limits, backlog limit, time source, mirror-driver switch,
// and the channel identity as loaded. Part of ConfigurationFile, which loads and saves it; the
// members are read and written directly on the service thread.
#pragma once

#include <cstdint>
#include <string>

class ChannelConfiguration {
public:
    // Recording modes ("detect types") that may be stored.
    static constexpr std::uint32_t kDetectOn = 3;
    static constexpr std::uint32_t kDetectOff = 4;
    static constexpr std::uint32_t kDetectScript = 10;
    static constexpr std::uint32_t kDetectScreenActivity = 11;
    // The shortest call limit and inactivity time-out, whoever sets them.
    static constexpr std::uint32_t kMinimumLimitSeconds = 10;

    static bool isValidDetectType(std::uint32_t detectType);

    // What the recorder grants: the detect type is kept unless it is one of the four modes
    // (then logged and reported as an error); the rest is always stored.
    void set(std::uint32_t detectType, std::uint32_t maxCallDuration,
             std::uint32_t inactivityTimeout, std::uint32_t useRecorderTime);

    std::uint32_t m_detectType = kDetectOff;
    std::uint32_t m_inactivityTimeout = 90;      // seconds
    std::uint32_t m_maxCallDuration = 300;       // seconds
    std::uint32_t m_maxBlocksInMemory = 100000;  // data blocks
    bool m_useRecorderTime = true;
    std::string m_id = "aaaa";
    std::string m_host = "127.0.0.1";
    std::string m_username;
    std::string m_password;  // the stored encoded password: never logged
    bool m_mirageSwitcher = false;
};
