/*
 * Sends one prepared CIP request over and over on a TCP session and checks each reply. Open must
 * come first because Prepare copies the session handle into the request bytes; Exchange then
 * resends those bytes unchanged, which keeps encoding out of the measured time. Replies share one
 * buffer, and each overwrites the last.
 */
#include "explicit_client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "byte_bufs.h"
#include "cipepath.h"
#include "cipmessage.h"
#include "ciptypes.h"
#include "cpf.h"
#include "encapheader.h"

namespace {

// TCP may deliver a reply in pieces, so this loops until aCount bytes are in; a closed connection,
// an error or a timeout gives false.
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

bool sendAll(int aFd, const uint8_t* aBuf, size_t aCount)
{
    // Without MSG_NOSIGNAL, sending on a connection the peer has closed could raise SIGPIPE and
    // end the process.
    return send(aFd, aBuf, aCount, MSG_NOSIGNAL) == ssize_t(aCount);
}

}  // namespace

ExplicitClient::~ExplicitClient()
{
    Close();
}

bool ExplicitClient::Open(const std::string& aIp, std::string* aWhy)
{
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // Small requests leave at once instead of waiting for earlier data to be acknowledged, which
    // could distort the latencies.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Bounds each recv to 5 s, so a silent adapter fails the exchange instead of hanging it.
    timeval tv{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kEIP_Reserved_Port);
    inet_pton(AF_INET, aIp.c_str(), &to.sin_addr);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        *aWhy = std::string("connect: ") + strerror(errno);
        return false;
    }

    // RegisterSession: protocol version 1, no options.
    uint8_t msg[ENCAPSULATION_HEADER_LENGTH + 4];
    Encapsulation header;
    header.SetCommand(kEncapCmdRegisterSession);
    header.SetPayloadLength(4);
    BufWriter w(msg, sizeof msg);
    w += size_t(header.Serialize(w));
    w.put16(1).put16(0);
    if (!sendAll(fd_, msg, sizeof msg) || !receiveReply()) {
        *aWhy = "RegisterSession: no reply";
        return false;
    }
    Encapsulation reply;
    reply.DeserializeEncap(BufReader(reply_, ENCAPSULATION_HEADER_LENGTH));
    if (reply.Status() != 0) {
        *aWhy = "RegisterSession refused";
        return false;
    }
    session_ = reply.SessionHandle();
    return true;
}

void ExplicitClient::Prepare(int aClass, int aInstance, int aAttribute)
{
    CipAppPath path;
    path.SetClass(aClass).SetInstance(aInstance).SetAttribute(aAttribute);
    CipMessageRouterRequest mr(kGetAttributeSingle, path);
    Cpf cpf(kCpfIdNullAddress, kCpfIdUnconnectedDataItem, &mr);

    Encapsulation header;
    header.SetCommand(kEncapCmdSendRRData);
    header.SetSessionHandle(session_);
    header.SetPayloadLength(unsigned(cpf.SerializedCount()));
    BufWriter w(request_, sizeof request_);
    w += size_t(header.Serialize(w));  // with interface handle 0 and timeout 0
    w += size_t(cpf.Serialize(w));
    request_size_ = size_t(w.data() - request_);
}

bool ExplicitClient::receiveReply()
{
    if (!recvAll(fd_, reply_, ENCAPSULATION_HEADER_LENGTH))
        return false;
    // Bytes 2 and 3 of the header hold the payload length; one larger than the rest of reply_ is
    // refused before it could overrun the buffer.
    size_t length = BufReader(reply_ + 2, 2).get16();
    if (length > sizeof reply_ - ENCAPSULATION_HEADER_LENGTH)
        return false;
    return recvAll(fd_, reply_ + ENCAPSULATION_HEADER_LENGTH, length);
}

bool ExplicitClient::Exchange()
{
    if (!sendAll(fd_, request_, request_size_) || !receiveReply())
        return false;
    // Header, interface handle and timeout, then the CPF packet: item count,
    // null address item, data item header, reply service, reserved, status.
    BufReader r(reply_, sizeof reply_);
    Encapsulation header;
    if (header.DeserializeEncap(r) != ENCAPSULATION_DATA_HEADER_LENGTH || header.Status() != 0)
        return false;
    r += ENCAPSULATION_DATA_HEADER_LENGTH;
    r += 2 + 4 + 4;
    uint8_t service = r.get8();
    r.get8();
    uint8_t status = r.get8();
    // A reply carries the request's service code with the top bit set: 0x0E comes back as 0x8E.
    return service == (kGetAttributeSingle | 0x80) && status == 0;
}

void ExplicitClient::Close()
{
    if (fd_ >= 0)
        close(fd_);
    // A second Close, as from the destructor, then does nothing; the descriptor number may belong
    // to another file by that time.
    fd_ = -1;
}
