// What a test service did, one line an event, appended to a file of the state root that the tests
// read. Each line is opened, written whole and closed, so a service ended at any point leaves
// whole lines.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/testing.h"

namespace orbex::test {

inline void appendServiceEvent(const char* fileName, const std::string& line) {
    const auto path = orbex::platform::stateRoot() / fileName;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string text = line + "\n";
    (void)!write(fd, text.data(), text.size());
    close(fd);
}

}  // namespace orbex::test
