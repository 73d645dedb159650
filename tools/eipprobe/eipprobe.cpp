// eipprobe ADDRESS [CLASS INSTANCE ATTRIBUTE]
//
// Sends ListIdentity to ADDRESS (UDP, port 44818) and prints the answer, then
// registers a session over TCP and reads one attribute with
// Get_Attribute_Single (default: the Identity object's product name, 1/1/7),
// printing the reply's general status and its data: the Identity object's
// attributes 1 to 7 decoded (the product name as text), the adapter's sensor
// image (4/100/3) as the unit flag and one line per non-zero 32-bit word with
// its index and its value as a signed integer (the PLC reads the image as
// DINTs), anything else in hexadecimal.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "byte_bufs.h"
#include "cipepath.h"
#include "cipmessage.h"
#include "cpf.h"
#include "encapheader.h"
#include "listidentity.h"
#include "sockaddr.h"
#include "trace.h"

namespace {

// In host byte order; main() converts it for the socket address.
const uint16_t kPort = kEIP_Reserved_Port;

// 120 words of 4 bytes: word 0 is the unit flag and words 1 to 119 hold the readings.
const size_t kSensorImageBytes = 480;

const char* const kUsage =
    "Usage: eipprobe ADDRESS [CLASS INSTANCE ATTRIBUTE]\n"
    "\n"
    "Asks the EtherNet/IP device at ADDRESS (an IPv4 address, port 44818) who it is\n"
    "(ListIdentity over UDP), then reads one attribute over a TCP session with\n"
    "Get_Attribute_Single: by default the Identity object's product name (1 1 7).\n"
    "CLASS, INSTANCE and ATTRIBUTE are numbers (decimal, or hexadecimal with 0x).\n"
    "The Identity object's attributes 1 to 7 are printed decoded, the adapter's\n"
    "sensor image (4 100 3) as its unit flag and non-zero words, anything else as\n"
    "hexadecimal bytes. Exit status 0 when both answers came, 1 when one did not,\n"
    "2 for a usage error.\n"
    "\n"
    "Examples:\n"
    "  eipprobe 127.0.0.1            # identity, then the product name\n"
    "  eipprobe 127.0.0.1 4 100 3    # the sensor image of assembly 100\n";

// Starts at the last byte, the most significant one, and shifts it up as the lower ones follow: 2A
// 01 gives 0x01, then 0x012A = 298. A count above 4 would push the top bytes out of the result;
// the callers use 2 and 4.
uint32_t littleEndian(const uint8_t* aBytes, size_t aCount)
{
    uint32_t v = 0;
    for (size_t i = aCount; i-- > 0;)
        v = v << 8 | aBytes[i];
    return v;
}

/// The Identity object's attribute aAttribute (an instance's) as text, or
/// empty when the data is not what that attribute holds.
std::string identityAttribute(unsigned aAttribute, const uint8_t* aData, size_t aSize)
{
    char text[96];
    // Each case checks the size before it touches the data, so a short or empty reply is never
    // read past its end. An empty result makes getAttribute() print the bytes in hexadecimal
    // instead.
    switch (aAttribute) {
    case 1:
    case 2:
    case 3:
        if (aSize != 2)
            return "";
        snprintf(text, sizeof text, "%s %u",
                 aAttribute == 1 ? "vendor id" : aAttribute == 2 ? "device type" : "product code",
                 unsigned(littleEndian(aData, 2)));
        return text;
    case 4:
        if (aSize != 2)
            return "";
        // Two separate bytes, major then minor, and not one 16-bit number: 02 05 prints as
        // revision 2.5.
        snprintf(text, sizeof text, "revision %u.%u", unsigned(aData[0]), unsigned(aData[1]));
        return text;
    case 5:
        if (aSize != 2)
            return "";
        snprintf(text, sizeof text, "status 0x%04X", unsigned(littleEndian(aData, 2)));
        return text;
    case 6:
        if (aSize != 4)
            return "";
        snprintf(text, sizeof text, "serial number %u", unsigned(littleEndian(aData, 4)));
        return text;
    case 7: {
        // SHORT_STRING: a length byte, then that many characters.
        if (aSize < 1 || size_t(aData[0]) != aSize - 1)
            return "";
        std::string name;
        for (size_t i = 1; i < aSize; ++i) {
            unsigned char c = aData[i];
            // The quote and the backslash are escaped along with the unprintable bytes, because
            // the name is printed in quotes and a backslash starts an escape. A byte 0x22 comes
            // out as \x22, so the output can be read back without doubt.
            if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
                name += char(c);
            }
            else {
                snprintf(text, sizeof text, "\\x%02X", unsigned(c));
                name += text;
            }
        }
        return "product name \"" + name + "\"";
    }
    default:
        return "";
    }
}

// Built byte by byte, so neither the host's byte order nor the alignment of the buffer matters.
// The bytes are widened to unsigned before the shift, which keeps the top one from running into a
// sign bit; FF FF FF FF gives -1. There is no bounds check: the image must hold 4 * (aWord + 1)
// bytes.
int32_t wordAt(const uint8_t* aImage, size_t aWord)
{
    const uint8_t* p = aImage + 4 * aWord;
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

/// The unit flag and every non-zero word of assembly 100.
void printSensorImage(const uint8_t* aImage)
{
    const size_t words = kSensorImageBytes / 4;
    int32_t flag = wordAt(aImage, 0);
    // Only the value 1 is imperial; anything else is shown as metric, with the raw number beside
    // it.
    printf("  word   0: %d (unit flag: %s)\n", flag, flag == 1 ? "imperial" : "metric");
    bool any = false;
    for (size_t w = 1; w < words; ++w) {
        // A value of 0 ends the condition as false, so only words that hold something are printed.
        if (int32_t value = wordAt(aImage, w)) {
            printf("  word %3zu: %d\n", w, value);
            any = true;
        }
    }
    if (!any)
        printf("  words 1 to 119 are 0 (no sensor readings)\n");
}

// The limit applies to each recv() and not to a whole reply. When it runs out recv() returns -1,
// which the callers treat like a lost connection.
void setTimeout(int aFd, int aSeconds)
{
    timeval tv{aSeconds, 0};
    setsockopt(aFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

/// An encapsulation message: the header for aCommand, then aBody (for a
/// SendRRData the CPF packet aBody, behind interface handle and timeout).
Bytes message(EncapCmd aCommand, uint32_t aSession, Cpf* aPacket, const Bytes& aBody = {})
{
    // The callers use this in three ways: ListIdentity passes neither packet nor body,
    // RegisterSession a body, and SendRRData a packet. The header is told about the payload before
    // it is measured and serialized.
    Encapsulation header;
    header.SetCommand(aCommand);
    header.SetSessionHandle(aSession);
    header.SetTimeout(5);
    header.SetPayload(aPacket);
    // Counts only the raw body, which is appended after the header has been serialized and is
    // unknown to it otherwise.
    header.SetPayloadLength(unsigned(aBody.size()));
    Bytes m(size_t(header.HeaderLength() + (aPacket ? aPacket->SerializedCount() : 0)));
    int n = header.Serialize(BufWriter(m.data(), m.size()));
    // Cut to what Serialize() reports as written, so that the body follows directly behind it with
    // no gap.
    m.resize(size_t(n));
    m.insert(m.end(), aBody.begin(), aBody.end());
    return m;
}

bool listIdentity(const sockaddr_in& aTo)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    setTimeout(fd, 3);
    // ListIdentity needs no session, hence the handle 0 and no registration first.
    Bytes req = message(kEncapCmdListIdentity, 0, nullptr);
    sendto(fd, req.data(), req.size(), 0, reinterpret_cast<const sockaddr*>(&aTo), sizeof aTo);
    uint8_t buf[600];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    close(fd);
    // Covers both a timeout and a datagram too short for a header. It also has to come before the
    // subtraction below, which would wrap around to a huge size for a shorter answer.
    if (n < ENCAPSULATION_HEADER_LENGTH) {
        printf("ListIdentity: no answer\n");
        return false;
    }
    ListIdentity id;
    try {
        id.DeserializeListIdendityResponse(BufReader(buf + ENCAPSULATION_HEADER_LENGTH,
                                                     size_t(n) - ENCAPSULATION_HEADER_LENGTH));
    }
    catch (const std::exception& e) {
        // The decoder throws on data it cannot parse; that ends this request only, and main()
        // still tries the TCP part.
        printf("ListIdentity: malformed answer (%s)\n", e.what());
        return false;
    }
    printf("ListIdentity: %s, vendor %u, device type %u, product code %u, revision %u.%u, "
           "serial %u, address %s\n",
           id.product_name.c_str(), id.vendor_id, id.device_type, id.product_code,
           id.revision.major_revision, id.revision.minor_revision, unsigned(id.serial_num),
           id.sockaddr.AddrStr().c_str());
    return true;
}

// TCP may deliver a reply in pieces, so this reads on until the count is reached. A result of 0
// means the peer closed the connection and -1 an error or a timeout; both are failures. A count of
// 0 succeeds without reading, as for a reply that is only a header.
bool recvAll(int aFd, uint8_t* aBuf, size_t aCount)
{
    size_t got = 0;
    while (got < aCount) {
        ssize_t n = recv(aFd, aBuf + got, aCount - got, 0);
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

/// Sends aRequest and reads one encapsulation reply: its header into
/// *aHeader, the bytes behind the 24-byte header into *aData.
bool exchange(int aFd, const Bytes& aRequest, Encapsulation* aHeader, Bytes* aData)
{
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the program before it could report anything. A partial send counts as a failure
    // too.
    if (send(aFd, aRequest.data(), aRequest.size(), MSG_NOSIGNAL) != ssize_t(aRequest.size()))
        return false;
    uint8_t head[ENCAPSULATION_HEADER_LENGTH];
    if (!recvAll(aFd, head, sizeof head))
        return false;
    aHeader->DeserializeEncap(BufReader(head, sizeof head));
    // The header says how many bytes follow, so it must be read and decoded before the rest can be
    // asked for.
    aData->resize(aHeader->PayloadLength());
    return recvAll(aFd, aData->data(), aData->size());
}

// Three steps on one connection: register a session, send the request under the handle that came
// back, then take the reply apart layer by layer, from the encapsulation header through the packet
// to the message router response. A failure in any layer prints one line and returns false.
bool getAttribute(const sockaddr_in& aTo, unsigned aClass, unsigned aInstance, unsigned aAttribute)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    setTimeout(fd, 3);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&aTo), sizeof aTo) != 0) {
        perror("connect");
        close(fd);
        return false;
    }
    Encapsulation header;
    Bytes data;
    Bytes version = {1, 0, 0, 0};  // protocol version 1, no options
    // The status is looked at only when the exchange succeeded; before that the header holds no
    // reply.
    if (!exchange(fd, message(kEncapCmdRegisterSession, 0, nullptr, version), &header, &data) ||
        header.Status() != 0) {
        printf("RegisterSession: refused\n");
        close(fd);
        return false;
    }
    // Kept in a variable of its own, because the next exchange overwrites the header.
    uint32_t session = header.SessionHandle();
    printf("RegisterSession: session handle %u\n", session);

    CipAppPath path;
    path.SetClass(int(aClass)).SetInstance(int(aInstance)).SetAttribute(int(aAttribute));
    CipMessageRouterRequest request(kGetAttributeSingle, path);
    // A null address item with an unconnected data item: the request travels without a Forward
    // Open. The packet holds a pointer to the request, so the request must live until the message
    // has been built.
    Cpf packet(kCpfIdNullAddress, kCpfIdUnconnectedDataItem, &request);
    bool ok = exchange(fd, message(kEncapCmdSendRRData, session, &packet), &header, &data);
    // Closing the TCP connection also ends the session, so no unregister message is sent. The
    // reply is already complete in data.
    close(fd);
    // Behind the 24-byte header: interface handle and timeout, then the packet.
    const size_t kRRDataFields = ENCAPSULATION_DATA_HEADER_LENGTH - ENCAPSULATION_HEADER_LENGTH;
    Cpf reply(SockAddr(0, 0), session);
    // The order matters. The size test protects the subtraction in the next condition, and the
    // data type has a meaning only once the packet has been decoded.
    if (!ok || header.Status() != 0 || data.size() <= kRRDataFields ||
        reply.DeserializeCpf(BufReader(data.data() + kRRDataFields, data.size() - kRRDataFields)) <= 0 ||
        reply.DataType() != kCpfIdUnconnectedDataItem) {
        printf("Get_Attribute_Single: no usable reply\n");
        return false;
    }
    CipMessageRouterResponse response(nullptr, ByteBuf());
    try {
        response.DeserializeMRRes(reply.DataItemPayload());
    }
    catch (const std::exception&) {
        printf("Get_Attribute_Single: malformed reply\n");
        return false;
    }
    BufReader value = response.Reader();
    printf("Get_Attribute_Single %u/%u/%u: general status 0x%02X, %zu data bytes", aClass,
           aInstance, aAttribute, unsigned(response.GenStatus()), size_t(value.size()));
    // The exact size is part of the condition because printSensorImage() reads all 480 bytes
    // without checking. An image of another length is printed as plain hexadecimal.
    if (response.GenStatus() == kCipErrorSuccess && aClass == 4 && aInstance == 100 &&
        aAttribute == 3 && value.size() == kSensorImageBytes) {
        printf(" (the sensor image)\n");
        printSensorImage(value.data());
        return true;
    }
    // Instance 0 addresses the class itself, whose attributes have other meanings under the same
    // numbers, so those are left to the hexadecimal output.
    if (response.GenStatus() == kCipErrorSuccess && aClass == 1 && aInstance != 0) {
        std::string decoded = identityAttribute(aAttribute, value.data(), size_t(value.size()));
        if (!decoded.empty()) {
            printf(": %s\n", decoded.c_str());
            return true;
        }
    }
    // Reached for all other objects, for data that did not decode and for error replies, whose
    // bytes may still tell something. The result then depends on the general status alone.
    printf(":");
    for (const uint8_t* b = value.data(); b != value.end(); ++b)
        printf(" %02X", *b);
    printf("\n");
    return response.GenStatus() == kCipErrorSuccess;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 2 && argc != 5) {
        fprintf(stderr, "usage: %s ADDRESS [CLASS INSTANCE ATTRIBUTE] (--help for more)\n", argv[0]);
        return 2;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    // Accepts a dotted IPv4 address only; a host name is a usage error, and no name lookup takes
    // place.
    if (inet_pton(AF_INET, argv[1], &to.sin_addr) != 1) {
        fprintf(stderr, "%s: not an IPv4 address: %s\n", argv[0], argv[1]);
        return 2;
    }
    g_TESSEL_TRACE_LEVEL = 0;  // the codecs' traces are the adapter's, not the probe's
    unsigned cls = 1, inst = 1, attr = 7;
    if (argc == 5) {
        // Base 0 lets strtoul tell the notation from the prefix, so 100 and 0x64 name the same
        // instance.
        cls = unsigned(strtoul(argv[2], nullptr, 0));
        inst = unsigned(strtoul(argv[3], nullptr, 0));
        attr = unsigned(strtoul(argv[4], nullptr, 0));
    }
    bool ok = listIdentity(to);
    // The call stands in front of ok, so the attribute is read even when ListIdentity got no
    // answer. A device that is silent on UDP can still be examined over TCP, and the exit status
    // is 1 all the same.
    ok = getAttribute(to, cls, inst, attr) && ok;
    return ok ? 0 : 1;
}
