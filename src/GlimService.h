// The service `orbexd` as the Service Control Manager sees it: its name, its ServiceMain, the body
// that loads the configuration and runs the runtime controller's loop, the stop that ends the loop,
// and the answer to custom controls. One instance, owned by the runtime state, which gives it the
// configuration, the run state and the controller.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "WinApi/WindowsService.h"

class ConfigurationFile;

class GlimService : public virtual corvisan::WindowsService {
public:
    // Controls from this value up are the service's own; it implements none of them.
    static constexpr DWORD kFirstCustomControl = 128;
    // How often a stop looks whether the loop has ended.
    static constexpr DWORD kStopPollMs = 20;

    GlimService(ConfigurationFile& configuration, std::atomic<std::int32_t>& runState,
                std::shared_ptr<RuntimeStateControl> control);
    ~GlimService() override;

    const wchar_t* name() const override { return m_name.c_str(); }
    // Loads the configuration, logs the start line, reports SERVICE_RUNNING and runs the loop.
    // After a restart request it ends the process with exit code 1.
    void run() override;
    void stop() override;
    DWORD handlerEx(DWORD control, DWORD eventType, LPVOID eventData) override;

    // The ServiceMain of the service table: registers the handler of the one GlimService and runs
    // its body.
    static void WINAPI serviceMain(DWORD argc, LPWSTR* argv);

    // Full path of the helper program `orbexh`, handed to the controller before the loop runs.
    void setHelperPath(std::wstring path) { m_helperPath = std::move(path); }
    const std::wstring& helperPath() const { return m_helperPath; }

private:
    std::wstring m_name = L"Orbexd";
    ConfigurationFile& m_configuration;
    std::atomic<std::int32_t>& m_runState;
    std::wstring m_helperPath;
};

// Sets the helper path and runs the controller's loop from run state 0.
void runRuntimeControl(RuntimeStateControl& controller, const std::wstring& helperPath,
                       std::atomic<std::int32_t>& runState);

// The product text of the start line: the display text, " build " and the version.
std::string productBanner();
