/*
 * Turns the name-to-socket maps into select() sets and reads the outcome back by name. The add and
 * remove calls keep the read or write map and the combined map in step. fillSets runs before each
 * select() and markFailedWritable right after it; readReady and writeReady then test single names
 * against those same sets.
 */
#include "Control/NamedSockets.h"

#include <algorithm>

namespace {

SOCKET fillSet(const std::map<std::string, SOCKET>& sockets, fd_set& set) {
    FD_ZERO(&set);
    SOCKET highest = 0;
    int entered = 0;
    for (const auto& [name, socket] : sockets) {
        // A socket already entered is skipped without being counted, so the 64-slot limit counts
        // distinct sockets.
        if (FD_ISSET(socket, &set)) continue;
        if (entered == NamedSockets::kMaxPerSet) break;
        FD_SET(socket, &set);
        ++entered;
        highest = std::max(highest, socket);
    }
    return highest;
}

bool inSet(const std::map<std::string, SOCKET>& sockets, const std::string& name,
           const fd_set& set) {
    const auto it = sockets.find(name);
    return it != sockets.end() && FD_ISSET(it->second, const_cast<fd_set*>(&set));
}

}  // namespace

void NamedSockets::addNamedSocket(const std::string& name, SOCKET socket, bool forWrite) {
    (forWrite ? m_writeSockets : m_readSockets)[name] = socket;
    m_allSockets[name] = socket;
}

void NamedSockets::removeNamedSocket(bool forWrite, const std::string& name) {
    // A write removal of a name that is not in the write map falls through to the read map.
    if (forWrite && m_writeSockets.count(name) != 0) {
        m_writeSockets.erase(name);
    } else {
        m_readSockets.erase(name);
    }
    m_allSockets.erase(name);
}

SOCKET NamedSockets::fillSets(fd_set& readSet, fd_set& writeSet, fd_set& errorSet) const {
    // Write sockets go into the error set first. Its highest value is not needed, because the same
    // sockets enter the write set next.
    fillSet(m_writeSockets, errorSet);
    return std::max(fillSet(m_readSockets, readSet), fillSet(m_writeSockets, writeSet));
}

void NamedSockets::markFailedWritable(const fd_set& errorSet, fd_set& writeSet) const {
    for (const auto& [name, socket] : m_writeSockets) {
        if (FD_ISSET(socket, const_cast<fd_set*>(&errorSet)) && !FD_ISSET(socket, &writeSet)) {
            FD_SET(socket, &writeSet);
        }
    }
}

bool NamedSockets::readReady(const std::string& name, const fd_set& readSet) const {
    return inSet(m_readSockets, name, readSet);
}

bool NamedSockets::writeReady(const std::string& name, const fd_set& writeSet) const {
    return inSet(m_writeSockets, name, writeSet);
}
