/*
 * A small client that sends encapsulated requests over TCP and takes the replies apart. Open()
 * must succeed first, because it registers the session whose handle Request() puts into its
 * messages. Both go through Exchange(), which sends one message and reads one reply while running
 * the pump it was given. Failures show up as short or empty replies, not as exceptions.
 */
#include "cip_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void logical(Bytes* aOut, uint8_t aSegment, int aValue)
{
    // Values below 256 use the short form: class 4 gives 20 04. Larger ones set the low bit of the
    // segment and add a zero byte, so the 16-bit value starts at an even offset: instance 300
    // gives 25 00 and then 300.
    if (aValue < 0x100) {
        aOut->push_back(aSegment);
        aOut->push_back(uint8_t(aValue));
    }
    else {
        aOut->push_back(uint8_t(aSegment | 1));
        aOut->push_back(0);
        Put16(aOut, unsigned(aValue));
    }
}

}  // namespace

Bytes LogicalPath(int aClass, int aInstance, int aAttribute)
{
    Bytes p;
    logical(&p, 0x20, aClass);
    logical(&p, 0x24, aInstance);
    // A negative attribute leaves that segment out, for paths that end at the instance.
    if (aAttribute >= 0)
        logical(&p, 0x30, aAttribute);
    return p;
}

Bytes ListIdentityRequest(uint16_t aMaxDelayMSecs)
{
    Bytes m;
    Put16(&m, 0x63);
    Put16(&m, 0);
    Put32(&m, 0);  // session
    Put32(&m, 0);  // status
    Put16(&m, aMaxDelayMSecs);
    for (uint8_t b : {0x5A, 0xA5, 0x3C, 0xC3, 0x0F, 0xF0})
        m.push_back(b);
    Put32(&m, 0);  // options
    return m;
}

CipClient::CipClient(const char* aIp, Pump aPump) : m_ip(aIp), m_pump(std::move(aPump)) {}

CipClient::~CipClient()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool CipClient::Open()
{
    return Open(TcpConnect(m_ip.c_str(), 44818));
}

bool CipClient::Open(int aSocket)
{
    // Stored before anything can fail, so the destructor closes the socket even if registration is
    // refused.
    m_fd = aSocket;
    if (m_fd < 0)
        return false;
    Bytes reply = Exchange(RegisterSessionMsg());
    // A good answer is the 24-byte header plus 4 bytes of data, with status 0 at offset 8.
    if (reply.size() != 28 || Get32(reply, 8) != 0)
        return false;
    m_session = Get32(reply, 4);
    return m_session != 0;
}

Bytes CipClient::Exchange(const Bytes& aMessage)
{
    if (!SendAll(m_fd, aMessage))
        return Bytes();
    Bytes header = ReadWhilePumping(m_fd, 24, m_pump);
    // A short header is handed back as it is; callers tell from the size that the exchange failed.
    if (header.size() < 24)
        return header;
    size_t length = Get16(header, 2);
    // Whatever came in beyond the header counts towards the body, so only the remainder is waited
    // for.
    size_t extra = header.size() - 24;
    if (extra < length) {
        Bytes rest = ReadWhilePumping(m_fd, length - extra, m_pump);
        header.insert(header.end(), rest.begin(), rest.end());
    }
    return header;
}

CipReply CipClient::Request(uint8_t aService, const Bytes& aPath, const Bytes& aData)
{
    Bytes request = MrRequest(aService, aPath, aData);
    CipReply r;
    Bytes reply = Exchange(EncapMsg(0x6F, m_session, RRDataBody(UnconnectedCpf(request))));
    // An incomplete reply returns before received is set, which sets it apart from a complete
    // reply with an error status.
    if (reply.size() < 24 || reply.size() < 24 + size_t(Get16(reply, 2)))
        return r;
    r.received = true;
    r.encap_status = Get32(reply, 8);
    // 24 header, 4 interface handle, 2 timeout, 2 count, 4 null item, 4 data item header.
    const size_t mr_at = 40;
    if (r.encap_status != 0 || reply.size() < mr_at + 4)
        return r;
    // The data item's length is in the last two bytes of its header, just before offset 40.
    size_t item_length = Get16(reply, 38);
    r.reply_service = reply[mr_at];
    r.general_status = reply[mr_at + 2];
    r.additional_count = reply[mr_at + 3];
    // Each additional status word takes 2 bytes: with one of them the data starts at 40 + 4 + 2 =
    // 46.
    size_t data_at = mr_at + 4 + 2 * size_t(r.additional_count);
    size_t end = mr_at + item_length;
    // If the lengths in the reply contradict each other, data stays empty and nothing is read past
    // the end.
    if (data_at <= end && end <= reply.size())
        r.data.assign(reply.begin() + long(data_at), reply.begin() + long(end));
    return r;
}

std::string Hex(const Bytes& aBytes)
{
    std::string s;
    // Two digits, a space and the terminating zero fill the four bytes.
    char b[4];
    for (uint8_t v : aBytes) {
        snprintf(b, sizeof b, "%02X ", v);
        s += b;
    }
    return s;
}
