#include "ciptcpipinterface.h"

#include <arpa/inet.h>

#include "cipepath.h"
#include "cipmessage.h"
#include "config.h"
#include "trace.h"
#include "udp_socket_pool.h"

#define INSTANCE_CLASS CipTCPIPInterfaceInstance

CipUint CipTCPIPInterfaceInstance::inactivity_timeout_secs = 120;
std::string CipTCPIPInterfaceInstance::hostname;

CipTCPIPInterfaceClass* CipTCPIPInterfaceClass::s_tcp = nullptr;

namespace {

/// Size of the all-zero image of attribute 11 inside Get_Attribute_All
/// (one byte, then 34 bytes).
const size_t kAttr11ImageSize = 35;

/// Base of the multicast blocks that instances derive from their address.
const char* const kMulticastBlockBase = "239.192.1.0";

/// Path to the Ethernet Link instance with the same id: size in words, then
/// the path (attribute 4).
void putPhysicalLinkPath(BufWriter& aOut, int aInstanceId)
{
    uint8_t path[12];
    BufWriter w(path, sizeof path);
    int count = serialize_logical(w, 0, kLogicalSegmentClassId, kCipEthernetLinkClass);
    count += serialize_logical(w, 0, kLogicalSegmentInstanceId, unsigned(aInstanceId));
    aOut.put16(uint16_t(count / 2));
    aOut.append(path, size_t(count));
}

/// The five addresses as numeric values, then the domain name (attribute 5).
void putInterfaceConfiguration(BufWriter& aOut, const CipTcpIpInterfaceConfiguration& aConf)
{
    aOut.put32(ntohl(aConf.ip_address));
    aOut.put32(ntohl(aConf.network_mask));
    aOut.put32(ntohl(aConf.gateway));
    aOut.put32(ntohl(aConf.name_server));
    aOut.put32(ntohl(aConf.name_server_2));
    aOut.put_STRING(aConf.domain_name, true);
}

/// Attribute 9: alloc control, a zero byte, count, starting address value.
void putMulticastConfiguration(BufWriter& aOut, const MulticastAddressConfiguration& aMc)
{
    aOut.put8(aMc.alloc_control);
    aOut.put8(0);
    aOut.put16(aMc.number_of_allocated_multicast_addresses);
    aOut.put32(ntohl(aMc.starting_multicast_address));
}

CipStatus finish(CipMessageRouterResponse* aResponse, const BufWriter& aStart, const BufWriter& aEnd)
{
    aResponse->SetWrittenSize(int(aEnd.data() - aStart.data()));
    return CipStatus();
}

/// A setter's reply carries no data; false (to be answered with "not enough
/// data") when the request holds fewer than aSize bytes.
bool requestHolds(const BufReader& aIn, int aSize, CipMessageRouterResponse* aResponse)
{
    aResponse->SetWrittenSize(0);
    return aIn.size() >= aSize;
}

}  // namespace

//----- instance --------------------------------------------------------------

EipStatus CipTCPIPInterfaceInstance::configureNetworkInterface(const char* ip_address,
                                                               const char* subnet_mask,
                                                               const char* gateway_address)
{
    interface_configuration.ip_address = inet_addr(ip_address);
    interface_configuration.network_mask = inet_addr(subnet_mask);
    interface_configuration.gateway = inet_addr(gateway_address);

    // Each device takes a block of 32 groups chosen by its host id, so that
    // the devices of one subnet do not share groups.
    uint32_t host_id = ntohl(interface_configuration.ip_address) &
                       ~ntohl(interface_configuration.network_mask);
    uint32_t start = ntohl(inet_addr(kMulticastBlockBase)) + ((host_id - 1) & 0x3FF) * 32;
    multicast_configuration.starting_multicast_address = htonl(start);
    return kEipStatusOk;
}

//----- class -----------------------------------------------------------------

namespace {

/// Where the I/O sockets' multicast traffic leaves, as instance 1 says now.
UdpSocketMgr::Interface socketInterface()
{
    return UdpSocketMgr::Interface{CipTCPIPInterfaceClass::IpAddress(1), CipTCPIPInterfaceClass::TTL(1)};
}

}  // namespace

CipTCPIPInterfaceClass::CipTCPIPInterfaceClass()
    : CipClass(kCipTcpIpInterfaceClass, "TCP/IP Interface", 0xCE, 4)
{
    AttributeInsert(kInstanceLevel, 1, kCipDword, memb_offs(status), true, true, false);
    AttributeInsert(kInstanceLevel, 2, kCipDword, memb_offs(configuration_capability), true, true, false);
    AttributeInsert(kInstanceLevel, 3, kCipDword, memb_offs(configuration_control), true, true, false);
    AttributeInsert(kInstanceLevel, 4, get_attr_4, true);
    AttributeInsert(kInstanceLevel, 5, get_attr_5, true);
    AttributeInsert(kInstanceLevel, 6, kCipString, static_cast<void*>(&CipTCPIPInterfaceInstance::hostname),
                    true, true, false);
    AttributeInsert(kInstanceLevel, 8, CipAttribute::GetAttrData, true, set_TTL, memb_offs(time_to_live),
                    true, kCipUsint);
    AttributeInsert(kInstanceLevel, 9, get_multicast_config, true, set_multicast_config);
    AttributeInsert(kInstanceLevel, 13, CipAttribute::GetAttrData, true, set_attr_13,
                    reinterpret_cast<uintptr_t>(&CipTCPIPInterfaceInstance::inactivity_timeout_secs), false,
                    kCipUint);

    ServiceInsert(kInstanceLevel, kGetAttributeAll, get_all, "GetAttributeAll");
}

CipTCPIPInterfaceClass::~CipTCPIPInterfaceClass()
{
    if (s_tcp == this) {
        s_tcp = nullptr;
        UdpSocketMgr::SetInterfaceSource(nullptr);
    }
}

EipStatus CipTCPIPInterfaceClass::Init()
{
    if (CipClass::Get(kCipTcpIpInterfaceClass)) {
        return kEipStatusOk;
    }
    CipTCPIPInterfaceClass* clazz = new CipTCPIPInterfaceClass();
    if (CipClass::Register(clazz) != kEipStatusOk) {
        delete clazz;
        return kEipStatusError;
    }
    s_tcp = clazz;
    UdpSocketMgr::SetInterfaceSource(socketInterface);
    CipTCPIPInterfaceInstance* instance = new CipTCPIPInterfaceInstance(1);
    if (!clazz->InstanceInsert(instance)) {
        delete instance;
        return kEipStatusError;
    }
    return kEipStatusOk;
}

void CipTCPIPInterfaceClass::Shutdown()
{
}

CipTCPIPInterfaceInstance* CipTCPIPInterfaceClass::Instance(int aInstanceId)
{
    if (!s_tcp) {
        EipStatus eip_status = Init();
        TESSEL_ASSERT(kEipStatusOk == eip_status);
        (void) eip_status;
    }
    TESSEL_ASSERT(s_tcp && aInstanceId >= 1 && aInstanceId <= s_tcp->InstanceCount());
    return static_cast<CipTCPIPInterfaceInstance*>(s_tcp->instances[size_t(aInstanceId - 1)]);
}

CipTcpIpInterfaceConfiguration& CipTCPIPInterfaceClass::InterfaceConf(int aInstanceId)
{
    return Instance(aInstanceId)->interface_configuration;
}

MulticastAddressConfiguration& CipTCPIPInterfaceClass::MultiCast(int aInstanceId)
{
    return Instance(aInstanceId)->multicast_configuration;
}

uint8_t CipTCPIPInterfaceClass::TTL(int aInstanceId)
{
    return Instance(aInstanceId)->time_to_live;
}

void CipTCPIPInterfaceClass::SetTTL(int aInstanceId, uint8_t aTTL)
{
    Instance(aInstanceId)->time_to_live = aTTL;
}

CipUdint CipTCPIPInterfaceClass::IpAddress(int aInstanceId)
{
    return InterfaceConf(aInstanceId).ip_address;
}

EipStatus CipTCPIPInterfaceClass::ConfigureNetworkInterface(int aInstanceId, const char* ip_address,
                                                            const char* subnet_mask,
                                                            const char* gateway_address)
{
    return Instance(aInstanceId)->configureNetworkInterface(ip_address, subnet_mask, gateway_address);
}

void CipTCPIPInterfaceClass::ConfigureDomainName(int aInstanceId, const char* aDomainName)
{
    InterfaceConf(aInstanceId).domain_name = aDomainName;
}

void CipTCPIPInterfaceClass::ConfigureHostName(int aInstanceId, const char* aHostName)
{
    (void) aInstanceId;
    CipTCPIPInterfaceInstance::hostname = aHostName;
}

//----- services and attribute functions --------------------------------------

CipStatus CipTCPIPInterfaceClass::get_all(CipInstance* aInstance, CipMessageRouterRequest* aRequest,
                                          CipMessageRouterResponse* aResponse)
{
    (void) aRequest;
    CipTCPIPInterfaceInstance* tcp = static_cast<CipTCPIPInterfaceInstance*>(aInstance);
    BufWriter start = aResponse->Writer();
    BufWriter out = start;

    out.put32(tcp->status);
    out.put32(tcp->configuration_capability);
    out.put32(tcp->configuration_control);
    putPhysicalLinkPath(out, tcp->Id());
    putInterfaceConfiguration(out, tcp->interface_configuration);
    out.put_STRING(CipTCPIPInterfaceInstance::hostname, true);
    out.fill(6);  // attribute 7
    out.put8(tcp->time_to_live);
    putMulticastConfiguration(out, tcp->multicast_configuration);
    out.put8(0);  // attribute 10
    out.fill(kAttr11ImageSize);
    out.put8(0);  // attribute 12
    out.put16(CipTCPIPInterfaceInstance::inactivity_timeout_secs);

    return finish(aResponse, start, out);
}

CipStatus CipTCPIPInterfaceClass::get_attr_4(CipInstance* aInstance, CipAttribute* aAttribute,
                                             CipMessageRouterRequest* aRequest,
                                             CipMessageRouterResponse* aResponse)
{
    (void) aAttribute;
    (void) aRequest;
    BufWriter start = aResponse->Writer();
    BufWriter out = start;
    putPhysicalLinkPath(out, aInstance->Id());
    return finish(aResponse, start, out);
}

CipStatus CipTCPIPInterfaceClass::get_attr_5(CipInstance* aInstance, CipAttribute* aAttribute,
                                             CipMessageRouterRequest* aRequest,
                                             CipMessageRouterResponse* aResponse)
{
    (void) aAttribute;
    (void) aRequest;
    BufWriter start = aResponse->Writer();
    BufWriter out = start;
    putInterfaceConfiguration(out, static_cast<CipTCPIPInterfaceInstance*>(aInstance)->interface_configuration);
    return finish(aResponse, start, out);
}

CipStatus CipTCPIPInterfaceClass::get_multicast_config(CipInstance* aInstance, CipAttribute* aAttribute,
                                                       CipMessageRouterRequest* aRequest,
                                                       CipMessageRouterResponse* aResponse)
{
    (void) aAttribute;
    (void) aRequest;
    BufWriter start = aResponse->Writer();
    BufWriter out = start;
    putMulticastConfiguration(out, static_cast<CipTCPIPInterfaceInstance*>(aInstance)->multicast_configuration);
    return finish(aResponse, start, out);
}

CipStatus CipTCPIPInterfaceClass::set_TTL(CipInstance* aInstance, CipAttribute* aAttribute,
                                          CipMessageRouterRequest* aRequest,
                                          CipMessageRouterResponse* aResponse)
{
    (void) aAttribute;
    BufReader in = aRequest->Data();
    if (!requestHolds(in, 1, aResponse)) {
        return CipStatus(kCipErrorNotEnoughData);
    }
    uint8_t ttl = in.get8();
    if (ttl == 0) {
        return CipStatus(kCipErrorInvalidAttributeValue);
    }
    static_cast<CipTCPIPInterfaceInstance*>(aInstance)->time_to_live = ttl;
    return CipStatus();
}

CipStatus CipTCPIPInterfaceClass::set_multicast_config(CipInstance* aInstance, CipAttribute* aAttribute,
                                                       CipMessageRouterRequest* aRequest,
                                                       CipMessageRouterResponse* aResponse)
{
    (void) aAttribute;
    BufReader in = aRequest->Data();
    if (!requestHolds(in, 8, aResponse)) {
        return CipStatus(kCipErrorNotEnoughData);
    }
    MulticastAddressConfiguration mc;
    mc.alloc_control = in.get8();
    mc.reserved_zero = in.get8();
    mc.number_of_allocated_multicast_addresses = in.get16();
    uint32_t start = in.get32();

    // Cyclic data goes to this group; anything but a multicast group would
    // let any peer redirect the stream to a host of its choice.
    if ((start & 0xF0000000u) != 0xE0000000u) {
        return CipStatus(kCipErrorInvalidAttributeValue);
    }
    mc.starting_multicast_address = htonl(start);
    static_cast<CipTCPIPInterfaceInstance*>(aInstance)->multicast_configuration = mc;
    return CipStatus();
}

CipStatus CipTCPIPInterfaceClass::set_attr_13(CipInstance* aInstance, CipAttribute* aAttribute,
                                              CipMessageRouterRequest* aRequest,
                                              CipMessageRouterResponse* aResponse)
{
    (void) aInstance;
    (void) aAttribute;
    BufReader in = aRequest->Data();
    if (!requestHolds(in, 2, aResponse)) {
        return CipStatus(kCipErrorNotEnoughData);
    }
    CipTCPIPInterfaceInstance::inactivity_timeout_secs = in.get16();
    return CipStatus();
}
