#include "discovery.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <stdexcept>

#include "ciptcpipinterface.h"
#include "config.h"
#include "cpf.h"
#include "sockets.h"
#include "trace.h"

DelayedMsg DelayedMsg::messages[ENCAP_NUMBER_OF_SUPPORTED_DELAYED_ENCAP_MESSAGES];

namespace {

const uint16_t kAfInetOnTheWire = 2;

/// The name of the one service, 16 bytes with its zero padding.
const uint8_t kServiceName[16] = {'C', 'o', 'm', 'm', 'u', 'n', 'i', 'c',
                                  'a', 't', 'i', 'o', 'n', 's', 0,   0};

/// The largest value rand() returns on this platform's C library.
const uint64_t kRandMax = 2147483647u;

}  // namespace

//----- reply bodies ----------------------------------------------------------

int EncapServer::serializeListIdentityResponse(BufWriter aReply)
{
    uint8_t* begin = aReply.data();
    aReply.put16(1);
    aReply.put16(kCpfIdListIdentityResponse);
    // The item's length depends on the product name, so its place is remembered here and filled in
    // at the end.
    uint8_t* length_field = aReply.data();
    aReply += 2;

    aReply.put16(kSupportedProtocolVersion);
    aReply.put16BE(kAfInetOnTheWire);
    aReply.put16BE(kEIP_Reserved_Port);
    aReply.put32BE(ntohl(CipTCPIPInterfaceClass::InterfaceConf(1).ip_address));
    // With family, port and address these eight bytes complete a 16-byte socket address, whose
    // fields are big-endian, unlike the rest of the item.
    aReply.fill(8);
    aReply.put16(vendor_id_);
    aReply.put16(device_type_);
    aReply.put16(product_code_);
    aReply.put8(revision_.major_revision);
    aReply.put8(revision_.minor_revision);
    aReply.put16(status_);
    aReply.put32(serial_number_);
    aReply.put_SHORT_STRING(product_name_, false);
    aReply.put8(0xFF);  // state

    int total = int(aReply.data() - begin);
    // The length leaves out the item count, the type and the length field itself, six bytes in
    // all: a total of 50 gives a length of 44.
    BufWriter(length_field, 2).put16(uint16_t(aReply.data() - (length_field + 2)));
    return total;
}

int EncapServer::handleReceivedListIdentityCommandImmediate(BufWriter aReply)
{
    return serializeListIdentityResponse(aReply);
}

int EncapServer::handleReceivedListServicesCommand(BufWriter aReply)
{
    try {
        uint8_t* begin = aReply.data();
        aReply.put16(1);
        aReply.put16(kCpfIdListServiceResponse);
        // Two bytes of version, two of flags and 16 of name; with the six bytes up to here the
        // body is 26 bytes long.
        aReply.put16(20);
        aReply.put16(kSupportedProtocolVersion);
        aReply.put16(kCapabilityFlagsCipTcp | kCapabilityFlagsCipUdpClass0or1);
        aReply.append(kServiceName, sizeof kServiceName);
        return int(aReply.data() - begin);
    }
    catch (const std::overflow_error&) {
        TESSEL_TRACE_ERR("%s: buffer overrun\n", "handleReceivedListServicesCommand");
        return -1;
    }
}

int EncapServer::handleReceivedListInterfacesCommand(BufWriter aReply)
{
    aReply.put16(0);  // no interfaces
    return 2;
}

//----- delayed ListIdentity --------------------------------------------------

unsigned determineDelayTimeMSecs(unsigned aMaxMSecs)
{
    uint64_t max = aMaxMSecs;
    if (max == 0) {
        max = kListIdentityDefaultDelayTime;
    }
    else if (max < kListIdentityMinimumDelayTime) {
        max = kListIdentityMinimumDelayTime;
    }
    uint64_t r = uint64_t(rand());
    // The product needs 64 bits. With max 2000 and r 1073741823 the result is 999; the largest r
    // gives max itself.
    return unsigned(max * r / kRandMax);
}

int EncapServer::handleReceivedListIdentityCommandDelayed(int aSocket, const SockAddr& aFromAddress,
                                                            unsigned aMSecDelay, BufReader aCommand)
{
    DelayedMsg* slot = nullptr;
    for (DelayedMsg& m : DelayedMsg::messages) {
        if (m.socket == kSocketInvalid) {
            slot = &m;
            break;
        }
    }
    if (!slot) {
        return 0;  // both slots wait already: no reply
    }

    // The reply header is the request's header with only its length changed.
    memcpy(slot->message, aCommand.data(), ENCAPSULATION_HEADER_LENGTH);
    int body = serializeListIdentityResponse(
        BufWriter(slot->message + ENCAPSULATION_HEADER_LENGTH,
                  sizeof slot->message - ENCAPSULATION_HEADER_LENGTH));
    // Bytes 2 and 3 of the header hold the payload length. The rest of the request's header goes
    // back unchanged.
    BufWriter(slot->message + 2, 2).put16(uint16_t(body));
    slot->message_size = unsigned(ENCAPSULATION_HEADER_LENGTH + body);
    slot->receiver = aFromAddress;
    slot->time_out_usecs = int32_t(aMSecDelay * 1000);
    slot->socket = aSocket;  // last: the slot is taken only once it is complete
    return 0;
}

void ManageEncapsulationMessages()
{
    for (DelayedMsg& m : DelayedMsg::messages) {
        if (m.socket == kSocketInvalid) {
            continue;
        }
        m.time_out_usecs -= int32_t(kTesselTimerTickInMicroSeconds);
        // A reply goes out on the tick that takes the count below zero, not at zero: with a tick
        // of 10000, a wait of 20000 ends on the third pass. A delay of 0 therefore waits for the
        // next tick.
        if (m.time_out_usecs < 0) {
            SendUdpData(m.receiver, m.socket, m.Payload());
            m.socket = kSocketInvalid;
        }
    }
}
