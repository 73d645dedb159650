#ifndef TESSEL_CIP_CIPTCPIPINTERFACE_H_
#define TESSEL_CIP_CIPTCPIPINTERFACE_H_

/// The network settings of the adapter's one interface, reached through the
/// TCP/IP Interface class's static accessors.
///
/// Interim form: only the configuration store behind the accessors that the
/// network handler, the UDP socket pool and discovery read. The CIP object
/// (class 0xF5, its attributes and services) replaces this file and keeps
/// these static names.

#include <string>

#include "typedefs.h"

/// IP configuration of one interface; addresses in network byte order, as
/// inet_addr() returns them.
struct CipTcpIpInterfaceConfiguration {
    CipUdint ip_address = 0;
    CipUdint network_mask = 0;
    CipUdint gateway = 0;
    CipUdint name_server = 0;
    CipUdint name_server_2 = 0;
    std::string domain_name;
};

class CipTCPIPInterfaceClass {
public:
    /// The configuration of instance aInstanceId (the stack uses 1).
    static CipTcpIpInterfaceConfiguration& InterfaceConf(int aInstanceId);
    /// The interface's IP address, network byte order.
    static CipUdint IpAddress(int aInstanceId);
    /// Time-to-live of multicast I/O datagrams (1 at start-up).
    static uint8_t TTL(int aInstanceId);
    static void SetTTL(int aInstanceId, uint8_t aTTL);

    /// Stores the three dotted-quad texts (inet_addr, not validated).
    static EipStatus ConfigureNetworkInterface(int aInstanceId, const char* ip_address,
                                               const char* subnet_mask, const char* gateway_address);
    /// The same for instance 1.
    static EipStatus ConfigureNetworkInterface(const char* ip_address, const char* subnet_mask,
                                               const char* gateway_address);
};

#endif  // TESSEL_CIP_CIPTCPIPINTERFACE_H_
