#ifndef TESSEL_CIP_CIPCONNECTIONMANAGER_H_
#define TESSEL_CIP_CIPCONNECTIONMANAGER_H_

/// The connection manager's per-tick work and its I/O receive path.
///
/// Interim form: no connection can be opened yet, so a tick runs only the
/// application hook and the delayed discovery replies, every I/O datagram
/// is dropped and no assembly is produced by a connection. The Connection
/// Manager object replaces this file and keeps these names.

#include "byte_bufs.h"
#include "sockaddr.h"
#include "typedefs.h"

class UdpSocket;

class CipConnMgrClass {
public:
    /// One 10 ms tick; always kEipStatusOk.
    static EipStatus ManageConnections();
    /// One datagram read from an I/O socket; kEipStatusError when unused.
    static EipStatus RecvConnectedData(UdpSocket* aSocket, const SockAddr& aFromAddr,
                                       BufReader aCommand);
};

/// True when an active connection currently produces assembly aInstanceId
/// (its producing path names it). No connection can be opened yet, so no
/// assembly is connected.
bool IsConnectedInputAssembly(int aInstanceId);

#endif  // TESSEL_CIP_CIPCONNECTIONMANAGER_H_
