#ifndef TESSEL_SERVER_CONNMGR_APPCONTYPE_H_
#define TESSEL_SERVER_CONNMGR_APPCONTYPE_H_

/// The application's reserved connection points: exclusive owner, input
/// only and listen only, each a triad of assembly ids (output, input,
/// configuration) with the connection objects that serve it; the matching
/// of a Forward Open against them and the queries that share one multicast
/// producer among several connections of the same input.

#include "cipconnection.h"
#include "connection_points.h"
#include "ciperror.h"


/// The reserved connection object for a resolved Forward Open in *aConn,
/// with its instance type set; else the refusal, *aConn null.
CipStatus GetIoConnectionForConnectionData(const ConnectionData* aConnData, CipConn** aConn);

/// The connection that produces input_point by multicast and holds the
/// producing socket (the control master), or null.
CipConn* GetExistingProducerMulticastConnection(int input_point);
/// A connection that could take over the multicast stream of input_point
/// (it produces it by multicast but holds no socket), or null.
CipConn* GetNextNonControlMasterConnection(int input_point);
/// Closes every active connection of aType that produces input_point.
void CloseAllConnectionsForInputWithSameType(int input_point, ConnInstanceType aType);
/// Closes every active connection.
void CloseAllConnections();
/// True when an active connection uses configuration assembly config_point.
bool ConnectionWithSameConfigPointExists(int config_point);

/// Forgets every reserved point (the stack is shut down; no connection may
/// be active).
void ClearConnectionPoints();

#endif  // TESSEL_SERVER_CONNMGR_APPCONTYPE_H_
