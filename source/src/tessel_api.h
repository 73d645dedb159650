#ifndef TESSEL_TESSEL_API_H_
#define TESSEL_TESSEL_API_H_

/// What the application calls to run the EtherNet/IP stack, and the hooks
/// the application implements for the stack to call.

#include "cipconnectionmanager.h"
#include "ciptcpipinterface.h"
#include "typedefs.h"

//------------------------------------------------------ network handler

/// Opens the four listeners on port 44818 at the configured interface address.
EipStatus NetworkHandlerInitialize();
/// One non-waiting service pass: sockets, stack clock, due ticks.
EipStatus NetworkHandlerProcessOnce();
/// Closes the four listeners.
EipStatus NetworkHandlerFinish();

//------------------------------------------------------ forwarders

/// The stack tick: one 10 ms step of the connection manager.
inline void ManageConnections()
{
    CipConnMgrClass::ManageConnections();
}

/// Network settings of TCP/IP Interface instance 1 (dotted-quad texts).
inline EipStatus ConfigureNetworkInterface(const char* ip_address, const char* subnet_mask,
                                           const char* gateway_address)
{
    return CipTCPIPInterfaceClass::ConfigureNetworkInterface(1, ip_address, subnet_mask,
                                                             gateway_address);
}

//------------------------------------------------------ application hooks

/// Called first thing on every stack tick (10 ms), on the stack's thread.
void HandleApplication();

#endif  // TESSEL_TESSEL_API_H_
