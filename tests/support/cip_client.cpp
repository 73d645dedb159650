#include "cip_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "byte_bufs.h"
#include "cipepath.h"
#include "cipmessage.h"
#include "cpf.h"
#include "encapheader.h"

Bytes LogicalPath(int aClass, int aInstance, int aAttribute)
{
    CipAppPath path;
    path.SetClass(aClass).SetInstance(aInstance);
    if (aAttribute >= 0)
        path.SetAttribute(aAttribute);
    Bytes p(size_t(path.SerializedCount()));
    path.Serialize(BufWriter(p.data(), p.size()));
    return p;
}

Bytes ListIdentityRequest(uint16_t aMaxDelayMSecs)
{
    Encapsulation header;
    header.SetCommand(kEncapCmdListIdentity);
    const uint8_t context[8] = {uint8_t(aMaxDelayMSecs), uint8_t(aMaxDelayMSecs >> 8), 0x5A, 0xA5, 0x3C, 0xC3, 0x0F, 0xF0};
    header.SetSenderContext(context);
    Bytes m(ENCAPSULATION_HEADER_LENGTH);
    header.Serialize(BufWriter(m.data(), m.size()));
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
    m_fd = aSocket;
    if (m_fd < 0)
        return false;
    Bytes reply = Exchange(RegisterSessionMsg());
    Encapsulation header;
    if (reply.size() != 28 || header.DeserializeEncap(BufReader(reply.data(), reply.size())) != 24 ||
        header.Status() != 0)
        return false;
    m_session = header.SessionHandle();
    return m_session != 0;
}

Bytes CipClient::Exchange(const Bytes& aMessage)
{
    if (!SendAll(m_fd, aMessage))
        return Bytes();
    Bytes header = ReadWhilePumping(m_fd, 24, m_pump);
    if (header.size() < 24)
        return header;
    size_t length = Get16(header, 2);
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
    Bytes reply = Exchange(EncapMsg(kEncapCmdSendRRData, m_session, RRDataBody(UnconnectedCpf(request))));
    Encapsulation header;
    int consumed = header.DeserializeEncap(BufReader(reply.data(), reply.size()));
    if (consumed < ENCAPSULATION_HEADER_LENGTH || reply.size() < ENCAPSULATION_HEADER_LENGTH + header.PayloadLength())
        return r;
    r.received = true;
    r.encap_status = header.Status();
    if (r.encap_status != 0 || consumed != ENCAPSULATION_DATA_HEADER_LENGTH)
        return r;

    BufReader body(reply.data() + ENCAPSULATION_DATA_HEADER_LENGTH,
                   ENCAPSULATION_HEADER_LENGTH + header.PayloadLength() - ENCAPSULATION_DATA_HEADER_LENGTH);
    Cpf cpf(SockAddr(0, 0), m_session);
    if (cpf.DeserializeCpf(body) <= 0 || cpf.DataType() != kCpfIdUnconnectedDataItem || cpf.DataRange().size() < 4)
        return r;
    BufReader item = cpf.DataItemPayload();
    CipMessageRouterResponse response(nullptr, ByteBuf());
    try {
        response.DeserializeMRRes(item);
    }
    catch (const std::exception&) {
        return r;  // more additional status words than a reply may hold, or cut short
    }
    r.reply_service = item.data()[0];  // as on the wire, with the reply bit
    r.general_status = response.GenStatus();
    r.additional_count = item.data()[3];
    BufReader data = response.Reader();
    r.data.assign(data.data(), data.end());
    return r;
}

std::string Hex(const Bytes& aBytes)
{
    std::string s;
    char b[4];
    for (uint8_t v : aBytes) {
        snprintf(b, sizeof b, "%02X ", v);
        s += b;
    }
    return s;
}
