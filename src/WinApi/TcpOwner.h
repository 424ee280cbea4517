// Who holds a TCP endpoint, from the system's TCP table: the service finds the helper's listening
// socket and the owner of the helper's end of its connection there, and the helper the owner of a
// connecting service. One reading of the table serves both sides.
#pragma once

#include <vector>

#include "platform/win32.h"

namespace TcpOwner {

// The IPv4 table of the class asked for, read whole into buffer (a MIB_TCPTABLE_OWNER_PID); the
// IP Helper result.
DWORD readTable(TCP_TABLE_CLASS tableClass, std::vector<BYTE>& buffer);

// The process id of the other end of a connected IPv4 socket of this machine: the row whose local
// side is the socket's peer and whose remote side is the socket itself. 0 when no row names it.
// False when the socket's addresses or the table cannot be read; why then says which.
bool ofPeer(SOCKET socket, DWORD& owner, const char*& why);

}  // namespace TcpOwner
