#ifndef TESSEL_ENET_ENCAP_NETWORKHANDLER_H_
#define TESSEL_ENET_ENCAP_NETWORKHANDLER_H_

/// The stack's run-time engine: the listeners on port 44818, the one
/// non-waiting select pass over every socket, the wait between passes, the
/// stack clock and its 10 ms ticks; and the pool of shared UDP sockets for
/// I/O data.

#include <stdint.h>

#include <string>
#include <vector>

#include "byte_bufs.h"
#include "sockaddr.h"
#include "typedefs.h"

//------------------------------------------------------ service loop

/// Opens the four listeners; kEipStatusOk or kEipStatusError.
EipStatus NetworkHandlerInitialize();
/// One service pass; kEipStatusError only when select fails (not EINTR).
/// Writes out the traces of the pass at its end (LOG_TRACE_FLUSH).
EipStatus NetworkHandlerProcessOnce();
/// The pause between two passes: returns as soon as a polled socket is
/// readable, when the next tick is due, or when a signal arrives, whichever
/// comes first; never later than one tick after the last pass. Consumes
/// nothing: the next pass finds the same sockets ready. Flushes the traces
/// written since the last pass before it waits. Returns the number of
/// readable descriptors, 0 when the tick is due, -1 when interrupted by a
/// signal (errno EINTR) or when select failed (the next pass reports it).
int NetworkHandlerWait();
/// Closes the four listeners; always kEipStatusOk.
EipStatus NetworkHandlerFinish();

/// Source of the monotonic time, in microseconds truncated to 32 bits, that
/// the service pass measures elapsed time with.
typedef unsigned (*UsecsClock)();
/// Replaces the time source (null restores the system's monotonic clock);
/// returns the previous one. Lets a test drive the tick accounting.
UsecsClock SetUsecsClock(UsecsClock aClock);

//------------------------------------------------------ socket utilities

/// Sends aOutput as one datagram to aSockAddr from aSocket.
EipStatus SendUdpData(const SockAddr& aSockAddr, int aSocket, BufReader aOutput);
/// Stops polling a descriptor and closes it; a negative descriptor is ignored.
void CloseSocket(int aSocket);
/// Switches a descriptor to non-blocking (true) or blocking mode.
bool SocketAsync(int aSocket, bool isAsync);
/// Text of the current errno.
std::string strerrno();
/// Hex dump to standard output, whatever the trace level.
void byte_dump(const char* aPrompt, uint8_t* aBytes, int aCount);
/// Starts polling a descriptor; aType is a label ("TCP", "UDP").
void master_set_add(const char* aType, int aSocket);

//------------------------------------------------------ UDP I/O socket pool

/// One shared UDP socket (interface entry), or one multicast group joined on
/// such a socket (group entry).
class UdpSocket {
public:
    UdpSocket(const SockAddr& aSockAddr, int aSocket)
        : m_sockaddr(aSockAddr), m_socket(aSocket), m_ref_count(1), m_underlying(nullptr)
    {
    }

    /// Sends the reader's bytes as one datagram to aAddr.
    EipStatus Send(const SockAddr& aAddr, const BufReader& aReader);
    /// Receives one datagram into the writer's space, the sender into *aAddr;
    /// the byte count, or -1 with errno set (EAGAIN when nothing is queued).
    int Recv(SockAddr* aAddr, const BufWriter& aWriter);

    const SockAddr& SocketAddress() const { return m_sockaddr; }
    int h() const { return m_socket; }
    int RefCount() const { return m_ref_count; }

private:
    friend class UdpSocketMgr;

    SockAddr m_sockaddr;       ///< bound local address, or group address and port
    int m_socket;              ///< a group entry carries its interface entry's descriptor
    int m_ref_count;           ///< number of holders
    UdpSocket* m_underlying;   ///< the interface entry of a group entry
};

/// Hands out shared, reference-counted UDP sockets for I/O connections.
class UdpSocketMgr {
public:
    typedef std::vector<UdpSocket*> sockets;

    /// A socket bound to aSockAddr; with aMulticast, the group entry of that
    /// group joined on it. Null on failure. Match each with ReleaseSocket.
    static UdpSocket* GrabSocket(const SockAddr& aSockAddr, const SockAddr* aMulticast);
    /// Drops one reference; false when the entry is in neither list.
    static bool ReleaseSocket(UdpSocket* aUdpSocket);
    /// The interface entries, which the service pass polls.
    static sockets& GetAllSockets() { return m_sockets; }

private:
    static int createSocket(const SockAddr& aSockAddr);
    static UdpSocket* alloc(const SockAddr& aSockAddr, int aSocket);
    static void free(UdpSocket* aUdpSocket);
    static UdpSocket* find(const SockAddr& aSockAddr, const sockets& aList);

    static sockets m_sockets;    ///< interface entries
    static sockets m_multicast;  ///< group entries
    static sockets m_free;       ///< group entries kept for reuse

    /// Returns the entries to the heap at process exit.
    struct AtExit {
        ~AtExit();
    };
    static AtExit m_at_exit;
};

#endif  // TESSEL_ENET_ENCAP_NETWORKHANDLER_H_
