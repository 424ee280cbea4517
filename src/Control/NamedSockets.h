// The sockets the runtime controller's loop waits on, by name: "recread" and "recwrite" (the
// recorder socket, entered by the recorder connection) and "vnc" (the helper's RFB socket).
// Owned by the controller; used on the service thread only.
#pragma once

#include <map>
#include <string>

#include "platform/win32.h"

class NamedSockets {
public:
    // A select() set holds at most this many sockets; further ones are left out.
    static constexpr int kMaxPerSet = 64;

    void addNamedSocket(const std::string& name, SOCKET socket, bool forWrite);
    void removeNamedSocket(bool forWrite, const std::string& name);

    bool isRead(const std::string& name) const { return m_readSockets.count(name) != 0; }
    bool isWrite(const std::string& name) const { return m_writeSockets.count(name) != 0; }
    bool isKnown(const std::string& name) const { return m_allSockets.count(name) != 0; }

    // Fills the sets from the maps, each socket once, and answers the highest socket value (0 when
    // no socket is named). Every socket watched for writing is watched for errors too: a connect
    // that fails is reported as an error only, never as writable.
    SOCKET fillSets(fd_set& readSet, fd_set& writeSet, fd_set& errorSet) const;
    // After select(): a write-watched socket with an error counts as ready to write, so that the
    // step waiting to write meets the error at once instead of waiting for a time-out.
    void markFailedWritable(const fd_set& errorSet, fd_set& writeSet) const;
    // The named socket is in the set (false when the name is not in the map).
    bool readReady(const std::string& name, const fd_set& readSet) const;
    bool writeReady(const std::string& name, const fd_set& writeSet) const;

private:
    std::map<std::string, SOCKET> m_writeSockets;
    std::map<std::string, SOCKET> m_readSockets;
    std::map<std::string, SOCKET> m_allSockets;
};
