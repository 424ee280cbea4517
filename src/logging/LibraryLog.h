// Carries the recorder messaging library's log lines into the service's log, each with the tag of
// the library statement that made it. A line repeated unchanged (a socket that keeps refusing under
// back-pressure) is written once; when another line follows, the repeated one is written once more
// with the count left out. Installed once by the process entry; the library serialises its calls.
#pragma once

#include <string>
#include <string_view>

class LibraryLog {
public:
    // Makes the service's log the library's log sink for the rest of the process.
    static void install();

    // One library line (level, "file : line" of its statement, text).
    void write(std::string_view level, std::string_view location, std::string_view line);

private:
    std::string m_lastLevel;
    std::string m_lastTag;
    std::string m_lastLine;
    int m_repeats = 0;
};
