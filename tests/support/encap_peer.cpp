/*
 * Builds encapsulation messages and exchanges them over TCP or UDP with a peer that the caller's
 * pump drives. A request is built from the inside out: MrRequest, UnconnectedCpf, RRDataBody, then
 * EncapMsg, whose result goes to SendAll. The waiting functions call the pump before each look at
 * the socket, so that the peer can run in the same thread, and give up after a bounded number of
 * passes.
 */
#include "encap_peer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "byte_bufs.h"
#include "cpf.h"
#include "encapheader.h"

namespace {

const uint8_t kSenderContext[8] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7};

const int kMaxPasses = 2000;  // of about 1 ms each

sockaddr_in ipv4(const char* aIp, int aPort)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(aPort));
    a.sin_addr.s_addr = inet_addr(aIp);
    return a;
}

// Waits up to 1 ms, which paces the loops below: 2000 silent passes take about 2 s. A connection
// closed by the peer is readable too, so recv has to tell the difference.
bool readable(int aSocket)
{
    pollfd p = {aSocket, POLLIN, 0};
    return poll(&p, 1, 1) > 0;
}

}  // namespace

Bytes EncapMsg(uint16_t aCommand, uint32_t aSession, const Bytes& aData, uint32_t aStatus,
               uint32_t aOptions)
{
    // The 24 bytes every header starts with come from the codec. For
    // SendRRData and SendUnitData aData begins with interface handle and
    // timeout, which the codec would write itself: its 30-byte header is cut
    // to 24 and aData follows whole, so that a test can also send those six
    // bytes short or wrong. The length field counts aData in either case
    // (unsigned arithmetic: fewer than 6 bytes still give aData's size).
    Encapsulation header;
    header.SetCommand(EncapCmd(aCommand));
    header.SetSessionHandle(aSession);
    header.SetStatus(aStatus);
    header.SetOptions(aOptions);
    header.SetSenderContext(kSenderContext);
    // Ten bytes of SendRRData are set as 4, to which the codec adds its own 6; four bytes of
    // RegisterSession stay 4.
    header.SetPayloadLength(unsigned(aData.size()) - (header.IsBigHdr() ? 6u : 0u));
    uint8_t head[ENCAPSULATION_DATA_HEADER_LENGTH];
    header.Serialize(BufWriter(head, sizeof head));

    Bytes m(head, head + ENCAPSULATION_HEADER_LENGTH);
    m.insert(m.end(), aData.begin(), aData.end());
    return m;
}

Bytes RegisterSessionMsg(uint16_t aVersion, uint16_t aFlags)
{
    Bytes data(4);
    BufWriter(data.data(), data.size()).put16(aVersion).put16(aFlags);
    return EncapMsg(kEncapCmdRegisterSession, 0, data);
}

Bytes RRDataBody(const Bytes& aCpf)
{
    Bytes d(6);
    BufWriter(d.data(), d.size()).put32(0).put16(5);  // interface handle, timeout
    d.insert(d.end(), aCpf.begin(), aCpf.end());
    return d;
}

Bytes UnconnectedCpf(const Bytes& aMessage)
{
    Cpf cpf(kCpfIdNullAddress, kCpfIdUnconnectedDataItem, nullptr);
    // The data range is set before the size is asked, because the buffer must have room for
    // aMessage too.
    cpf.SetDataRange(ByteBuf(const_cast<uint8_t*>(aMessage.data()), aMessage.size()));
    Bytes c(size_t(cpf.SerializedCount()));
    cpf.Serialize(BufWriter(c.data(), c.size()));
    return c;
}

// The path size is sent in 16-bit words, so aPath needs an even number of bytes: 20 06 24 01 gives
// 2.
Bytes MrRequest(uint8_t aService, const Bytes& aPath, const Bytes& aData)
{
    Bytes m = {aService, uint8_t(aPath.size() / 2)};
    m.insert(m.end(), aPath.begin(), aPath.end());
    m.insert(m.end(), aData.begin(), aData.end());
    return m;
}

void Put16(Bytes* aOut, unsigned aValue)
{
    aOut->push_back(uint8_t(aValue));
    aOut->push_back(uint8_t(aValue >> 8));
}

void Put32(Bytes* aOut, uint32_t aValue)
{
    Put16(aOut, aValue & 0xffff);
    Put16(aOut, aValue >> 16);
}

// at() throws on a message that is too short instead of reading past its end. The bytes 34 12 give
// 0x1234.
uint16_t Get16(const Bytes& aBytes, size_t aAt)
{
    return uint16_t(aBytes.at(aAt) | (aBytes.at(aAt + 1) << 8));
}

uint32_t Get32(const Bytes& aBytes, size_t aAt)
{
    return Get16(aBytes, aAt) | (uint32_t(Get16(aBytes, aAt + 2)) << 16);
}

int TcpConnect(const char* aIp, int aPort)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in to = ipv4(aIp, aPort);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Makes a single send call; a partial send counts as failure.
bool SendAll(int aSocket, const Bytes& aBytes)
{
    return send(aSocket, aBytes.data(), aBytes.size(), MSG_NOSIGNAL) == ssize_t(aBytes.size());
}

// The result can be shorter than aCount, after a close, an error or the last pass, and also
// longer, since each recv takes whatever is there up to 4096 bytes. Callers have to check the
// size.
Bytes ReadWhilePumping(int aSocket, size_t aCount, const Pump& aPump)
{
    Bytes got;
    for (int i = 0; i < kMaxPasses && got.size() < aCount; ++i) {
        aPump();
        if (!readable(aSocket))
            continue;
        uint8_t buf[4096];
        ssize_t n = recv(aSocket, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0)
            break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

// Watches for about 20 ms. A close by the peer counts as an arrival, because it makes the socket
// readable.
bool NothingArrivesWhilePumping(int aSocket, const Pump& aPump)
{
    for (int i = 0; i < 20; ++i) {
        aPump();
        if (readable(aSocket))
            return false;
    }
    return true;
}

// Data that comes before the close is read and dropped. A reset counts as closed, as TCP may send
// one when a socket is closed with unread input.
bool ClosedWhilePumping(int aSocket, const Pump& aPump)
{
    for (int i = 0; i < kMaxPasses; ++i) {
        aPump();
        if (!readable(aSocket))
            continue;
        uint8_t buf[4096];
        ssize_t n = recv(aSocket, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
        if (n < 0 && errno != EAGAIN)
            return false;
    }
    return false;
}

UdpPeer::UdpPeer()
{
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    // Port 0 lets the system choose a free port, so that several peers can exist side by side.
    sockaddr_in local = ipv4("127.0.0.1", 0);
    bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
}

UdpPeer::~UdpPeer()
{
    close(m_fd);
}

bool UdpPeer::SendTo(const char* aIp, int aPort, const Bytes& aBytes)
{
    sockaddr_in to = ipv4(aIp, aPort);
    return sendto(m_fd, aBytes.data(), aBytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           ssize_t(aBytes.size());
}

// Returns one datagram, cut at 2048 bytes. An empty result means that none came in time or that an
// empty one did.
Bytes UdpPeer::ReceiveWhilePumping(const Pump& aPump, int aMaxPasses)
{
    for (int i = 0; i < aMaxPasses; ++i) {
        aPump();
        if (!readable(m_fd))
            continue;
        uint8_t buf[2048];
        ssize_t n = recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n >= 0)
            return Bytes(buf, buf + n);
    }
    return Bytes();
}
