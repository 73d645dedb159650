// The forwarders through which the application configures the stack.

#include "tessel_api.h"

#include "cipassembly.h"
#include "cipclass.h"
#include "cipethernetlink.h"
#include "ciptcpipinterface.h"
#include "encap.h"

void ConfigureSessionTimeouts(unsigned register_timeout_ms, unsigned takeover_idle_ms)
{
    SessionMgr::register_timeout_usecs = uint64_t(register_timeout_ms) * 1000u;
    SessionMgr::takeover_idle_usecs = uint64_t(takeover_idle_ms) * 1000u;
}

EipStatus ConfigureNetworkInterface(const char* ip_address, const char* subnet_mask,
                                    const char* gateway_address)
{
    // Instance 1 is the only number the TCP/IP Interface accessors accept; they assert on it.
    return CipTCPIPInterfaceClass::ConfigureNetworkInterface(1, ip_address, subnet_mask,
                                                             gateway_address);
}

void ConfigureDomainName(const char* domain_name)
{
    CipTCPIPInterfaceClass::ConfigureDomainName(1, domain_name);
}

void ConfigureHostName(const char* host_name)
{
    CipTCPIPInterfaceClass::ConfigureHostName(1, host_name);
}

void ConfigureMacAddress(const uint8_t* mac_address)
{
    CipEthernetLinkClass::ConfigureMacAddress(1, mac_address);
}

AssemblyInstance* CreateAssemblyInstance(int instance_id, ByteBuf data)
{
    return CipAssemblyClass::CreateInstance(instance_id, data);
}

CipClass* GetCipClass(int class_id)
{
    // The same lookup as in CipAppPath::Class(), so the class returned here is the one an
    // application path with this id resolves to.
    return CipClass::Get(class_id);
}

EipStatus RegisterCipClass(CipClass* cip_class)
{
    return CipClass::Register(cip_class);
}
