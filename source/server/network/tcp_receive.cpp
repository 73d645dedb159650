#include "tcp_receive.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include "encap.h"
#include "encap_framer.h"
#include "encapheader.h"
#include "sockets.h"
#include "stackcounters.h"
#include "trace.h"

namespace {

/// Receives what is queued on aSocket, up to aByteCount bytes, without
/// waiting. Returns the count received (0 to aByteCount) or -1 on a receive
/// error; *aPeerClosed is set when the peer has closed the stream before
/// aByteCount bytes arrived.
int EnsuredTcpRecv(int aSocket, uint8_t* aDest, int aByteCount, bool* aPeerClosed)
{
    int received = 0;
    *aPeerClosed = false;
    // A request for 0 bytes skips the loop; recv() with length 0 would return 0 and look like a
    // closed peer.
    while (received < aByteCount) {
        ssize_t n = recv(aSocket, aDest + received, size_t(aByteCount - received), MSG_DONTWAIT);
        if (n > 0) {
            received += int(n);
        }
        else if (n == 0) {
            *aPeerClosed = true;
            break;
        }
        else if (errno == EINTR) {
            // A signal interrupted the call before any byte was taken, so the same request is
            // repeated.
            continue;
        }
        else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The queue is empty. If 10 of 24 requested bytes were there, the result is 10 with
            // *aPeerClosed false, which tells the caller to come back later.
            break;
        }
        else {
            return -1;
        }
    }
    return received;
}

/// Reads off what is queued of an over-long message; the message's total
/// length once all of it is gone, 0 while bytes are still to come, -1 when
/// the stream ended or failed.
int disposeOfLargePacket(int aSocket, TcpRxState& aRx)
{
    while (aRx.discard_left > 0) {
        // Each chunk is limited to the buffer, whose contents are overwritten and ignored. With a
        // 600-byte buffer, 1000 bytes left are read as 600 and then 400.
        int chunk = aRx.discard_left < sizeof aRx.buf ? int(aRx.discard_left) : int(sizeof aRx.buf);
        bool closed;
        int n = EnsuredTcpRecv(aSocket, aRx.buf, chunk, &closed);
        if (n < 0 || (closed && n < chunk))
            return -1;
        aRx.discard_left -= unsigned(n);
        if (n < chunk)
            return 0;  // the rest has not arrived yet
    }
    // Taken before Reset, so the result does not depend on what Reset leaves in the state.
    int total = int(aRx.discard_total);
    aRx.Reset();
    return total;
}

}  // namespace

int ReceiveTcpMsg(int aSocket, BufWriter aMsg)
{
    TESSEL_TRACE_INFO("%s[%d]:\n", __func__, aSocket);

    if (aMsg.capacity() < ENCAPSULATION_HEADER_LENGTH) {
        TESSEL_TRACE_ERR("%s[%d]: aMsg size is too small\n", __func__, aSocket);
        return -1;
    }
    EncapSession* session = SessionMgr::BySocket(aSocket);
    if (!session) {
        TESSEL_TRACE_ERR("%s[%d]: no session holds this socket\n", __func__, aSocket);
        return -1;
    }
    TcpRxState& rx = session->m_rx;

    // Must come before framing: the next bytes in the stream belong to the body being discarded
    // and would otherwise be read as a header.
    if (rx.discard_left > 0)
        return disposeOfLargePacket(aSocket, rx);

    // A message passes through both buffers, so the smaller one sets the limit: 512 for a 512-byte
    // aMsg and a 600-byte rx.buf.
    const size_t capacity = size_t(aMsg.capacity()) < sizeof rx.buf ? size_t(aMsg.capacity()) : sizeof rx.buf;
    const EncapFramer framer(capacity);
    for (;;) {
        EncapFramer::Verdict verdict = framer.Frame(BufReader(rx.buf, rx.count));
        switch (verdict.kind) {
        case EncapFramer::kNeedMore: {
            const bool in_header = rx.count < unsigned(ENCAPSULATION_HEADER_LENGTH);
            bool closed = false;
            // Here verdict.size is the number of bytes still wanted, and they are appended behind
            // those already held. A short read keeps its bytes in rx.buf, and the next call frames
            // from there.
            int n = EnsuredTcpRecv(aSocket, rx.buf + rx.count, int(verdict.size), &closed);
            if (n < 0) {
                if (in_header)
                    TESSEL_TRACE_ERR("%s[%d]: recv() error: %s\n", __func__, aSocket, strerrno().c_str());
                else
                    TESSEL_TRACE_ERR("%s[%d]: error on recv: %s\n", __func__, aSocket, strerrno().c_str());
                return -1;
            }
            rx.count += unsigned(n);
            if (size_t(n) < verdict.size) {
                if (!closed)
                    return 0;  // the message is not complete yet
                if (!in_header)
                    TESSEL_TRACE_ERR("%s[%d]: connection closed by client: %s\n", __func__, aSocket,
                                     strerrno().c_str());
                else if (rx.count == 0)
                    TESSEL_TRACE_ERR("%s[%d]: other end of socket closed by client\n", __func__, aSocket);
                else
                    TESSEL_TRACE_ERR("%s[%d]: recv() error: %s\n", __func__, aSocket, strerrno().c_str());
                return -1;
            }
            // Leaves only the switch; the loop then frames the longer contents of rx.buf again.
            break;
        }
        case EncapFramer::kDiscard:
            byte_dump("rHDR", rx.buf, ENCAPSULATION_HEADER_LENGTH);
            TESSEL_TRACE_ERR("%s[%d]: packet len=%u is too big for #defined TESSEL_ETHERNET_BUFFER_SIZE,\n"
                             "ignoring entire packet with Encap.command='%s'\n",
                             __func__, aSocket, unsigned(verdict.size),
                             ShowEncapCmd(rx.buf[0] | (rx.buf[1] << 8)));
            TESSEL_TRACE_INFO("%s[%d]: count:%d\n", "disposeOfLargePacket", aSocket,
                              int(verdict.size) - ENCAPSULATION_HEADER_LENGTH);
            // The header has already been taken off the stream, so only the rest is left to drain:
            // a 5000-byte message gives discard_left 4976 and discard_total 5000. The count is
            // cleared because rx.buf now serves as scratch space.
            rx.count = 0;
            rx.discard_left = unsigned(verdict.size) - ENCAPSULATION_HEADER_LENGTH;
            rx.discard_total = unsigned(verdict.size);
            return disposeOfLargePacket(aSocket, rx);
        case EncapFramer::kClose:
            TESSEL_TRACE_ERR("%s[%d]: illegal encapsulation data size:%d\n"
                             " possibly out of sync, closing TCP connection\n",
                             __func__, aSocket, int(verdict.size) - ENCAPSULATION_HEADER_LENGTH);
            ++g_stack_counters.malformed;
            return -1;
        case EncapFramer::kFrame:
            memcpy(aMsg.data(), rx.buf, verdict.size);
            // Drops everything buffered, which relies on the framer not having requested bytes
            // beyond this message; a following message is still queued in the socket.
            rx.Reset();
            byte_dump("rTCP", aMsg.data(), int(verdict.size));
            TESSEL_TRACE_INFO("%s[%d]: received %d TCP bytes, command:'%s'\n", __func__, aSocket,
                              int(verdict.size), ShowEncapCmd(aMsg.data()[0] | (aMsg.data()[1] << 8)));
            return int(verdict.size);
        }
    }
}
