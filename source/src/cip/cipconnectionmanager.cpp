/*
 * Runs the periodic tick, and for now turns down I/O datagrams and reports no assembly as
 * connected.
 */
#include "cipconnectionmanager.h"

#include "discovery.h"
#include "tessel_api.h"

EipStatus CipConnMgrClass::ManageConnections()
{
    // The application goes first, so delayed replies sent in this tick follow its latest changes.
    HandleApplication();
    ManageEncapsulationMessages();
    return kEipStatusOk;
}

EipStatus CipConnMgrClass::RecvConnectedData(UdpSocket* aSocket, const SockAddr& aFromAddr,
                                             BufReader aCommand)
{
    // No connection exists that could consume the datagram.
    (void)aSocket;
    (void)aFromAddr;
    (void)aCommand;
    return kEipStatusError;
}

bool IsConnectedInputAssembly(int aInstanceId)
{
    (void)aInstanceId;
    return false;
}
