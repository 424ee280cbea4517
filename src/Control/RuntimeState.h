// The process-wide state of the service program: the configuration record, the run state, the
// runtime controller, the service object, the two key objects on the maker's key and the folders
// of the installation. Built during static initialisation through instance() and destroyed at
// exit. It is the composition root only: what it owns takes its collaborators through
// constructors, so nothing under test needs the singleton.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Control/ConfigurationFile.h"
#include "Control/ControllerHost.h"
#include "Control/MirrorDriver.h"
#include "Control/RateWindowCounter.h"
#include "Control/RuntimeStateControl.h"
#include "Control/Stats.h"
#include "GlimProcess.h"
#include "GlimService.h"
#include "WinApi/win_registry.h"

class RuntimeState {
public:
    // The helper program, started from the service program's folder.
    static constexpr const wchar_t* kHelperProgram = L"orbexh.exe";
    // The owner-only folder of the install root that receives upgrade packages.
    static constexpr const char* kUpgradeFolder = "upgrade";

    // The process-wide runtime state, built on first use from the program's own path. It becomes
    // the receiver of error reports only once it is built.
    static RuntimeState& instance();
    // The published runtime state; null before it is built and after it is destroyed.
    static RuntimeState* published();
    // Makes state the receiver of every error-level log statement's report.
    static void publish(RuntimeState& state);

    // Makes what the runtime controller drives; called once, while the state is built, after its
    // configuration record and mirror driver exist.
    using CollaboratorsFactory = std::function<RuntimeStateControl::Collaborators(RuntimeState&)>;

    // What the service drives today: the real helper process, and stand-ins for the recorder
    // side, the recording modes and the backlog control.
    static RuntimeStateControl::Collaborators serviceCollaborators(RuntimeState& state);

    // programPath: the program file, or nothing when it cannot be read (install root ".").
    RuntimeState(const std::optional<std::filesystem::path>& programPath,
                 const CollaboratorsFactory& makeCollaborators);
    RuntimeState(const RuntimeState&) = delete;
    RuntimeState& operator=(const RuntimeState&) = delete;
    ~RuntimeState();

    // The program's folder (empty when its path could not be read), else install root\bin.
    std::filesystem::path binFolder() const;
    // Stores the install root and its "etc" folder, creating that folder when missing.
    void setInstallRoot(const std::filesystem::path& root);
    // Creates a folder and its missing parents; false when it cannot be made or a file is there.
    static bool createDirectories(const std::filesystem::path& path);
    // Sends "tag message" (at most 4095 characters) to the recorder while it is connected.
    void reportToRecorder(const char* level, const std::string& tag, const char* format, ...)
        __attribute__((format(gnu_printf, 4, 5)));
    // The channel settings and, when they loaded, the quality settings.
    bool loadConfiguration() { return m_configuration.load(); }
    // Sets the log file to install root\log\<service name>.log; records made before, such as an
    // error of the construction, are written then.
    void startLog();

    ConfigurationFile m_configuration;
    std::atomic<std::int32_t> m_runState{RuntimeStateControl::RUN_BEFORE_LOOP};
    // The mirror display driver switch the helper control uses.
    std::unique_ptr<MirrorDriver> m_mirrorDriver;
    // The helper's byte, frame and request rates, sampled by the bandwidth control.
    RateWindowCounter m_rates;
    ControllerHost m_hosts{m_rates};
    std::shared_ptr<RuntimeStateControl> m_control;
    std::filesystem::path m_etcFolder;
    std::filesystem::path m_installRoot;
    // Rolling windows of samples and timings for whatever wants to measure a rate or a delay.
    Stats m_stats;
    GlimService m_service;
    GlimProcess m_process;
    corvisan::RegistryKey m_machineKey;
    std::optional<std::filesystem::path> m_binFolder;
    corvisan::RegistryKey m_settingsKey;
};
