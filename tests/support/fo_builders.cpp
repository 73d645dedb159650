#include "fo_builders.h"

#include <arpa/inet.h>
#include <stdio.h>

//----- request builders ----------------------------------------------------------

uint32_t Ncp(int aSize, IOConnType aType, bool isFixed, bool isLarge)
{
    if (isLarge)
        return uint32_t(aSize) | (isFixed ? 0 : 1u << 25) | (2u << 26) | (uint32_t(aType) << 29);
    return uint32_t(aSize) | (isFixed ? 0 : 1u << 9) | (2u << 10) | (uint32_t(aType) << 13);
}

Bytes InputOnlyPath(const Bytes& aConfig)
{
    Bytes path = {0x20, 0x04, 0x24, 0x97, 0x2C, 0x96, 0x2C, 0x64, 0x80, uint8_t(aConfig.size() / 2)};
    path.insert(path.end(), aConfig.begin(), aConfig.end());
    return path;
}

Bytes ForwardOpen::Data() const
{
    Bytes d = {priority_tick, timeout_ticks};
    Put32(&d, o_t_id);
    Put32(&d, t_o_id);
    Put16(&d, serial);
    Put16(&d, vendor);
    Put32(&d, originator_serial);
    d.push_back(multiplier);
    d.insert(d.end(), 3, 0);
    Put32(&d, o_t_rpi);
    large ? Put32(&d, o_t_ncp) : Put16(&d, o_t_ncp);
    Put32(&d, t_o_rpi);
    large ? Put32(&d, t_o_ncp) : Put16(&d, t_o_ncp);
    d.push_back(trigger);
    d.push_back(uint8_t(int(path.size() / 2) + path_words_delta));
    d.insert(d.end(), path.begin(), path.end());
    return d;
}

ForwardOpen Class3Request(uint16_t aSerial, uint32_t aRpi)
{
    ForwardOpen f;
    f.serial = aSerial;
    f.o_t_rpi = aRpi;
    f.t_o_rpi = aRpi;
    f.o_t_ncp = Ncp(504, kIOConnTypePointToPoint, false);
    f.t_o_ncp = Ncp(504, kIOConnTypePointToPoint, false);
    f.trigger = 0xA3;
    f.path = {0x20, 0x02, 0x24, 0x01};
    return f;
}

Bytes ForwardCloseData(uint16_t aSerial, uint16_t aVendor, uint32_t aOriginatorSerial, const Bytes& aPath,
                       int aPathWordsDelta)
{
    Bytes d = {0x0A, 0x0E};
    Put16(&d, aSerial);
    Put16(&d, aVendor);
    Put32(&d, aOriginatorSerial);
    d.push_back(uint8_t(int(aPath.size() / 2) + aPathWordsDelta));
    d.push_back(0);
    d.insert(d.end(), aPath.begin(), aPath.end());
    return d;
}

Bytes SockAddrItem(uint16_t aType, const char* aIp, int aPort)
{
    Bytes item;
    Put16(&item, aType);
    Put16(&item, 16);
    uint32_t ip = ntohl(inet_addr(aIp));
    uint8_t bytes[] = {0, 2, uint8_t(aPort >> 8), uint8_t(aPort), uint8_t(ip >> 24), uint8_t(ip >> 16),
                       uint8_t(ip >> 8), uint8_t(ip)};
    item.insert(item.end(), bytes, bytes + sizeof bytes);
    item.insert(item.end(), 8, 0);
    return item;
}

CmReply CmRequest(CipClient* aClient, uint8_t aService, const Bytes& aData, const Bytes& aExtraItems)
{
    Bytes message = MrRequest(aService, {0x20, 0x06, 0x24, 0x01}, aData);
    Bytes cpf;
    Put16(&cpf, aExtraItems.empty() ? 2 : 3);
    Put16(&cpf, 0);
    Put16(&cpf, 0);
    Put16(&cpf, 0xB2);
    Put16(&cpf, unsigned(message.size()));
    cpf.insert(cpf.end(), message.begin(), message.end());
    cpf.insert(cpf.end(), aExtraItems.begin(), aExtraItems.end());

    CmReply r;
    Bytes reply = aClient->Exchange(EncapMsg(0x6F, aClient->session(), RRDataBody(cpf)));
    if (reply.size() < 24 || reply.size() < 24 + size_t(Get16(reply, 2)))
        return r;
    r.received = true;
    r.encap_status = Get32(reply, 8);
    if (r.encap_status != 0 || reply.size() < 32)
        return r;
    size_t at = 30;
    unsigned items = Get16(reply, at);
    at += 2;
    for (unsigned i = 0; i < items && at + 4 <= reply.size(); ++i) {
        unsigned type = Get16(reply, at);
        size_t length = Get16(reply, at + 2);
        size_t data = at + 4;
        if (type == 0xB2 && length >= 4) {
            r.general_status = reply[data + 2];
            size_t words = reply[data + 3];
            for (size_t w = 0; w < words; ++w)
                r.additional.push_back(Get16(reply, data + 4 + 2 * w));
            r.data.assign(reply.begin() + long(data + 4 + 2 * words), reply.begin() + long(data + length));
        }
        else if (type == 0x8001 && length == 16) {
            r.has_t_o = true;
            r.t_o_port = (reply[data + 2] << 8) | reply[data + 3];
            char ip[32];
            snprintf(ip, sizeof ip, "%d.%d.%d.%d", reply[data + 4], reply[data + 5], reply[data + 6], reply[data + 7]);
            r.t_o_ip = ip;
        }
        at = data + length;
    }
    return r;
}

Bytes IoDatagram(uint32_t aCid, uint32_t aSeq, uint16_t aCount, const Bytes& aData, bool aWithCount)
{
    Bytes d;
    Put16(&d, 2);
    Put16(&d, 0x8002);
    Put16(&d, 8);
    Put32(&d, aCid);
    Put32(&d, aSeq);
    Put16(&d, 0xB1);
    Put16(&d, unsigned(aData.size() + (aWithCount ? 2 : 0)));
    if (aWithCount)
        Put16(&d, aCount);
    d.insert(d.end(), aData.begin(), aData.end());
    return d;
}

Produced ParseProduced(const Bytes& aDatagram)
{
    Produced p;
    if (aDatagram.size() < 20 || Get16(aDatagram, 0) != 2 || Get16(aDatagram, 2) != 0x8002 ||
        Get16(aDatagram, 4) != 8 || Get16(aDatagram, 14) != 0xB1)
        return p;
    size_t length = Get16(aDatagram, 16);
    if (length < 2 || 18 + length != aDatagram.size())
        return p;
    p.cid = Get32(aDatagram, 6);
    p.seq = Get32(aDatagram, 10);
    p.count = Get16(aDatagram, 18);
    p.data.assign(aDatagram.begin() + 20, aDatagram.end());
    p.ok = true;
    return p;
}

