// Fakes of the runtime controller as the recording-mode logic and the backlog control see it, and
// a fixture base that gives each case its own platform root, log file and settings.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../platform/TempPlatformRoot.h"
#include "Control/BacklogHost.h"
#include "Control/ConfigurationFile.h"
#include "Control/RecordingHost.h"
#include "Control/SessionEvent.h"
#include "logging/FileLog.h"

// Records the session events posted; any thread.
class EventRecorder {
public:
    // The event's third field is always 0 here, and take() drops it.
    void post(std::uint16_t code, const std::string& text) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(SessionEvent{code, text, 0});
    }
    // Returns the events in posting order and empties the list, so each call sees only what was
    // posted since the previous call.
    std::vector<std::pair<std::uint16_t, std::string>> take() {
        std::lock_guard lock(m_mutex);
        std::vector<std::pair<std::uint16_t, std::string>> out;
        for (const SessionEvent& event : m_events) out.emplace_back(event.code, event.text);
        m_events.clear();
        return out;
    }

private:
    // Guards m_events, since post and take may run on different threads.
    std::mutex m_mutex;
    std::vector<SessionEvent> m_events;
};

// Counts each call. helperStatus reports helperRunning, which only reconnectHelper(true) sets to 1
// and endHelper sets to 0. reconnectHelper(false) counts an RFB reconnect and leaves the helper
// status alone.
class FakeRecordingHost : public RecordingHost {
public:
    int helperStatus() override { return helperRunning; }
    void reconnectHelper(bool restartHelper) override {
        if (restartHelper) {
            ++helperStarts;
            helperRunning = 1;
        } else {
            ++rfbReconnects;
        }
    }
    void endHelper() override {
        ++helperEnds;
        helperRunning = 0;
    }
    void clearHelperFailures() override { ++failureClears; }
    bool hasRfbConnection() override { return rfbConnection; }
    void recordingStarted() override { ++recordingStarts; }
    void stopCurrentCall() override { ++callStops; }
    void postEvent(std::uint16_t code, const std::string& text) override {
        events.post(code, text);
    }
    void expectPause() override { ++pauses; }
    void wakeLoop() override { ++wakes; }

    // The atomic fields can be read while another thread updates them; the plain ones have no such
    // guarantee.
    std::atomic<int> helperRunning{0};
    std::atomic<int> helperStarts{0};
    std::atomic<int> rfbReconnects{0};
    std::atomic<int> helperEnds{0};
    std::atomic<int> failureClears{0};
    bool rfbConnection = false;
    int recordingStarts = 0;
    int callStops = 0;
    std::atomic<int> pauses{0};
    std::atomic<int> wakes{0};
    EventRecorder events;
};

// startRecording and stopRecording count their calls and switch isRecording, and setDropping keeps
// the last flag it was given.
class FakeBacklogHost : public BacklogHost {
public:
    std::int32_t dataBlocksPending() override { return pending; }
    void setDropping(bool on) override { dropping = on; }
    bool recording() override { return isRecording; }
    void startRecording() override {
        ++starts;
        isRecording = true;
    }
    void stopRecording() override {
        ++stops;
        isRecording = false;
    }
    bool hasRfbConnection() override { return rfbConnection; }
    // Calls sentQuality, so a case must set it before anything sends encodings; an empty
    // std::function throws std::bad_function_call.
    void sendEncodings() override { sentQualities.push_back(sentQuality()); }
    void postEvent(std::uint16_t code, const std::string& text) override {
        events.post(code, text);
    }

    // What the encoding list held when it was sent.
    std::function<std::int32_t()> sentQuality;
    std::int32_t pending = 0;
    bool dropping = false;
    bool isRecording = false;
    int starts = 0;
    int stops = 0;
    // Starts true here, unlike FakeRecordingHost, where it starts false.
    bool rfbConnection = true;
    std::vector<std::int32_t> sentQualities;
    EventRecorder events;
};

// Each case: its own platform root (the settings are saved in its registry) and log file.
class ModesFixture : public ::testing::Test {
protected:
    // Creates the log directory before FileLog is pointed at it; log() reads the file back as
    // Orbexd.log.
    ModesFixture() {
        std::filesystem::create_directories(m_root.path() / "log");
        FileLog::setPath((m_root.path() / "log" / "Orbexd").wstring());
    }

    // Binary mode keeps line endings as written; a missing file reads as an empty string.
    std::string log() const {
        std::ifstream in(m_root.path() / "log" / "Orbexd.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::size_t count(const std::string& text) const {
        const std::string all = log();
        std::size_t n = 0;
        // The search resumes one character after each hit, so overlapping matches count: "aa"
        // occurs twice in "aaa".
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }

    // Declared before m_configuration, so the per-case root exists when the configuration is
    // constructed.
    orbex::platform::test::TempPlatformRoot m_root;
    ConfigurationFile m_configuration;
};
