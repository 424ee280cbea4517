/*
 * Checks that once LibraryLog is installed, kw::LibraryOutput log lines go to the FileLog file set
 * here. Each line is tagged with the source file's stem and line number, taken from a location
 * written with either slash style. Identical consecutive lines are written once, and a later line
 * reports how many repeats were held back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../platform/TempPlatformRoot.h"
#include "common/LibraryOutput.h"
#include "logging/FileLog.h"
#include "logging/LibraryLog.h"

namespace {

// The message part of every line of the log: the tag and the text after the ids.
std::vector<std::string> logMessages(const std::filesystem::path& file) {
    // Drops a trailing carriage return so CRLF endings compare equal, then keeps the text after
    // the first "] ".
    std::ifstream in(file);
    std::vector<std::string> messages;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        messages.push_back(line.substr(line.find("] ") + 2));
    }
    return messages;
}

TEST(LibraryLogTest, LibraryLinesReachTheLogWithTheirTagAndRepeatsAreCounted) {
    orbex::platform::test::TempPlatformRoot root;
    std::filesystem::create_directories(root.path() / "log");
    FileLog::setPath((root.path() / "log" / "Orbexd").wstring());
    LibraryLog::install();
    for (int i = 0; i < 4; ++i) {
        kw::LibraryOutput::logInfo("kw\\common\\SockWrap.cpp : 183", "Socket error errno %d", 11);
    }
    kw::LibraryOutput::logInfo("kw/common/SockWrap.cpp : 166", "Non queued send timeout");
    kw::LibraryOutput::logInfo("kw/common/SockWrap.cpp : 166", "Non queued send timeout");
    // Clearing the sink ends the library's writes before the file is read.
    kw::LibraryOutput::setLogSink({});
    EXPECT_EQ(logMessages(root.path() / "log" / "Orbexd.log"),
              (std::vector<std::string>{"SockWrap[183] Socket error errno 11",
                                        "SockWrap[183] Socket error errno 11 (suppressed 3 times)",
                                        "SockWrap[166] Non queued send timeout"}));
}

}  // namespace
