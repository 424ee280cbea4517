// orbexplat device: the table of devices behind the layer's SetupAPI calls, in the spirit of
// pnputil: list, add, remove, enable and disable devices, and make a SetupAPI call fail for tests.
#include <cstdio>
#include <cstdlib>

#include "Command.h"
#include "platform/devices.h"

namespace {

namespace devices = orbex::platform::devices;
using orbexplat::sameWord;

// Reports any malformed device command line with the system text for ERROR_INVALID_PARAMETER and
// returns that code.
int usageError() {
    std::fprintf(stderr, "%s\n", orbexplat::systemMessage(ERROR_INVALID_PARAMETER).c_str());
    return ERROR_INVALID_PARAMETER;
}

// GetLastError is read first, before printing can change it, so the code belongs to the devices
// call that just returned false.
int failed() {
    const DWORD code = GetLastError();
    std::fprintf(stderr, "%s\n", orbexplat::systemMessage(code).c_str());
    return static_cast<int>(code);
}

// Splits on ';' and drops empty pieces. "A;;B;" gives {"A","B"}, and "" gives an empty list.
std::vector<std::string> splitIds(const std::string& text) {
    std::vector<std::string> ids;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find(';', start);
        const std::string id = text.substr(start, end - start);
        if (!id.empty()) ids.push_back(id);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return ids;
}

int list() {
    for (const devices::Device& d : devices::list()) {
        std::string ids;
        // The hardware IDs print on one line, separated by single spaces.
        for (const std::string& id : d.hardwareIds) ids += (ids.empty() ? "" : " ") + id;
        std::printf(
            "Instance ID:    %s\nDescription:    %s\nClass:          %s\nClass GUID:     "
            "%s\nHardware IDs:   %s\nStatus:         %s\n\n",
            d.instanceId.c_str(), d.description.c_str(), d.deviceClass.c_str(), d.classGuid.c_str(),
            ids.c_str(), d.enabled ? "Enabled" : "Disabled");
    }
    return 0;
}

// add ID /class CLASS /hwid ID[;ID...] [/desc TEXT] [/disabled]
int add(const std::vector<std::string>& args) {
    devices::Device device;
    // args[1] is the instance ID; runDevice has already checked that it exists.
    device.instanceId = args[1];
    for (std::size_t i = 2; i < args.size(); ++i) {
        // An option that needs a value but comes last falls through to a usage error. A repeated
        // option keeps its last value.
        const bool hasValue = i + 1 < args.size();
        if (sameWord(args[i], "/class") && hasValue) {
            device.deviceClass = args[++i];
        } else if (sameWord(args[i], "/hwid") && hasValue) {
            device.hardwareIds = splitIds(args[++i]);
        } else if (sameWord(args[i], "/desc") && hasValue) {
            device.description = args[++i];
        } else if (sameWord(args[i], "/disabled")) {
            device.enabled = false;
        } else {
            return usageError();
        }
    }
    // The class GUID is derived from the class name and never taken from the command line.
    device.classGuid = devices::knownClassGuid(device.deviceClass);
    return devices::add(device) ? 0 : failed();
}

int runDevice(const std::vector<std::string>& args) {
    if (args.empty()) return usageError();
    const std::string& verb = args[0];
    if (sameWord(verb, "list")) return args.size() == 1 ? list() : usageError();
    if (sameWord(verb, "fail")) {
        if (args.size() != 3) return usageError();
        char* end = nullptr;
        // Base 0 accepts decimal, 0x-prefixed hex and 0-prefixed octal.
        const unsigned long code = std::strtoul(args[2].c_str(), &end, 0);
        // The empty check is needed because strtoul leaves end at the terminator of an empty
        // string.
        if (*end != '\0' || args[2].empty()) return usageError();
        devices::injectFailure(args[1], static_cast<DWORD>(code));
        return 0;
    }
    // Every verb below needs at least an ID in args[1].
    if (args.size() < 2) return usageError();
    if (sameWord(verb, "add")) return add(args);
    // add allows options after the ID, but remove, enable and disable take exactly the ID.
    if (args.size() != 2) return usageError();
    bool done = false;
    if (sameWord(verb, "remove")) {
        done = devices::remove(args[1]);
    } else if (sameWord(verb, "enable") || sameWord(verb, "disable")) {
        // One call serves both verbs; the flag is true only for enable.
        done = devices::setEnabled(args[1], sameWord(verb, "enable"));
    } else {
        return usageError();
    }
    return done ? 0 : failed();
}

const orbexplat::Registration device{
    {"device",
     "device list | add ID /class CLASS /hwid ID[;ID...] [/desc TEXT] [/disabled] |\n"
     "            remove|enable|disable ID | fail FUNCTION CODE (0 clears)",
     &runDevice}};

}  // namespace
