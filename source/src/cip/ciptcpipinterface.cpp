/*
 * Keeps the addresses and the multicast TTL of a single interface in file-local storage, reached
 * through static accessors. The instance number selects nothing: it is asserted to be 1 and then
 * ignored.
 */
#include "ciptcpipinterface.h"

#include <arpa/inet.h>

#include "trace.h"

namespace {

// The adapter has exactly one interface, instance 1.
CipTcpIpInterfaceConfiguration s_interface_configuration;
// At 1, multicast datagrams stay on the local subnet, because a router does not forward them.
uint8_t s_time_to_live = 1;

}  // namespace

CipTcpIpInterfaceConfiguration& CipTCPIPInterfaceClass::InterfaceConf(int aInstanceId)
{
    TESSEL_ASSERT(aInstanceId == 1);
    (void)aInstanceId;
    // This is a reference to the live store, so a change made through it shows in later reads.
    return s_interface_configuration;
}

CipUdint CipTCPIPInterfaceClass::IpAddress(int aInstanceId)
{
    return InterfaceConf(aInstanceId).ip_address;
}

uint8_t CipTCPIPInterfaceClass::TTL(int aInstanceId)
{
    TESSEL_ASSERT(aInstanceId == 1);
    (void)aInstanceId;
    return s_time_to_live;
}

void CipTCPIPInterfaceClass::SetTTL(int aInstanceId, uint8_t aTTL)
{
    TESSEL_ASSERT(aInstanceId == 1);
    (void)aInstanceId;
    s_time_to_live = aTTL;
}

EipStatus CipTCPIPInterfaceClass::ConfigureNetworkInterface(int aInstanceId, const char* ip_address,
                                                            const char* subnet_mask,
                                                            const char* gateway_address)
{
    CipTcpIpInterfaceConfiguration& conf = InterfaceConf(aInstanceId);
    conf.ip_address = inet_addr(ip_address);
    conf.network_mask = inet_addr(subnet_mask);
    conf.gateway = inet_addr(gateway_address);
    return kEipStatusOk;
}

EipStatus CipTCPIPInterfaceClass::ConfigureNetworkInterface(const char* ip_address,
                                                            const char* subnet_mask,
                                                            const char* gateway_address)
{
    return ConfigureNetworkInterface(1, ip_address, subnet_mask, gateway_address);
}
