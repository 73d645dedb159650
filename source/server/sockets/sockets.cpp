#include "sockets.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "config.h"
#include "trace.h"

namespace {

fd_set master_set;
int highest_socket_handle = -1;

void master_set_rem(int aSocket)
{
    TESSEL_ASSERT(aSocket >= 0);
    FD_CLR(aSocket, &master_set);
    if (aSocket == highest_socket_handle && aSocket > 0)
        --highest_socket_handle;
}

}  // namespace

//------------------------------------------------------------- the polled descriptors

void master_set_add(const char* aType, int aSocket)
{
    (void)aType;
    FD_SET(aSocket, &master_set);
    if (aSocket > highest_socket_handle)
        highest_socket_handle = aSocket;
}

void CloseSocket(int aSocket)
{
    if (aSocket < 0)
        return;
    TESSEL_TRACE_INFO("%s[%d]\n", __func__, aSocket);
    master_set_rem(aSocket);
    shutdown(aSocket, SHUT_RDWR);
    close(aSocket);
}

void ClearPolledSockets()
{
    FD_ZERO(&master_set);
    highest_socket_handle = -1;
}

const fd_set& PolledSockets()
{
    return master_set;
}

int HighestPolledSocket()
{
    return highest_socket_handle;
}

bool IsPolled(int aSocket)
{
    return FD_ISSET(aSocket, &master_set);
}

//------------------------------------------------------------- one descriptor

EipStatus SendUdpData(const SockAddr& aSockAddr, int aSocket, BufReader aOutput)
{
    ssize_t sent = sendto(aSocket, aOutput.data(), size_t(aOutput.size()), MSG_DONTWAIT | MSG_NOSIGNAL,
                          aSockAddr, kSockAddrSize);
    if (sent < 0) {
        TESSEL_TRACE_ERR("%s[%d]: errno with sendto(): '%s'\n", __func__, aSocket, strerrno().c_str());
        return kEipStatusError;
    }
    if (sent != aOutput.size()) {
        TESSEL_TRACE_WARN("%s[%d]: data_length != sent_count mismatch, sent %d of %d\n", __func__, aSocket,
                          int(sent), int(aOutput.size()));
        return kEipStatusError;
    }
    return kEipStatusOk;
}

bool SocketAsync(int aSocket, bool isAsync)
{
    if (fcntl(aSocket, F_SETFL, isAsync ? (O_RDWR | O_NONBLOCK) : O_RDWR) < 0) {
        TESSEL_TRACE_ERR("%s[%d]: errno:'%s'\n", __func__, aSocket, strerrno().c_str());
        return false;
    }
    return true;
}

std::string strerrno()
{
    char buf[256];
    // The GNU strerror_r returns the text, which need not be in buf.
    return strerror_r(errno, buf, sizeof buf);
}

void byte_dump(const char* aPrompt, uint8_t* aBytes, int aCount)
{
    // A dump runs for every received TCP message at any trace level but
    // none: at most ten a second, so that a peer cannot flood the output.
    if (g_TESSEL_TRACE_LEVEL == 0)
        return;
    static TraceGate gate;
    if (!gate.Pass(aPrompt))
        return;
    static const char kHex[] = "0123456789abcdef";
    // The adapter's other threads print too (the sensor publisher): each
    // line is formed whole and written in one call, and the stream is held
    // for the dump, so that no other output lands inside it.
    const std::string indent(strlen(aPrompt) + 1, ' ');
    std::string line;
    flockfile(stdout);
    for (int i = 0; i < aCount || i == 0; i += 16) {
        if (i)
            line = indent;
        else
            line = std::string(aPrompt) + ':';
        for (int j = i; j < aCount && j < i + 16; ++j) {
            line += ' ';
            line += kHex[aBytes[j] >> 4];
            line += kHex[aBytes[j] & 0x0f];
        }
        line += '\n';
        fwrite(line.data(), 1, line.size(), stdout);
    }
    funlockfile(stdout);
}
