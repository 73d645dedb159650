/*
 * Translates between a Cpf and its wire form: an item count, then items that each have a type, a
 * length and a body. DeserializeCpf clears the object and fills the address item, the data item
 * and the rx socket addresses, while Serialize writes the address item, the data item and the tx
 * socket addresses in that order. Received data stays a view into the packet, so that buffer must
 * outlive its use. SerializedCount repeats the size arithmetic of Serialize, and the two must be
 * changed together.
 */
#include "cpf.h"

#include <stdexcept>

#include "trace.h"

namespace {

const int kSockAddrItemLength = 16;

}  // namespace

Cpf::Cpf(const SockAddr& aTcpPeer, CipUdint aSessionHandle)
    : payload(nullptr), session_handle(aSessionHandle), tcp_peer(aTcpPeer)
{
}

Cpf::Cpf(const AddressItem& aAddressItem, CpfId aDataType)
    : address_item(aAddressItem), data_item(aDataType), payload(nullptr), session_handle(0)
{
}

Cpf::Cpf(CpfId aAddrType, CpfId aDataType, Serializeable* aPayload)
    : address_item(aAddrType), data_item(aDataType), payload(aPayload), session_handle(0)
{
}

// The payload pointer, the session handle and the TCP peer survive, so an object can be parsed
// into again without losing its session. For the socket addresses, dropping the flags is enough,
// because get() returns null without them.
void Cpf::Clear()
{
    address_item = AddressItem();
    data_item = DataItem();
    rx.has_O_T = rx.has_T_O = false;
    tx.has_O_T = tx.has_T_O = false;
}

void Cpf::add(SaiiPair* aPair, SockAddrId aId, const SockAddr& aAddr)
{
    if (aId == kSockAddr_O_T) {
        aPair->O_T = aAddr;
        aPair->has_O_T = true;
    }
    else {
        aPair->T_O = aAddr;
        aPair->has_T_O = true;
    }
}

const SockAddr* Cpf::get(const SaiiPair& aPair, SockAddrId aId)
{
    if (aId == kSockAddr_O_T) {
        return aPair.has_O_T ? &aPair.O_T : nullptr;
    }
    return aPair.has_T_O ? &aPair.T_O : nullptr;
}

int Cpf::serialize_sockaddr(const SockAddr& aAddr, BufWriter aOutput)
{
    // Socket addresses are big-endian, unlike the other item fields: family 2, port 2, address 4
    // and 8 zero bytes make 16. The writer is passed by value, so the caller must advance its own
    // by the result.
    aOutput.put16BE(uint16_t(aAddr.Family())).put16BE(uint16_t(aAddr.Port())).put32BE(aAddr.Addr()).fill(8, 0);
    return kSockAddrItemLength;
}

int Cpf::deserialize_sockaddr(SockAddr* aAddr, BufReader aInput)
{
    aAddr->SetFamily(aInput.get16BE());
    aAddr->SetPort(aInput.get16BE());
    aAddr->SetAddr(aInput.get32BE());
    aInput += 8;
    return kSockAddrItemLength;
}

int Cpf::DeserializeCpf(BufReader aSrc)
{
    const uint8_t* begin = aSrc.data();
    Clear();
    try {
        // The count needs no limit of its own, since each item takes at least 4 bytes: a count of
        // 65535 in a short packet runs out of input and ends in the catch below.
        unsigned count = aSrc.get16();
        for (unsigned i = 0; i < count; ++i) {
            CpfId type = CpfId(aSrc.get16());
            uint16_t length = aSrc.get16();
            // Each item is read from its own declared bytes, which must lie
            // within the packet.
            if (aSrc.size() < length) {
                goto failed;
            }
            BufReader item(aSrc.data(), length);
            aSrc += length;

            switch (type) {
            case kCpfIdNullAddress:
            case kCpfIdConnectedAddress:
            case kCpfIdSequencedAddress:
                // A fresh AddressItem drops the ids of an earlier one, so the last address item in
                // a packet wins. Lengths are not tied to the type: 0 leaves both ids 0, 4 reads
                // the connection id only, 8 reads both.
                address_item = AddressItem(type);
                address_item.length = length;
                if (length >= 4) {
                    address_item.connection_identifier = item.get32();
                }
                if (length == 8) {
                    address_item.encap_sequence_number = item.get32();
                }
                break;
            case kCpfIdConnectedDataItem:
            case kCpfIdUnconnectedDataItem:
                data_item.type_id = type;
                data_item.length = length;
                // The cast is needed because DataItem holds a writable pointer; the bytes still
                // belong to the received packet.
                data_item.data = const_cast<uint8_t*>(item.data());
                break;
            case kCpfIdSockAddrInfo_O_T:
            case kCpfIdSockAddrInfo_T_O: {
                // The length must be exact, as deserialize_sockaddr reads and skips a fixed 16
                // bytes.
                if (length != kSockAddrItemLength) {
                    goto failed;
                }
                SockAddr addr(0, 0);
                deserialize_sockaddr(&addr, item);
                AddRx(SockAddrId(type), addr);
                break;
            }
            default:
                goto failed;
            }
        }
        // Bytes behind the last counted item are left unread and are not an error; a count of 0
        // returns 2.
        return int(aSrc.data() - begin);
    }
    catch (const std::range_error&) {
        // fall through to the failure
    }
// The result is the negated number of bytes passed, which is 0 if not even the count could be
// read. Items decoded before the failure stay in the object, so callers must test the result
// before using them.
failed:
    TESSEL_TRACE_ERR("%s: failed\n", "DeserializeCpf");
    return -int(aSrc.data() - begin);
}

namespace {

bool isWrittenAddress(CpfId aType)
{
    return aType == kCpfIdNullAddress || aType == kCpfIdConnectedAddress || aType == kCpfIdSequencedAddress;
}

bool isWrittenData(CpfId aType)
{
    return aType == kCpfIdConnectedDataItem || aType == kCpfIdUnconnectedDataItem;
}

}  // namespace

int Cpf::SerializedCount(int aCtl) const
{
    (void) aCtl;
    // Starts with the 2-byte item count; every item then adds 4 bytes of type and length to its
    // body. A connected address and a connected data item with a 10-byte payload give 2 + 8 + 4 +
    // 10 + 2 = 26.
    int count = 2;
    switch (address_item.type_id) {
    case kCpfIdNullAddress: count += 4; break;
    case kCpfIdConnectedAddress: count += 8; break;
    case kCpfIdSequencedAddress: count += 12; break;
    default: break;
    }
    if (isWrittenData(data_item.type_id)) {
        if (payload) {
            count += 4 + payload->SerializedCount(0) + (data_item.type_id == kCpfIdConnectedDataItem ? 2 : 0);
        }
        else {
            count += 4 + data_item.length;
        }
    }
    count += (tx.has_O_T ? 20 : 0) + (tx.has_T_O ? 20 : 0);
    return count;
}

int Cpf::Serialize(BufWriter aDst, int aCtl) const
{
    (void) aCtl;
    uint8_t* begin = aDst.data();

    // The count goes out before the items, so these conditions must match the branches below. An
    // address or data type that is not written, such as kCpfIdEmpty, is not counted either.
    int items = (isWrittenAddress(address_item.type_id) ? 1 : 0) + (isWrittenData(data_item.type_id) ? 1 : 0) +
                (tx.has_O_T ? 1 : 0) + (tx.has_T_O ? 1 : 0);
    aDst.put16(uint16_t(items));

    switch (address_item.type_id) {
    case kCpfIdNullAddress:
        aDst.put16(kCpfIdNullAddress).put16(0);
        break;
    case kCpfIdConnectedAddress:
        aDst.put16(kCpfIdConnectedAddress).put16(4).put32(address_item.connection_identifier);
        break;
    case kCpfIdSequencedAddress:
        aDst.put16(kCpfIdSequencedAddress).put16(8)
            .put32(address_item.connection_identifier)
            .put32(address_item.encap_sequence_number);
        break;
    default:
        break;
    }

    if (isWrittenData(data_item.type_id)) {
        bool connected = data_item.type_id == kCpfIdConnectedDataItem;
        aDst.put16(uint16_t(data_item.type_id));
        if (payload) {
            int size = payload->SerializedCount(0);
            // For connected data the length includes the 2-byte sequence count written ahead of
            // the payload: 10 payload bytes give 12. Only the low 16 bits of encap_sequence_number
            // are sent.
            aDst.put16(uint16_t(size + (connected ? 2 : 0)));
            if (connected) {
                aDst.put16(uint16_t(address_item.encap_sequence_number));
            }
            aDst += size_t(payload->Serialize(aDst, 0));
        }
        else {
            // Without a payload object the stored bytes go out as they stand and no sequence count
            // is inserted, so connected data must already contain it.
            aDst.put16(data_item.length);
            if (data_item.length) {
                aDst.append(data_item.data, data_item.length);
            }
        }
    }

    if (tx.has_O_T) {
        aDst.put16(kCpfIdSockAddrInfo_O_T).put16(kSockAddrItemLength);
        aDst += size_t(serialize_sockaddr(tx.O_T, aDst));
    }
    if (tx.has_T_O) {
        aDst.put16(kCpfIdSockAddrInfo_T_O).put16(kSockAddrItemLength);
        aDst += size_t(serialize_sockaddr(tx.T_O, aDst));
    }
    return int(aDst.data() - begin);
}
