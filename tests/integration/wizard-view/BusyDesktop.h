// A desktop under load while the object lives: a busy loop on every processor this process may
// run on, and a client of the X display that reads the whole screen again and again without a
// pause, as a screen recorder or a remote desktop does. The X server and the programs on it then
// get their turns late and in pieces. Owned by the test case; its threads end with it.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// Xlib's connection, whose header's macros clash with Qt's.
struct _XDisplay;

namespace orbex::wizard::test {

class BusyDesktop {
public:
    explicit BusyDesktop(const std::string& display);
    ~BusyDesktop();
    BusyDesktop(const BusyDesktop&) = delete;
    BusyDesktop& operator=(const BusyDesktop&) = delete;

    // False when the display could not be reached: then nothing reads the screen.
    bool readsTheScreen() const { return m_display != nullptr; }

private:
    // The connection is this thread's alone until it ends.
    void readScreen();

    _XDisplay* const m_display;
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

}  // namespace orbex::wizard::test
