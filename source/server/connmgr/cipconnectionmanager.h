#ifndef TESSEL_SERVER_CONNMGR_CIPCONNECTIONMANAGER_H_
#define TESSEL_SERVER_CONNMGR_CIPCONNECTIONMANAGER_H_

/// The Connection Manager object (class 0x06): Forward Open, Large Forward
/// Open and Forward Close; the list of active connections; the per-tick
/// supervision (watchdogs, cyclic production); the receive path of I/O
/// datagrams; the lookups other parts use.

#include "byte_bufs.h"
#include "cipclass.h"
#include "cipconnection.h"
#include "ciperror.h"
#include "sockaddr.h"
#include "typedefs.h"

class UdpSocket;
class CipMessageRouterRequest;
class CipMessageRouterResponse;

/// The list of active connections: intrusive (the connections' next/prev
/// links), newest first; owns nothing.
class CipConnBox {
public:
    class iterator {
    public:
        explicit iterator(CipConn* aConn) : conn(aConn) {}
        CipConn* operator*() const { return conn; }
        iterator& operator++()
        {
            conn = conn->next;
            return *this;
        }
        bool operator!=(const iterator& aOther) const { return conn != aOther.conn; }

    private:
        CipConn* conn;
    };

    CipConnBox() : head(nullptr) {}

    bool Insert(CipConn* aConn);
    bool Remove(CipConn* aConn);
    bool IsEmpty() const { return head == nullptr; }
    iterator begin() const { return iterator(head); }
    iterator end() const { return iterator(nullptr); }

    CipConn* head;
};

extern CipConnBox g_active_conns;

class CipConnMgrClass : public CipClass {
public:
    CipConnMgrClass();

    static CipStatus forward_open_service(CipInstance* aInstance, CipMessageRouterRequest* aRequest,
                                          CipMessageRouterResponse* aResponse);
    static CipStatus large_forward_open_service(CipInstance* aInstance, CipMessageRouterRequest* aRequest,
                                                CipMessageRouterResponse* aResponse);
    static CipStatus forward_close_service(CipInstance* aInstance, CipMessageRouterRequest* aRequest,
                                           CipMessageRouterResponse* aResponse);
    static CipStatus forward_open(CipInstance* aInstance, CipMessageRouterRequest* aRequest,
                                  CipMessageRouterResponse* aResponse, bool isLarge);

    /// The first established connection with the same triad, or null.
    static CipConn* FindExistingMatchingConnection(const ConnectionData& aConnData);

    /// The connections' part of the stack tick (ManageConnections() of the
    /// service pass): watchdog time-outs and cyclic production; always
    /// kEipStatusOk.
    static EipStatus ManageConnections();
    /// One datagram read from an I/O socket; kEipStatusError when unused.
    static EipStatus RecvConnectedData(UdpSocket* aSocket, const SockAddr& aFromAddr, BufReader aCommand);

    /// Closes the encapsulation session when no active connection uses it
    /// (through the session closer).
    static void CheckForTimedOutConnectionsAndCloseTCPConnections(CipUdint aSessionHandle);
    /// Closes an encapsulation session by its handle; false when none is open.
    typedef bool (*SessionCloser)(CipUdint aSessionHandle);
    /// The session layer sets its closer at its start (EncapServer::Init);
    /// until then a session left without connections stays open.
    static void SetSessionCloser(SessionCloser aCloser);
    /// Closes the class 3 connections of a session.
    static void CloseClass3Connections(CipUdint aSessionHandle);
    /// An encapsulation session ended: its class 3 connections are closed
    /// and no other connection keeps its handle.
    static void SessionClosed(CipUdint aSessionHandle);

    CipInstance* CreateInstance(int aInstanceId);
};

/// Registers the class with instance 1 once.
EipStatus ConnectionManagerInit();

/// The established connection whose consuming connection id is aConnId.
CipConn* GetConnectionByConsumingId(int aConnId);
/// The established connection that consumes into assembly output_assembly_id.
CipConn* GetConnectedOutputAssembly(int output_assembly_id);
/// True when an active connection produces from assembly aInstanceId.
bool IsConnectedInputAssembly(int aInstanceId);
/// True when an active connection consumes into assembly aInstanceId.
bool IsConnectedOutputAssembly(int aInstanceId);
/// Produces an application-triggered connection on the first tick after its
/// inhibit time; kEipStatusError when there is no such connection.
EipStatus TriggerConnections(int aOutputAssembly, int aInputAssembly);

#endif  // TESSEL_SERVER_CONNMGR_CIPCONNECTIONMANAGER_H_
