// eipprobe ADDRESS [CLASS INSTANCE ATTRIBUTE]
//
// Sends ListIdentity to ADDRESS (UDP, port 44818) and prints the answer, then
// registers a session over TCP and reads one attribute with
// Get_Attribute_Single (default: the Identity object's product name, 1/1/7),
// printing the reply's general status and data in hexadecimal.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const uint16_t kPort = 44818;

void put16(Bytes& b, unsigned v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void put32(Bytes& b, uint32_t v)
{
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

unsigned get16(const uint8_t* p)
{
    return p[0] | (p[1] << 8);
}

uint32_t get32(const uint8_t* p)
{
    return get16(p) | (uint32_t(get16(p + 2)) << 16);
}

Bytes encap(uint16_t aCommand, uint32_t aSession, const Bytes& aData)
{
    Bytes m;
    put16(m, aCommand);
    put16(m, unsigned(aData.size()));
    put32(m, aSession);
    put32(m, 0);
    m.insert(m.end(), 8, 0);
    put32(m, 0);
    m.insert(m.end(), aData.begin(), aData.end());
    return m;
}

void setTimeout(int aFd, int aSeconds)
{
    timeval tv{aSeconds, 0};
    setsockopt(aFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool listIdentity(const sockaddr_in& aTo)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    setTimeout(fd, 3);
    Bytes req = encap(0x63, 0, {});
    sendto(fd, req.data(), req.size(), 0, reinterpret_cast<const sockaddr*>(&aTo), sizeof aTo);
    uint8_t buf[600];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    close(fd);
    if (n < 24 + 40) {
        printf("ListIdentity: no answer\n");
        return false;
    }
    const uint8_t* body = buf + 24;
    const uint8_t* item = body + 6;
    in_addr ip;
    memcpy(&ip, item + 6, 4);
    unsigned name_len = item[32];
    if (38 + 1 + name_len > size_t(n) - 24) {
        printf("ListIdentity: answer too short\n");
        return false;
    }
    std::string name(reinterpret_cast<const char*>(item + 33), name_len);
    printf("ListIdentity: %s, vendor %u, device type %u, product code %u, revision %u.%u, "
           "serial %u, address %s\n",
           name.c_str(), get16(item + 18), get16(item + 20), get16(item + 22), item[24], item[25],
           get32(item + 28), inet_ntoa(ip));
    return true;
}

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

/// Reads one encapsulation reply; its data part goes to *aData.
bool exchange(int aFd, const Bytes& aRequest, uint8_t* aHeader, Bytes* aData)
{
    if (send(aFd, aRequest.data(), aRequest.size(), MSG_NOSIGNAL) != ssize_t(aRequest.size()))
        return false;
    if (!recvAll(aFd, aHeader, 24))
        return false;
    aData->resize(get16(aHeader + 2));
    return recvAll(aFd, aData->data(), aData->size());
}

bool getAttribute(const sockaddr_in& aTo, unsigned aClass, unsigned aInstance, unsigned aAttribute)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    setTimeout(fd, 3);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&aTo), sizeof aTo) != 0) {
        perror("connect");
        close(fd);
        return false;
    }
    uint8_t header[24];
    Bytes data;
    if (!exchange(fd, encap(0x65, 0, {1, 0, 0, 0}), header, &data) || get32(header + 8) != 0) {
        printf("RegisterSession: refused\n");
        close(fd);
        return false;
    }
    uint32_t session = get32(header + 4);
    printf("RegisterSession: session handle %u\n", session);

    // Message-router request with a padded 16-bit logical path.
    Bytes mr = {0x0E, 6, 0x21, 0x00};
    put16(mr, aClass);
    mr.push_back(0x25);
    mr.push_back(0x00);
    put16(mr, aInstance);
    mr.push_back(0x31);
    mr.push_back(0x00);
    put16(mr, aAttribute);
    Bytes rr;
    put32(rr, 0);  // interface handle
    put16(rr, 5);  // timeout
    put16(rr, 2);  // item count
    put16(rr, 0x00);
    put16(rr, 0);  // null address item
    put16(rr, 0xB2);
    put16(rr, unsigned(mr.size()));
    rr.insert(rr.end(), mr.begin(), mr.end());
    bool ok = exchange(fd, encap(0x6F, session, rr), header, &data);
    close(fd);
    if (!ok || get32(header + 8) != 0 || data.size() < 16) {
        printf("Get_Attribute_Single: no usable reply\n");
        return false;
    }
    // interface handle, timeout, item count, null item, data item header, then the reply.
    const uint8_t* reply = data.data() + 16;
    size_t reply_len = get16(data.data() + 14);
    if (reply_len < 4 || 16 + reply_len > data.size()) {
        printf("Get_Attribute_Single: malformed reply\n");
        return false;
    }
    unsigned status = reply[2];
    size_t extra = size_t(reply[3]) * 2;
    printf("Get_Attribute_Single %u/%u/%u: general status 0x%02X, %zu data bytes:", aClass,
           aInstance, aAttribute, status, reply_len - 4 - extra);
    for (size_t i = 4 + extra; i < reply_len; ++i)
        printf(" %02X", reply[i]);
    printf("\n");
    return status == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 5) {
        fprintf(stderr, "usage: %s ADDRESS [CLASS INSTANCE ATTRIBUTE]\n", argv[0]);
        return 2;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    if (inet_pton(AF_INET, argv[1], &to.sin_addr) != 1) {
        fprintf(stderr, "%s: not an IPv4 address: %s\n", argv[0], argv[1]);
        return 2;
    }
    unsigned cls = 1, inst = 1, attr = 7;
    if (argc == 5) {
        cls = unsigned(strtoul(argv[2], nullptr, 0));
        inst = unsigned(strtoul(argv[3], nullptr, 0));
        attr = unsigned(strtoul(argv[4], nullptr, 0));
    }
    bool ok = listIdentity(to);
    ok = getAttribute(to, cls, inst, attr) && ok;
    return ok ? 0 : 1;
}
