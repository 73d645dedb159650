#ifndef TESTS_SUPPORT_FO_BUILDERS_H_
#define TESTS_SUPPORT_FO_BUILDERS_H_

// A scanner's side of connections, for tests: Forward Open and Forward
// Close request data, the Connection Manager request in SendRRData with its
// reply taken apart, I/O datagrams built and taken apart.

#include <stdint.h>

#include <string>
#include <vector>

#include "cip_client.h"
#include "cipconnectiondata.h"
#include "encap_peer.h"

/// A network connection parameter word.
uint32_t Ncp(int aSize, IOConnType aType, bool isFixed = true, bool isLarge = false);

/// The connection path of the input-only point with configuration data:
/// class 4, instance 151, connection points 150 and 100, data C0 C1 C2 C3.
Bytes InputOnlyPath(const Bytes& aConfig = {0xC0, 0xC1, 0xC2, 0xC3});

/// The fields of a Forward Open request; the defaults open the input-only
/// point point-to-point at 10 ms.
struct ForwardOpen {
    bool large = false;
    uint8_t priority_tick = 0x0A;
    uint8_t timeout_ticks = 0x0E;
    uint32_t o_t_id = 0;
    uint32_t t_o_id = 0x7E570001;
    uint16_t serial = 1;
    uint16_t vendor = 0x1234;
    uint32_t originator_serial = 0x55667788;
    uint8_t multiplier = 0;
    uint32_t o_t_rpi = 10000;
    uint32_t o_t_ncp = Ncp(10, kIOConnTypePointToPoint);
    uint32_t t_o_rpi = 10000;
    uint32_t t_o_ncp = Ncp(482, kIOConnTypePointToPoint);
    uint8_t trigger = 0x01;
    Bytes path = InputOnlyPath();
    int path_words_delta = 0;  ///< added to the path size byte

    Bytes Data() const;
};

/// A Forward Open of a class-3 connection to the message router.
ForwardOpen Class3Request(uint16_t aSerial, uint32_t aRpi = 2000000);

/// Forward Close request data for a triad, with aPath (size byte + reserved).
Bytes ForwardCloseData(uint16_t aSerial, uint16_t aVendor, uint32_t aOriginatorSerial, const Bytes& aPath = {},
                       int aPathWordsDelta = 0);

/// A socket address item (0x8000 or 0x8001).
Bytes SockAddrItem(uint16_t aType, const char* aIp, int aPort);

/// The reply of a Connection Manager request.
struct CmReply {
    bool received = false;
    uint32_t encap_status = 0;
    int general_status = -1;
    std::vector<uint16_t> additional;
    Bytes data;
    bool has_t_o = false;
    std::string t_o_ip;
    int t_o_port = 0;

    uint32_t OtoTId() const { return Get32(data, 0); }
    uint32_t TtoOId() const { return Get32(data, 4); }
    uint32_t OtoTApi() const { return Get32(data, 16); }
    uint32_t TtoOApi() const { return Get32(data, 20); }
};

/// One request to the Connection Manager (class 6 instance 1) in SendRRData,
/// with further CPF items after the data item.
CmReply CmRequest(CipClient* aClient, uint8_t aService, const Bytes& aData, const Bytes& aExtraItems = {});

/// An I/O datagram: sequenced address item, connected data item holding the
/// 16-bit sequence count (unless aWithCount is false) and aData.
Bytes IoDatagram(uint32_t aCid, uint32_t aSeq, uint16_t aCount, const Bytes& aData, bool aWithCount = true);

/// A produced datagram taken apart.
struct Produced {
    bool ok = false;
    uint32_t cid = 0;
    uint32_t seq = 0;
    uint16_t count = 0;
    Bytes data;
};
Produced ParseProduced(const Bytes& aDatagram);

#endif  // TESTS_SUPPORT_FO_BUILDERS_H_
