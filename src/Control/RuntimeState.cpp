#include "Control/RuntimeState.h"

#include <cstdarg>
#include <system_error>
#include <vector>

#include "Control/BacklogRateControl.h"
#include "Control/RecordingModeControl.h"
#include "Control/VncHelperLink.h"
#include "KwAgent/RecorderConnectionLink.h"
#include "KwAgent/UpgradeDownload.h"
#include "MirageSwitcher.h"
#include "MsgStream/MsgStream.h"
#include "VncAgent/HelperPassword.h"
#include "logging/FileLog.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;

constexpr DWORD kProgramPathCapacity = 4095;

std::atomic<RuntimeState*> g_published{nullptr};

void reportError(const std::string& tag, const std::string& message) {
    if (RuntimeState* state = g_published.load()) {
        state->reportToRecorder("ERROR", tag, "%s", message.c_str());
    }
}

std::optional<fs::path> programPath() {
    std::vector<wchar_t> buffer(kProgramPathCapacity + 1, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), kProgramPathCapacity);
    if (length == 0 || length >= kProgramPathCapacity) return std::nullopt;
    return fs::path(std::wstring(buffer.data(), length));
}

}  // namespace

RuntimeState& RuntimeState::instance() {
    // Reports made while the state is built must not reach this accessor again: the state is
    // published only once its constructor has returned.
    static RuntimeState state(programPath(), &RuntimeState::serviceCollaborators);
    static const bool published = (publish(state), true);
    static_cast<void>(published);
    return state;
}

RuntimeState* RuntimeState::published() { return g_published.load(); }

void RuntimeState::publish(RuntimeState& state) {
    g_published = &state;
    FileLog::setReportHook(&reportError);
}

RuntimeStateControl::Collaborators RuntimeState::serviceCollaborators(RuntimeState& state) {
    // The helper's waits tell the controller, once it exists, not to count them as a gap.
    auto pauseExpected = [&state] {
        if (state.m_control != nullptr) state.m_control->expectPause();
    };
    auto helper =
        std::make_unique<VncHelperLink>(state.m_configuration, *state.m_mirrorDriver, state.m_rates,
                                        pauseExpected, &HelperPassword::read);
    // One message stream: the RFB connections fill it, the recorder agent drains it.
    auto stream = std::make_shared<MsgStream>(*helper);
    helper->setFrameSink(stream);
    auto modes = std::make_unique<RecordingModeControl>(state.m_configuration, state.m_hosts);
    helper->setIdleSecondsTarget(
        [modes = modes.get()](std::uint32_t seconds) { modes->setIdleSeconds(seconds); });
    state.m_hosts.join(*modes, *helper, stream);
    const corvisan::RegistryKey machineKey(HKEY_LOCAL_MACHINE, ConfigurationFile::kMachineKeyPath,
                                           KEY_ALL_ACCESS);
    auto recorder = std::make_unique<RecorderConnectionLink>(machineKey, stream);
    // Packages go to an owner-only folder of the install root, known once the state is built.
    recorder->agent().setUpgradeDownload(std::make_unique<UpgradeDownload>(
        machineKey.subkey(ConfigurationFile::kServiceKeyName),
        [&state] { return state.m_installRoot / kUpgradeFolder; }));
    return RuntimeStateControl::Collaborators{
        std::move(recorder), std::move(helper), std::move(modes),
        std::make_unique<BacklogRateControl>(state.m_configuration, state.m_hosts, state.m_rates)};
}

RuntimeState::RuntimeState(const std::optional<fs::path>& programPath,
                           const CollaboratorsFactory& makeCollaborators)
    : m_mirrorDriver(std::make_unique<MirageSwitcher>(ConfigurationFile::kMachineKeyPath)),
      m_control(std::make_shared<RuntimeStateControl>(m_configuration, m_runState,
                                                      makeCollaborators(*this))),
      m_service(m_configuration, m_runState, m_control),
      m_machineKey(HKEY_LOCAL_MACHINE, ConfigurationFile::kMachineKeyPath, KEY_ALL_ACCESS),
      m_settingsKey(HKEY_LOCAL_MACHINE, ConfigurationFile::kMachineKeyPath, KEY_ALL_ACCESS) {
    m_hosts.attach(*m_control);
    m_settingsKey.setFlushAfterChange(true);
    setInstallRoot(programPath ? programPath->parent_path().parent_path() : fs::path("."));
    m_binFolder = programPath ? programPath->parent_path() : fs::path();
    m_service.setHelperPath((binFolder() / kHelperProgram).wstring());
}

RuntimeState::~RuntimeState() {
    RuntimeState* self = this;
    g_published.compare_exchange_strong(self, nullptr);
}

fs::path RuntimeState::binFolder() const {
    return m_binFolder ? *m_binFolder : m_installRoot / "bin";
}

void RuntimeState::setInstallRoot(const fs::path& root) {
    m_installRoot = root;
    m_etcFolder = root / "etc";
    std::error_code error;
    if (fs::is_directory(m_etcFolder, error)) return;
    if (!createDirectories(m_etcFolder)) {
        LOG_ERROR("cannot create directory %s",
                  orbex::platform::toUtf8(m_etcFolder.wstring()).c_str());
    }
}

bool RuntimeState::createDirectories(const fs::path& path) {
    std::error_code error;
    if (fs::exists(path, error)) return fs::is_directory(path, error);
    const fs::path parent = path.parent_path();
    if (!parent.empty() && parent != path && !createDirectories(parent)) return false;
    return fs::create_directory(path, error) && !error;
}

void RuntimeState::reportToRecorder(const char* level, const std::string& tag, const char* format,
                                    ...) {
    if (m_control == nullptr) return;
    va_list args;
    va_start(args, format);
    const std::string message = FileLog::vformat(format, args);
    va_end(args);
    if (message.empty()) return;
    std::string text = tag + " " + message;
    if (text.size() > FileLog::kMaxMessage) text.resize(FileLog::kMaxMessage);
    m_control->sendLogToRecorder(level, text);
}

void RuntimeState::startLog() {
    FileLog::setPath((m_installRoot / "log" / m_service.name()).wstring());
}
