#ifndef TESSEL_SERVER_CONNMGR_EXPLICIT_CONNECTIONS_H_
#define TESSEL_SERVER_CONNMGR_EXPLICIT_CONNECTIONS_H_

/// The explicit (class 3) connections: a fixed pool of connection objects,
/// one of which a Forward Open addressed to the message router takes.

#include "cipconnection.h"
#include "ciperror.h"
#include "config.h"

class Cpf;
class TargetConnectionData;

/// The explicit (class 3) connection objects; a slot is free while NonExistent.
extern CipConn g_explicit_connections[TESSEL_CIP_NUM_EXPLICIT_CONNS];

class ExplicitConnections {
public:
    /// Forward Open of a class-3 connection addressed to the message router:
    /// a free object of the pool, configured from aConnData, for the peer and
    /// session of aCpf, Established on the list of active connections.
    /// 0x01 / 0x0113 when every object is in use.
    static CipStatus OpenConnection(TargetConnectionData* aConnData, Cpf* aCpf);
};

#endif  // TESSEL_SERVER_CONNMGR_EXPLICIT_CONNECTIONS_H_
