// How this process treats a signal (its handler and flags) while the object lives; what was there
// before is put back when it goes. Tests set the child signal so to stand for a process that some
// process manager or script started with its children's exits discarded.
#pragma once

#include <signal.h>

namespace orbex::platform::test {

class SignalSetting {
public:
    SignalSetting(int signal, void (*handler)(int), int flags = 0) : m_signal(signal) {
        struct sigaction setting {};
        setting.sa_handler = handler;
        setting.sa_flags = flags;
        sigaction(signal, &setting, &m_saved);
    }
    ~SignalSetting() { sigaction(m_signal, &m_saved, nullptr); }
    SignalSetting(const SignalSetting&) = delete;
    SignalSetting& operator=(const SignalSetting&) = delete;

private:
    int m_signal;
    struct sigaction m_saved {};
};

}  // namespace orbex::platform::test
