#ifndef TESSEL_SERVER_OBJECTS_CIPTCPIPINTERFACE_H_
#define TESSEL_SERVER_OBJECTS_CIPTCPIPINTERFACE_H_

/// The TCP/IP Interface object (class 0xF5): the IP configuration of the
/// adapter's one interface, the TTL and multicast block of multicast I/O
/// connections and the encapsulation inactivity timeout. The rest of the
/// stack reads the settings through the class's static accessors.

#include <string>

#include "cipclass.h"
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

/// The block of multicast addresses that multicast I/O connections use.
struct MulticastAddressConfiguration {
    CipUsint alloc_control = 0;
    CipUsint reserved_zero = 0;
    CipUint number_of_allocated_multicast_addresses = 1;
    CipUdint starting_multicast_address = 0;  ///< network byte order
};

class CipTCPIPInterfaceInstance : public CipInstance {
public:
    explicit CipTCPIPInterfaceInstance(int aInstanceId) : CipInstance(aInstanceId) {}

    /// Stores the three dotted-quad texts (inet_addr, not validated) and
    /// derives the multicast block from the host part of the address.
    EipStatus configureNetworkInterface(const char* ip_address, const char* subnet_mask,
                                        const char* gateway_address);

    CipDword status = 1;
    CipDword configuration_capability = 0x27;
    CipDword configuration_control = 0;
    CipTcpIpInterfaceConfiguration interface_configuration;
    uint8_t time_to_live = 1;
    MulticastAddressConfiguration multicast_configuration;

    /// Encapsulation inactivity timeout in seconds (attribute 13): a TCP
    /// connection idle for that long is closed (SessionMgr::AgeInactivity);
    /// 0 turns it off.
    static CipUint inactivity_timeout_secs;
    /// Host name (attribute 6), shared by all instances.
    static std::string hostname;
};

class CipTCPIPInterfaceClass : public CipClass {
public:
    CipTCPIPInterfaceClass();
    ~CipTCPIPInterfaceClass() override;

    /// Creates and registers the class with instance 1 unless it is
    /// registered already.
    static EipStatus Init();
    static void Shutdown();

    /// Instance aInstanceId (the stack uses 1). The accessors below create
    /// the class on first use when the stack has not been started yet, so
    /// the interface can be configured before CipStackInit().
    static CipTCPIPInterfaceInstance* Instance(int aInstanceId);
    static CipTcpIpInterfaceConfiguration& InterfaceConf(int aInstanceId);
    static MulticastAddressConfiguration& MultiCast(int aInstanceId);
    /// Time-to-live of multicast I/O datagrams (1 at start-up).
    static uint8_t TTL(int aInstanceId);
    static void SetTTL(int aInstanceId, uint8_t aTTL);
    /// The interface's IP address, network byte order.
    static CipUdint IpAddress(int aInstanceId);

    static EipStatus ConfigureNetworkInterface(int aInstanceId, const char* ip_address,
                                               const char* subnet_mask, const char* gateway_address);
    static void ConfigureDomainName(int aInstanceId, const char* aDomainName);
    static void ConfigureHostName(int aInstanceId, const char* aHostName);

    /// Instance-level Get_Attribute_All: the image of attributes 1 to 13.
    static CipStatus get_all(CipInstance* aInstance, CipMessageRouterRequest* aRequest,
                             CipMessageRouterResponse* aResponse);

    static CipStatus get_attr_4(CipInstance* aInstance, CipAttribute* aAttribute,
                                CipMessageRouterRequest* aRequest, CipMessageRouterResponse* aResponse);
    static CipStatus get_attr_5(CipInstance* aInstance, CipAttribute* aAttribute,
                                CipMessageRouterRequest* aRequest, CipMessageRouterResponse* aResponse);
    static CipStatus get_multicast_config(CipInstance* aInstance, CipAttribute* aAttribute,
                                          CipMessageRouterRequest* aRequest,
                                          CipMessageRouterResponse* aResponse);
    /// TTL 0 is refused (0x09); no data 0x13.
    static CipStatus set_TTL(CipInstance* aInstance, CipAttribute* aAttribute,
                             CipMessageRouterRequest* aRequest, CipMessageRouterResponse* aResponse);
    /// Fewer than 8 bytes 0x13; a starting address that is not a multicast
    /// address (224.0.0.0/4) 0x09; both leave the configuration unchanged.
    static CipStatus set_multicast_config(CipInstance* aInstance, CipAttribute* aAttribute,
                                          CipMessageRouterRequest* aRequest,
                                          CipMessageRouterResponse* aResponse);
    /// Fewer than 2 bytes 0x13, value unchanged.
    static CipStatus set_attr_13(CipInstance* aInstance, CipAttribute* aAttribute,
                                 CipMessageRouterRequest* aRequest, CipMessageRouterResponse* aResponse);

    /// The registered class, or null.
    static CipTCPIPInterfaceClass* s_tcp;
};

#endif  // TESSEL_SERVER_OBJECTS_CIPTCPIPINTERFACE_H_
