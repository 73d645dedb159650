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

// Set by Init() once registration has succeeded and cleared by the destructor, so it does not
// outlive the object.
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
    // The word count goes out ahead of the path but is known only after serializing, so the path
    // is built in a scratch buffer first.
    uint8_t path[12];
    BufWriter w(path, sizeof path);
    int count = serialize_logical(w, 0, kLogicalSegmentClassId, kCipEthernetLinkClass);
    count += serialize_logical(w, 0, kLogicalSegmentInstanceId, unsigned(aInstanceId));
    // The count is in 16-bit words: a path of 4 bytes is announced as 2.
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
    // Written as zero whatever a setter has stored in reserved_zero.
    aOut.put8(0);
    aOut.put16(aMc.number_of_allocated_multicast_addresses);
    aOut.put32(ntohl(aMc.starting_multicast_address));
}

/// A getter's reply: what aPut writes from the start of the response's data
/// area, all of it.
template <typename Put>
CipStatus replyWith(CipMessageRouterResponse* aResponse, Put aPut)
{
    BufWriter start = aResponse->Writer();
    BufWriter out = start;
    aPut(out);
    aResponse->SetWrittenSize(int(out.data() - start.data()));
    return CipStatus();
}

/// A setter's reply carries no data. aTake reads the request data and gives
/// the reply's status when they hold aSize bytes at least; "not enough data"
/// otherwise.
template <typename Take>
CipStatus takeRequest(CipMessageRouterRequest* aRequest, int aSize, CipMessageRouterResponse* aResponse,
                      Take aTake)
{
    aResponse->SetWrittenSize(0);
    BufReader in = aRequest->Data();
    if (in.size() < aSize) {
        return CipStatus(kCipErrorNotEnoughData);
    }
    return aTake(in);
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
    // Replaces a starting address stored earlier by set_multicast_config(); the allocation control
    // and the count stay as they were.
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
    // Attributes 1 to 3 are plain members registered by offset, so one table entry serves each
    // instance with its own value.
    AttributeInsert(kInstanceLevel, 1, kCipDword, memb_offs(status), true, true, false);
    AttributeInsert(kInstanceLevel, 2, kCipDword, memb_offs(configuration_capability), true, true, false);
    AttributeInsert(kInstanceLevel, 3, kCipDword, memb_offs(configuration_control), true, true, false);
    AttributeInsert(kInstanceLevel, 4, get_attr_4, true);
    AttributeInsert(kInstanceLevel, 5, get_attr_5, true);
    // The host name is static, so its address is registered instead of an offset.
    AttributeInsert(kInstanceLevel, 6, kCipString, static_cast<void*>(&CipTCPIPInterfaceInstance::hostname),
                    true, true, false);
    // Reads copy the member directly, but writes go through set_TTL() so that 0 can be refused.
    AttributeInsert(kInstanceLevel, 8, CipAttribute::GetAttrData, true, set_TTL, memb_offs(time_to_live),
                    true, kCipUsint);
    AttributeInsert(kInstanceLevel, 9, get_multicast_config, true, set_multicast_config);
    // The timeout is static: false marks the value before it as an absolute address, where
    // attribute 8 passes true with an offset. Swapping the two would make CipInstance::Data()
    // compute a wrong address.
    AttributeInsert(kInstanceLevel, 13, CipAttribute::GetAttrData, true, set_attr_13,
                    reinterpret_cast<uintptr_t>(&CipTCPIPInterfaceInstance::inactivity_timeout_secs), false,
                    kCipUint);

    // The reply has places for attributes 7, 10, 11 and 12, which are not in the table above, so
    // get_all() writes the image itself.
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
    return RegisterOnce<CipTCPIPInterfaceClass>(kCipTcpIpInterfaceClass, [](CipTCPIPInterfaceClass* aClass) {
        s_tcp = aClass;
        UdpSocketMgr::SetInterfaceSource(socketInterface);
        return aClass->InsertNewInstance<CipTCPIPInterfaceInstance>(1) ? kEipStatusOk : kEipStatusError;
    });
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
    // Ids start at 1 and the vector at 0, so id 1 is at index 0. This holds only while instances
    // are inserted in id order without gaps.
    return static_cast<CipTCPIPInterfaceInstance*>(s_tcp->instances[size_t(aInstanceId - 1)]);
}

// Hands out a reference to the live settings, not a copy: ConfigureDomainName() writes through it.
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
    // The name is static, so the id selects nothing and the class need not exist yet.
    CipTCPIPInterfaceInstance::hostname = aHostName;
}

//----- services and attribute functions --------------------------------------

CipStatus CipTCPIPInterfaceClass::get_all(CipInstance* aInstance, CipMessageRouterRequest*,
                                          CipMessageRouterResponse* aResponse)
{
    const CipTCPIPInterfaceInstance* tcp = static_cast<CipTCPIPInterfaceInstance*>(aInstance);
    return replyWith(aResponse, [tcp](BufWriter& aOut) {
        aOut.put32(tcp->status);
        aOut.put32(tcp->configuration_capability);
        aOut.put32(tcp->configuration_control);
        putPhysicalLinkPath(aOut, tcp->Id());
        putInterfaceConfiguration(aOut, tcp->interface_configuration);
        aOut.put_STRING(CipTCPIPInterfaceInstance::hostname, true);
        aOut.fill(6);  // attribute 7
        aOut.put8(tcp->time_to_live);
        putMulticastConfiguration(aOut, tcp->multicast_configuration);
        aOut.put8(0);  // attribute 10
        aOut.fill(kAttr11ImageSize);
        aOut.put8(0);  // attribute 12
        aOut.put16(CipTCPIPInterfaceInstance::inactivity_timeout_secs);
    });
}

CipStatus CipTCPIPInterfaceClass::get_attr_4(CipInstance* aInstance, CipAttribute*, CipMessageRouterRequest*,
                                             CipMessageRouterResponse* aResponse)
{
    return replyWith(aResponse, [aInstance](BufWriter& aOut) { putPhysicalLinkPath(aOut, aInstance->Id()); });
}

CipStatus CipTCPIPInterfaceClass::get_attr_5(CipInstance* aInstance, CipAttribute*, CipMessageRouterRequest*,
                                             CipMessageRouterResponse* aResponse)
{
    const CipTCPIPInterfaceInstance* tcp = static_cast<CipTCPIPInterfaceInstance*>(aInstance);
    return replyWith(
        aResponse, [tcp](BufWriter& aOut) { putInterfaceConfiguration(aOut, tcp->interface_configuration); });
}

CipStatus CipTCPIPInterfaceClass::get_multicast_config(CipInstance* aInstance, CipAttribute*,
                                                       CipMessageRouterRequest*,
                                                       CipMessageRouterResponse* aResponse)
{
    const CipTCPIPInterfaceInstance* tcp = static_cast<CipTCPIPInterfaceInstance*>(aInstance);
    return replyWith(
        aResponse, [tcp](BufWriter& aOut) { putMulticastConfiguration(aOut, tcp->multicast_configuration); });
}

CipStatus CipTCPIPInterfaceClass::set_TTL(CipInstance* aInstance, CipAttribute*,
                                          CipMessageRouterRequest* aRequest,
                                          CipMessageRouterResponse* aResponse)
{
    CipTCPIPInterfaceInstance* tcp = static_cast<CipTCPIPInterfaceInstance*>(aInstance);
    return takeRequest(aRequest, 1, aResponse, [tcp](BufReader& aIn) {
        uint8_t ttl = aIn.get8();
        if (ttl == 0) {
            return CipStatus(kCipErrorInvalidAttributeValue);
        }
        tcp->time_to_live = ttl;
        return CipStatus();
    });
}

CipStatus CipTCPIPInterfaceClass::set_multicast_config(CipInstance* aInstance, CipAttribute*,
                                                       CipMessageRouterRequest* aRequest,
                                                       CipMessageRouterResponse* aResponse)
{
    CipTCPIPInterfaceInstance* tcp = static_cast<CipTCPIPInterfaceInstance*>(aInstance);
    return takeRequest(aRequest, 8, aResponse, [tcp](BufReader& aIn) {
        MulticastAddressConfiguration mc;
        mc.alloc_control = aIn.get8();
        mc.reserved_zero = aIn.get8();
        mc.number_of_allocated_multicast_addresses = aIn.get16();
        uint32_t start = aIn.get32();

        // Cyclic data goes to this group; anything but a multicast group would
        // let any peer redirect the stream to a host of its choice.
        if ((start & 0xF0000000u) != 0xE0000000u) {
            return CipStatus(kCipErrorInvalidAttributeValue);
        }
        mc.starting_multicast_address = htonl(start);
        tcp->multicast_configuration = mc;
        return CipStatus();
    });
}

CipStatus CipTCPIPInterfaceClass::set_attr_13(CipInstance*, CipAttribute*, CipMessageRouterRequest* aRequest,
                                              CipMessageRouterResponse* aResponse)
{
    return takeRequest(aRequest, 2, aResponse, [](BufReader& aIn) {
        CipTCPIPInterfaceInstance::inactivity_timeout_secs = aIn.get16();
        return CipStatus();
    });
}
