// One end of a named pipe as a kernel object behind a HANDLE: what the handle may do (read,
// write), the pipe's type and the handle's read and wait modes, and the connection it uses.
#pragma once

#include <atomic>
#include <memory>

#include "HandleTable.h"
#include "PipeChannel.h"

namespace orbex::platform {

class PipeEnd : public KernelObject {
public:
    PipeEnd(bool canRead, bool canWrite, bool messageType, bool messageRead, bool noWait)
        : m_canRead(canRead),
          m_canWrite(canWrite),
          m_messageType(messageType),
          m_messageRead(messageRead),
          m_noWait(noWait) {}

    // The connection to read and write on, or nothing with the error that the call fails with.
    virtual std::shared_ptr<PipeChannel> channel(DWORD* error) = 0;

    bool canRead() const { return m_canRead; }
    bool canWrite() const { return m_canWrite; }
    bool messageType() const { return m_messageType; }
    bool messageRead() const { return m_messageRead; }
    bool noWait() const { return m_noWait; }
    void setModes(bool messageRead, bool noWait) {
        m_messageRead = messageRead;
        m_noWait = noWait;
    }

private:
    const bool m_canRead;
    const bool m_canWrite;
    const bool m_messageType;
    std::atomic<bool> m_messageRead;
    std::atomic<bool> m_noWait;
};

}  // namespace orbex::platform
