// orbexplat certutil and schtasks: the trusted-root store that the code-signing verification
// chains to, and the tasks registered with the layer's Task Scheduler, as certutil.exe and
// schtasks.exe show them.
#include <cstdio>

#include "Command.h"
#include "platform/stores.h"

namespace {

using orbexplat::sameWord;

int usageError() {
    std::fprintf(stderr, "%s\n", orbexplat::systemMessage(ERROR_INVALID_PARAMETER).c_str());
    return ERROR_INVALID_PARAMETER;
}

// certutil -addstore Root FILE
int runCertutil(const std::vector<std::string>& args) {
    // Only the form "-addstore Root FILE" is accepted, with both words matched by sameWord.
    if (args.size() != 3 || !sameWord(args[0], "-addstore") || !sameWord(args[1], "Root")) {
        return usageError();
    }
    std::string error;
    // On failure, addTrustedRoot's reason from error is printed and the exit status is
    // ERROR_INVALID_DATA.
    if (!orbex::platform::addTrustedRoot(args[2], error)) {
        std::fprintf(stderr, "CertUtil: -addstore command FAILED: %s\n", error.c_str());
        return ERROR_INVALID_DATA;
    }
    std::printf(
        "Root\nCertificate added to store.\nCertUtil: -addstore command completed "
        "successfully.\n");
    return 0;
}

// schtasks /query [/tn NAME] [/xml]
int runSchtasks(const std::vector<std::string>& args) {
    // /query must come first. /tn takes the next argument and a later /tn replaces an earlier one,
    // while /tn as the last argument, or any other word, is a usage error.
    if (args.empty() || !sameWord(args[0], "/query")) return usageError();
    std::string name;
    bool xml = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (sameWord(args[i], "/tn") && i + 1 < args.size()) {
            name = args[++i];
            // One leading backslash is removed so "\Name" and "Name" find the same task.
            if (!name.empty() && name[0] == '\\') name.erase(0, 1);
        } else if (sameWord(args[i], "/xml")) {
            xml = true;
        } else {
            return usageError();
        }
    }
    std::vector<orbex::platform::RegisteredTask> tasks;
    for (auto& task : orbex::platform::registeredTasks()) {
        // Without /tn every task is kept; matching tasks are moved out of the list registeredTasks
        // returned.
        if (name.empty() || sameWord(task.name, name)) tasks.push_back(std::move(task));
    }
    // Only a named task that matches nothing is an error; an empty list without /tn prints just
    // the header.
    if (!name.empty() && tasks.empty()) {
        std::fprintf(stderr, "ERROR: The system cannot find the file specified.\n");
        return ERROR_FILE_NOT_FOUND;
    }
    // With /xml each task's XML is written as stored, with nothing added between tasks.
    if (xml) {
        for (const auto& task : tasks) std::printf("%s", task.xml.c_str());
        return 0;
    }
    std::printf("\nFolder: \\\n%-40s %-22s %s\n%s %s %s\n", "TaskName", "Next Run Time", "Status",
                std::string(40, '=').c_str(), std::string(22, '=').c_str(),
                std::string(15, '=').c_str());
    for (const auto& task : tasks) {
        // Every task shows its startBoundary as the next run time and the status Ready.
        std::printf("%-40s %-22s %s\n", task.name.c_str(), task.startBoundary.c_str(), "Ready");
    }
    return 0;
}

const orbexplat::Registration certutil{{"certutil", "certutil -addstore Root FILE", &runCertutil}};
const orbexplat::Registration schtasks{
    {"schtasks", "schtasks /query [/tn NAME] [/xml]", &runSchtasks}};

}  // namespace
