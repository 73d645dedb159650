#ifndef TESSEL_CODEC_CPF_H_
#define TESSEL_CODEC_CPF_H_

/// The Common Packet Format: the item list that carries CIP inside
/// SendRRData and SendUnitData and inside every I/O datagram.
///
/// A Cpf holds the decoded items of one packet: one address item, one data
/// item (a view into the received bytes, never owned) and the socket-address
/// items received (rx) and to be sent (tx). The item codec is in the codec
/// library (cpfcodec.cpp).

#include <stdint.h>

#include "byte_bufs.h"
#include "sockaddr.h"
#include "typedefs.h"

/// Item type ids (16 bits on the wire; kCpfIdEmpty only in memory).
enum CpfId {
    kCpfIdEmpty = -1,                   ///< no item of that kind present
    kCpfIdNullAddress = 0x0000,
    kCpfIdListIdentityResponse = 0x000C,
    kCpfIdConnectedAddress = 0x00A1,
    kCpfIdConnectedDataItem = 0x00B1,
    kCpfIdUnconnectedDataItem = 0x00B2,
    kCpfIdListServiceResponse = 0x0100,
    kCpfIdSockAddrInfo_O_T = 0x8000,
    kCpfIdSockAddrInfo_T_O = 0x8001,
    kCpfIdSequencedAddress = 0x8002,
};

/// The two socket-address item kinds.
enum SockAddrId {
    kSockAddr_O_T = 0x8000,
    kSockAddr_T_O = 0x8001,
};

struct AddressItem {
    AddressItem(CpfId aType = kCpfIdEmpty, CipUdint aConnId = 0, CipUdint aEncapSeqNum = 0)
        : type_id(aType),
          length(aType == kCpfIdConnectedAddress ? 4 : aType == kCpfIdSequencedAddress ? 8 : 0),
          connection_identifier(aConnId),
          encap_sequence_number(aEncapSeqNum) {}

    CpfId type_id;
    CipUint length;
    uint32_t connection_identifier;
    /// Sequence number of a sequenced address item; for a connected data
    /// item the 16-bit CIP sequence count.
    uint32_t encap_sequence_number;
};

struct DataItem {
    DataItem(CpfId aType = kCpfIdEmpty) : type_id(aType), length(0), data(nullptr) {}

    CpfId type_id;
    uint16_t length;
    uint8_t* data;  ///< not owned
};

struct SaiiPair {
    SaiiPair() : has_O_T(false), has_T_O(false) {}

    bool has_O_T;
    bool has_T_O;
    SockAddr O_T;
    SockAddr T_O;
};

class Cpf : public Serializeable {
public:
    /// A received explicit packet: peer and session recorded, no items.
    Cpf(const SockAddr& aTcpPeer, CipUdint aSessionHandle);
    /// A produced I/O frame: the address item given, a data item of aDataType
    /// without data.
    Cpf(const AddressItem& aAddressItem, CpfId aDataType);
    /// A packet with a ready payload.
    Cpf(CpfId aAddrType, CpfId aDataType, Serializeable* aPayload);

    bool HasAddr() const { return address_item.type_id != kCpfIdEmpty; }
    bool HasData() const { return data_item.type_id != kCpfIdEmpty; }

    CpfId AddrType() const { return address_item.type_id; }
    void SetAddrType(CpfId aType) { address_item.type_id = aType; }
    void SetAddrLen(CipUint aLength) { address_item.length = aLength; }
    CipUdint AddrConnId() const { return address_item.connection_identifier; }
    void SetAddrConnId(CipUdint aConnId) { address_item.connection_identifier = aConnId; }
    CipUdint AddrEncapSeqNum() const { return address_item.encap_sequence_number; }
    void SetAddrEncapSeqNum(CipUdint aSeqNum) { address_item.encap_sequence_number = aSeqNum; }

    CpfId DataType() const { return data_item.type_id; }
    void SetDataType(CpfId aType) { data_item.type_id = aType; }
    ByteBuf DataRange() const { return ByteBuf(data_item.data, data_item.length); }
    void SetDataRange(const ByteBuf& aRange)
    {
        data_item.data = aRange.data();
        data_item.length = uint16_t(aRange.size());
    }
    BufReader DataItemPayload() const { return BufReader(data_item.data, data_item.length); }
    void SetPayload(Serializeable* aPayload) { payload = aPayload; }

    bool HasRx_O_T() const { return rx.has_O_T; }
    bool HasRx_T_O() const { return rx.has_T_O; }
    bool HasTx_O_T() const { return tx.has_O_T; }
    bool HasTx_T_O() const { return tx.has_T_O; }
    void AddRx(SockAddrId aId, const SockAddr& aAddr) { add(&rx, aId, aAddr); }
    void AddTx(SockAddrId aId, const SockAddr& aAddr) { add(&tx, aId, aAddr); }
    /// The stored address, or null when that kind is not flagged.
    const SockAddr* SaiiRx(SockAddrId aId) const { return get(rx, aId); }
    const SockAddr* SaiiTx(SockAddrId aId) const { return get(tx, aId); }
    void ClearRx_O_T() { rx.has_O_T = false; }
    void ClearRx_T_O() { rx.has_T_O = false; }
    void ClearTx_O_T() { tx.has_O_T = false; }
    void ClearTx_T_O() { tx.has_T_O = false; }

    SockAddr* TcpPeerAddr() { return &tcp_peer; }
    const SockAddr* TcpPeerAddr() const { return &tcp_peer; }
    CipUdint SessionHandle() const { return session_handle; }
    void SetSessionHandle(CipUdint aSessionHandle) { session_handle = aSessionHandle; }

    /// No items: both types absent (connection id and sequence number 0),
    /// no socket-address items.
    void Clear();

    /// Parses a packet into this object: the bytes consumed, or a value <= 0
    /// when the packet is malformed (never reads beyond aSrc).
    int DeserializeCpf(BufReader aSrc);

    int SerializedCount(int aCtl = 0) const override;
    int Serialize(BufWriter aDst, int aCtl = 0) const override;

    AddressItem address_item;
    DataItem data_item;
    SaiiPair rx;
    SaiiPair tx;
    Serializeable* payload;  ///< not owned
    CipUdint session_handle;
    SockAddr tcp_peer;

private:
    static void add(SaiiPair* aPair, SockAddrId aId, const SockAddr& aAddr);
    static const SockAddr* get(const SaiiPair& aPair, SockAddrId aId);

    static int serialize_sockaddr(const SockAddr& aAddr, BufWriter aOutput);
    static int deserialize_sockaddr(SockAddr* aAddr, BufReader aInput);
};

#endif  // TESSEL_CODEC_CPF_H_
