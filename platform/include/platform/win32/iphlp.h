// POSIX declarations of the IP Helper TCP table calls the system makes, read from /proc/net/tcp.
// Addresses and ports are in network byte order, as on Windows; the owner of a row is the process
// holding the socket (0 when none can be seen).
#pragma once

#include "platform/win32/base.h"

#ifndef AF_INET
#define AF_INET 2
#endif

enum MIB_TCP_STATE {
    MIB_TCP_STATE_CLOSED = 1,
    MIB_TCP_STATE_LISTEN = 2,
    MIB_TCP_STATE_SYN_SENT = 3,
    MIB_TCP_STATE_SYN_RCVD = 4,
    MIB_TCP_STATE_ESTAB = 5,
    MIB_TCP_STATE_FIN_WAIT1 = 6,
    MIB_TCP_STATE_FIN_WAIT2 = 7,
    MIB_TCP_STATE_CLOSE_WAIT = 8,
    MIB_TCP_STATE_CLOSING = 9,
    MIB_TCP_STATE_LAST_ACK = 10,
    MIB_TCP_STATE_TIME_WAIT = 11,
    MIB_TCP_STATE_DELETE_TCB = 12,
};

struct MIB_TCPROW {
    DWORD dwState;
    DWORD dwLocalAddr;
    DWORD dwLocalPort;
    DWORD dwRemoteAddr;
    DWORD dwRemotePort;
};
using PMIB_TCPROW = MIB_TCPROW*;

struct MIB_TCPTABLE {
    DWORD dwNumEntries;
    MIB_TCPROW table[1];
};
using PMIB_TCPTABLE = MIB_TCPTABLE*;

struct MIB_TCPROW_OWNER_PID {
    DWORD dwState;
    DWORD dwLocalAddr;
    DWORD dwLocalPort;
    DWORD dwRemoteAddr;
    DWORD dwRemotePort;
    DWORD dwOwningPid;
};

struct MIB_TCPTABLE_OWNER_PID {
    DWORD dwNumEntries;
    MIB_TCPROW_OWNER_PID table[1];
};
using PMIB_TCPTABLE_OWNER_PID = MIB_TCPTABLE_OWNER_PID*;

enum TCP_TABLE_CLASS {
    TCP_TABLE_BASIC_LISTENER = 0,
    TCP_TABLE_BASIC_CONNECTIONS = 1,
    TCP_TABLE_BASIC_ALL = 2,
    TCP_TABLE_OWNER_PID_LISTENER = 3,
    TCP_TABLE_OWNER_PID_CONNECTIONS = 4,
    TCP_TABLE_OWNER_PID_ALL = 5,
};

// Return the error code (NO_ERROR, ERROR_INSUFFICIENT_BUFFER with *size set to the size needed,
// ERROR_INVALID_PARAMETER).
DWORD GetTcpTable(PMIB_TCPTABLE table, ULONG* size, BOOL order);
DWORD GetExtendedTcpTable(PVOID table, DWORD* size, BOOL order, ULONG addressFamily,
                          TCP_TABLE_CLASS tableClass, ULONG reserved);
