#include "networkhandler.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <string>

#include "app_hooks.h"
#include "cipcommon.h"
#include "cipconnectionmanager.h"
#include "ciptcpipinterface.h"
#include "discovery.h"
#include "encap.h"
#include "sockets.h"
#include "stackcounters.h"
#include "strprint.h"
#include "tcp_receive.h"
#include "trace.h"
#include "udp_socket_pool.h"

namespace {

/// Backlog of the TCP listener.
const int MAX_NO_OF_TCP_SOCKETS = 10;
/// Period of the session layer's inactivity hook.
const unsigned INACTIVITY_CHECK_PERIOD_USECS = 500000;
/// Datagrams drained per pass from an I/O socket, per connection using it.
const int kIoDatagramsPerConnection = 64;

// The listeners' descriptors and the two time accumulators that NetworkHandlerProcessOnce fills
// and draws down.
struct NetworkStatus {
    int tcp_listener;
    int udp_unicast_listener;
    int udp_local_broadcast_listener;
    int udp_global_broadcast_listener;
    // Time not yet spent on ticks; after a full pass it is less than one tick.
    uint32_t elapsed_time_usecs;
    // Time since the inactivity hook was last due; a long stall can leave more than one period in
    // it.
    uint32_t tcp_inactivity_usecs;
};

NetworkStatus s_sockets = {kSocketInvalid, kSocketInvalid, kSocketInvalid, kSocketInvalid, 0, 0};

/// The one receive buffer: every message is received and answered in it.
uint8_t s_buf[TESSEL_ETHERNET_BUFFER_SIZE];
// Signed, because it is compared with receive results that can be negative.
const int kReceiveBufferSize = int(sizeof s_buf);

fd_set read_set;
// Clock reading up to which time has been added to the accumulators.
unsigned s_last_usecs;

// Monotonic, so setting the wall clock does not disturb the ticks. The result is cut to unsigned
// and, at 32 bits, wraps after about 71.6 minutes; it is good for differences, not for absolute
// times.
unsigned usecs_now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return unsigned(uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u);
}

UsecsClock s_clock = usecs_now;

/// True when aSocket is ready in this pass and still polled; takes it out of
/// the pass's ready set either way.
bool checkSocketSet(int aSocket)
{
    if (aSocket < 0 || !FD_ISSET(aSocket, &read_set))
        return false;
    FD_CLR(aSocket, &read_set);
    if (IsPolled(aSocket))
        return true;
    TESSEL_TRACE_INFO("%s[%d]: closed with pending message\n", __func__, aSocket);
    return false;
}

bool wouldBlock(int aErrno)
{
    // POSIX lets the two codes differ, so both are compared.
    return aErrno == EAGAIN || aErrno == EWOULDBLOCK;
}

bool setIntOption(int aSocket, int aLevel, int aOption, int aValue)
{
    return setsockopt(aSocket, aLevel, aOption, &aValue, sizeof aValue) == 0;
}

void CheckAndHandleTcpListenerSocket()
{
    if (!checkSocketSet(s_sockets.tcp_listener))
        return;

    // Non-blocking accept: a connection reset before it was taken leaves
    // nothing to accept. The new socket never blocks the pass either.
    int new_socket = accept4(s_sockets.tcp_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (new_socket < 0) {
        if (!wouldBlock(errno)) {
            TESSEL_TRACE_ERR("%s[%d]: error on accept: %s\n", __func__, s_sockets.tcp_listener,
                             strerrno().c_str());
        }
        return;
    }
    TESSEL_TRACE_INFO("%s[%d]: new TCP connection\n", __func__, new_socket);

    // The socket is polled only once a session slot is taken; otherwise it is closed at once, and
    // the peer sees the connection end.
    if (SessionMgr::RegisterTcpConnection(new_socket, nullptr) == kEncapErrorSuccess) {
        master_set_add("TCP", new_socket);
    }
    else {
        TESSEL_TRACE_ERR("%s[%d]: rejecting incoming TCP connection since count exceeds\n"
                         " TESSEL_NUMBER_OF_SUPPORTED_SESSIONS (= %d)\n",
                         __func__, new_socket, TESSEL_NUMBER_OF_SUPPORTED_SESSIONS);
        CloseSocket(new_socket);
    }
}

/// Traces of one UDP listener.
struct UdpListenerTexts {
    const char* name;
    const char* unsolicited;
    const char* recv_error;
    const char* not_fully_sent;
};

// Takes one datagram per pass; more of them keep the socket ready for the next select. The reply
// goes back to the sender through the socket the request came in on.
void handleUdpListener(int aSocket, bool isUnicast, const UdpListenerTexts& aTexts, bool isGlobal)
{
    if (!checkSocketSet(aSocket))
        return;

    // The texts are format strings, each of which must match the arguments given here: name and
    // descriptor, plus the error text for recv_error.
    TESSEL_TRACE_STATE(aTexts.unsolicited, aTexts.name, aSocket);

    SockAddr from;
    socklen_t from_len = kSockAddrSize;
    // The UDP listeners are left in blocking mode, so MSG_DONTWAIT is what keeps this call from
    // stalling the whole pass.
    ssize_t received = recvfrom(aSocket, s_buf, kReceiveBufferSize, MSG_DONTWAIT, from, &from_len);
    if (received <= 0) {
        // A datagram dropped after select reported it: nothing to do.
        if (received < 0 && wouldBlock(errno))
            return;
        TESSEL_TRACE_ERR(aTexts.recv_error, aTexts.name, aSocket, strerrno().c_str());
        return;
    }
    if (isGlobal)
        TESSEL_TRACE_INFO("%s[%d]: %d bytes received on global broadcast UDP\n", aTexts.name, aSocket,
                          int(received));

    // Reader and writer cover the same bytes: a reply overwrites the request, so the handler must
    // have read a field before it writes over it.
    int replyz = EncapServer::HandleReceivedExplicitUdpData(aSocket, from, BufReader(s_buf, size_t(received)),
                                                            BufWriter(s_buf, kReceiveBufferSize), isUnicast);
    // Zero or a negative result means that nothing is sent back.
    if (replyz > 0) {
        ssize_t sent =
            sendto(aSocket, s_buf, size_t(replyz), MSG_DONTWAIT | MSG_NOSIGNAL, from, kSockAddrSize);
        TESSEL_TRACE_INFO("%s[%d]: sent %d reply bytes\n", aTexts.name, aSocket, int(sent));
        if (sent != replyz)
            TESSEL_TRACE_INFO(aTexts.not_fully_sent, aTexts.name, aSocket);
    }
}

void CheckAndHandleUdpUnicastSocket()
{
    static const UdpListenerTexts texts = {
        __func__,
        "%s[%d]: unsolicited UDP message on EIP unicast socket\n",
        "%s[%d]: error on recvfrom UDP unicast socket: '%s'\n",
        "%s[%d]: UDP unicast response was not fully sent\n",
    };
    handleUdpListener(s_sockets.udp_unicast_listener, true, texts, false);
}

void CheckAndHandleUdpLocalBroadcastSocket()
{
    static const UdpListenerTexts texts = {
        __func__,
        "%s[%d]: unsolicited UDP on local broadcast socket\n",
        "%s[%d]: error on recvfrom UDP local broadcast socket: '%s'\n",
        "%s[%d]: UDP response was not fully sent\n",
    };
    handleUdpListener(s_sockets.udp_local_broadcast_listener, false, texts, false);
}

void CheckAndHandleUdpGlobalBroadcastSocket()
{
    static const UdpListenerTexts texts = {
        __func__,
        "%s[%d]: unsolicited UDP on global broadcast socket\n",
        "%s[%d]: error on recvfrom UDP global broadcast socket: '%s'\n",
        "%s[%d]: UDP response was not fully sent\n",
    };
    handleUdpListener(s_sockets.udp_global_broadcast_listener, false, texts, true);
}

// Drains the pooled I/O sockets that are ready, up to a limit each, so that one busy socket cannot
// hold up the ticks for ever. With three references the limit is 3 * 64 = 192 datagrams in a pass.
void checkAndHandleUdpSockets()
{
    for (UdpSocket* socket : UdpSocketMgr::GetAllSockets()) {
        if (!checkSocketSet(socket->h()))
            continue;

        // A socket no connection uses any more is still drained, so that a
        // stray datagram is read off and dropped.
        int limit = std::max(socket->RefCount(), 1) * kIoDatagramsPerConnection;
        int i = 0;
        for (; i < limit; ++i) {
            SockAddr from;
            int received = socket->Recv(&from, BufWriter(s_buf, kReceiveBufferSize));
            if (received <= 0) {
                if (!wouldBlock(errno))
                    TESSEL_TRACE_ERR("%s[%d]: errno: '%s'\n", __func__, socket->h(), strerrno().c_str());
                break;
            }
            // An exception costs just the datagram that caused it: it is counted as malformed and
            // draining goes on. Uncaught, it would leave NetworkHandlerProcessOnce before the
            // ticks are run.
            try {
                CipConnMgrClass::RecvConnectedData(socket, from, BufReader(s_buf, size_t(received)));
            }
            catch (const std::exception& e) {
                TESSEL_TRACE_ERR("%s[%d]: datagram dropped: %s\n", __func__, socket->h(), e.what());
                ++g_stack_counters.malformed;
            }
        }
        // An emptied socket leaves the loop by the break with i below limit. Whatever is still
        // queued here is read in the next pass.
        if (i == limit)
            TESSEL_TRACE_ERR("%s[%d]: too much inbound UDP traffic\n", __func__, socket->h());
    }
}

// Receives and answers at most one message. The result decides over the connection:
// kEipStatusError makes the caller close the session, kEipStatusOk keeps it, also when nothing was
// answered.
EipStatus HandleDataOnTcpSocket(int aSocket)
{
    int num_read = ReceiveTcpMsg(aSocket, BufWriter(s_buf, kReceiveBufferSize));
    if (num_read == 0)
        return kEipStatusOk;  // message not complete yet
    // Covers negative results too; less than a header cannot be answered.
    if (num_read < ENCAPSULATION_HEADER_LENGTH)
        return kEipStatusError;
    // A length above the buffer size says that s_buf does not hold the whole message, so it must
    // not be parsed; the stream itself is still in step.
    if (num_read > kReceiveBufferSize)
        return kEipStatusOk;  // over-long message read off and dropped

    int replyz = EncapServer::HandleReceivedExplicitTcpData(aSocket, BufReader(s_buf, size_t(num_read)),
                                                            BufWriter(s_buf, kReceiveBufferSize));
    if (replyz > 0) {
        // Never wait for a peer that does not read, never die of SIGPIPE.
        ssize_t sent = send(aSocket, s_buf, size_t(replyz), MSG_DONTWAIT | MSG_NOSIGNAL);
        TESSEL_TRACE_INFO("%s[%d]: replied with %d bytes\n", __func__, aSocket, int(sent));
        // Also true for -1, as when the peer's full receive window leaves no room to send.
        if (sent != replyz) {
            TESSEL_TRACE_WARN("%s[%d]: TCP response was not fully sent\n", __func__, aSocket);
            return kEipStatusError;  // the stream is out of step with the peer
        }
        return kEipStatusOk;
    }
    if (replyz == 0) {
        TESSEL_TRACE_INFO("%s[%d]: 0 length reply from HandleReceivedExplicitTcpData()\n", __func__,
                          aSocket);
        return kEipStatusOk;
    }
    TESSEL_TRACE_INFO("%s[%d]: < 0 length reply from HandleReceivedExplicitTcpData()\n", __func__,
                      aSocket);
    return kEipStatusError;
}

/// Why the last initialisation of the listeners failed.
std::string s_init_error;

/// Records the failure of aStep ("socket", "bind", ...) for the aKind
/// listener at aAddr with the system's reason aErr.
void noteInitError(const char* aKind, const SockAddr& aAddr, const char* aStep, int aErr)
{
    int saved = errno;  // the traces that follow print it too
    s_init_error = StrPrintf("%s listener %s:%u: %s: %s", aKind, aAddr.AddrStr().c_str(),
                             unsigned(aAddr.Port()), aStep, strerror(aErr));
    errno = saved;
}

/// Opens one UDP listener bound to aAddr; -1 after the failure traces.
/// aSocketText traces a failed socket(): with the function name and errno
/// when aSocketTextNamesFunction is true ("%s: ...%d"), with errno only otherwise.
int openUdpListener(const SockAddr& aAddr, bool aBroadcast, const char* aSocketText,
                    bool aSocketTextNamesFunction, const char* aReuseText, const char* aBindText)
{
    // The failure paths below use plain close, not CloseSocket, since the socket is not in
    // master_set yet.
    int sock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (sock < 0) {
        int err = errno;
        noteInitError("UDP", aAddr, "socket", err);
        if (aSocketTextNamesFunction)
            TESSEL_TRACE_ERR(aSocketText, "NetworkHandlerInitialize", err);
        else
            TESSEL_TRACE_ERR(aSocketText, err);
        return -1;
    }
    if (!setIntOption(sock, SOL_SOCKET, SO_REUSEADDR, 1)) {
        noteInitError("UDP", aAddr, "SO_REUSEADDR", errno);
        if (TESSEL_TRACE_ON(TESSEL_TRACE_LEVEL_ERROR))
            puts(aReuseText);
        close(sock);
        return -1;
    }
    if (aBroadcast && !setIntOption(sock, SOL_SOCKET, SO_BROADCAST, 1)) {
        noteInitError("UDP", aAddr, "SO_BROADCAST", errno);
        TESSEL_TRACE_ERR("error with setting broadcast receive for UDP socket: %s\n", strerrno().c_str());
        close(sock);
        return -1;
    }
    if (bind(sock, aAddr, kSockAddrSize) < 0) {
        // noteInitError restores errno, which strerrno() in the trace below reads again.
        noteInitError("UDP", aAddr, "bind", errno);
        TESSEL_TRACE_ERR(aBindText, strerrno().c_str());
        close(sock);
        return -1;
    }
    return sock;
}

/// No listener is open; of the polled sockets only the pool's I/O sockets
/// are left, which outlive a restart of the handler.
void forgetListeners()
{
    ClearPolledSockets();
    FD_ZERO(&read_set);
    for (UdpSocket* socket : UdpSocketMgr::GetAllSockets())
        master_set_add("UDP", socket->h());
    s_sockets.tcp_listener = kSocketInvalid;
    s_sockets.udp_unicast_listener = kSocketInvalid;
    s_sockets.udp_local_broadcast_listener = kSocketInvalid;
    s_sockets.udp_global_broadcast_listener = kSocketInvalid;
}

/// Opens the TCP listener's socket and binds it to aAddr (it listens once
/// the UDP listeners are open). The socket is s_sockets.tcp_listener even
/// when a later step fails: NetworkHandlerFinish closes it.
EipStatus openTcpListener(const SockAddr& aAddr)
{
    s_sockets.tcp_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s_sockets.tcp_listener < 0) {
        noteInitError("TCP", aAddr, "socket", errno);
        TESSEL_TRACE_ERR("error allocating socket stream listener, %d\n", errno);
        return kEipStatusError;
    }
    TESSEL_TRACE_INFO("s_sockets.tcp_listener == %d\n", s_sockets.tcp_listener);
    if (!setIntOption(s_sockets.tcp_listener, SOL_SOCKET, SO_REUSEADDR, 1)) {
        noteInitError("TCP", aAddr, "SO_REUSEADDR", errno);
        if (TESSEL_TRACE_ON(TESSEL_TRACE_LEVEL_ERROR))
            puts("error setting socket option SO_REUSEADDR on tcp_listener");
        return kEipStatusError;
    }
    if (bind(s_sockets.tcp_listener, aAddr, kSockAddrSize) < 0) {
        noteInitError("TCP", aAddr, "bind", errno);
        TESSEL_TRACE_ERR("%s: bind(%s) error for tcp_listener: %s\n", "NetworkHandlerInitialize",
                         aAddr.AddrStr().c_str(), strerrno().c_str());
        return kEipStatusError;
    }
    return kEipStatusOk;
}

/// The four listeners join the polled sockets.
void pollListeners()
{
    master_set_add("TCP", s_sockets.tcp_listener);
    master_set_add("UDP", s_sockets.udp_unicast_listener);
    master_set_add("UDP", s_sockets.udp_local_broadcast_listener);
    master_set_add("UDP", s_sockets.udp_global_broadcast_listener);
    TESSEL_TRACE_INFO(
        "%s:\n tcp_listener                 :%d\n udp_unicast_listener         :%d\n"
        " udp_local_broadcast_listener :%d\n udp_global_broadcast_listener:%d\n"
        " added to master_set\n",
        "NetworkHandlerInitialize", s_sockets.tcp_listener, s_sockets.udp_unicast_listener,
        s_sockets.udp_local_broadcast_listener, s_sockets.udp_global_broadcast_listener);
}

EipStatus initializeListeners()
{
    const CipTcpIpInterfaceConfiguration& conf = CipTCPIPInterfaceClass::InterfaceConf(1);
    unsigned ip = ntohl(conf.ip_address);
    unsigned mask = ntohl(conf.network_mask);

    forgetListeners();
    s_init_error.clear();
    SockAddr tcp_addr(kEIP_Reserved_Port, ip);
    if (openTcpListener(tcp_addr) != kEipStatusOk)
        return kEipStatusError;

    s_sockets.udp_global_broadcast_listener = openUdpListener(
        SockAddr(kEIP_Reserved_Port, INADDR_BROADCAST), true,
        "%s: error allocating UDP broadcast listener socket, %d\n", true,
        "error setting socket option SO_REUSEADDR on udp_broadcast_listener",
        "error with global broadcast UDP bind: %s\n");
    if (s_sockets.udp_global_broadcast_listener < 0)
        return kEipStatusError;

    s_sockets.udp_local_broadcast_listener = openUdpListener(
        SockAddr(kEIP_Reserved_Port, ip | ~mask), false,
        "error allocating UDP broadcast listener socket, %d\n", false,
        "error setting socket option SO_REUSEADDR on udp_broadcast_listener",
        "error with udp_local_broadcast_listener bind: %s\n");
    if (s_sockets.udp_local_broadcast_listener < 0)
        return kEipStatusError;

    s_sockets.udp_unicast_listener = openUdpListener(
        SockAddr(kEIP_Reserved_Port, ip), false,
        "error allocating UDP unicast listener socket, %d\n", false,
        "error setting socket option SO_REUSEADDR on udp_unicast_listener",
        "error with udp_unicast_listener bind: %s\n");
    if (s_sockets.udp_unicast_listener < 0)
        return kEipStatusError;

    if (listen(s_sockets.tcp_listener, MAX_NO_OF_TCP_SOCKETS) < 0) {
        noteInitError("TCP", tcp_addr, "listen", errno);
        TESSEL_TRACE_ERR("%s: error with listen: %s\n", "NetworkHandlerInitialize", strerrno().c_str());
        return kEipStatusError;
    }
    // accept() must not wait when a connection vanished after select.
    SocketAsync(s_sockets.tcp_listener, true);
    pollListeners();

    s_last_usecs = s_clock();
    s_sockets.elapsed_time_usecs = 0;
    s_sockets.tcp_inactivity_usecs = 0;
    return kEipStatusOk;
}

}  // namespace

//------------------------------------------------------------- service loop

EipStatus NetworkHandlerInitialize()
{
    // Either the four listeners are open or, after the clean-up, none is; the reason can then be
    // read from NetworkHandlerInitError().
    if (initializeListeners() == kEipStatusOk)
        return kEipStatusOk;
    NetworkHandlerFinish();
    return kEipStatusError;
}

// The reference is to the stored text itself, which the next initialisation clears or replaces;
// copy it to keep it.
const std::string& NetworkHandlerInitError()
{
    return s_init_error;
}

namespace {

/// Serves the sockets select found ready in read_set: the listeners, the
/// pool's I/O sockets, then each TCP connection (closed when it fails).
void serveReadySockets()
{
    CheckAndHandleTcpListenerSocket();
    CheckAndHandleUdpUnicastSocket();
    CheckAndHandleUdpLocalBroadcastSocket();
    CheckAndHandleUdpGlobalBroadcastSocket();
    checkAndHandleUdpSockets();

    for (int fd = 0; fd <= HighestPolledSocket(); ++fd) {
        if (!checkSocketSet(fd))
            continue;
        if (HandleDataOnTcpSocket(fd) == kEipStatusError) {
            TESSEL_TRACE_INFO("%s[%d]: calling CloseBySocket()\n", "NetworkHandlerProcessOnce", fd);
            SessionMgr::CloseBySocket(fd);
        }
    }
}

/// Adds the time since the last pass to the stack clock, then runs each
/// stack tick and the TCP inactivity check that is due.
void runDueTimers()
{
    unsigned now = s_clock();
    uint32_t elapsed = uint32_t(now - s_last_usecs);
    s_last_usecs = now;
    s_sockets.elapsed_time_usecs += elapsed;
    s_sockets.tcp_inactivity_usecs += elapsed;
    g_current_usecs += elapsed;

    while (s_sockets.elapsed_time_usecs >= kTesselTimerTickInMicroSeconds) {
        ManageConnections();
        s_sockets.elapsed_time_usecs -= kTesselTimerTickInMicroSeconds;
    }

    if (s_sockets.tcp_inactivity_usecs >= INACTIVITY_CHECK_PERIOD_USECS) {
        s_sockets.tcp_inactivity_usecs -= INACTIVITY_CHECK_PERIOD_USECS;
        SessionMgr::AgeInactivity();
    }
}

}  // namespace

EipStatus NetworkHandlerProcessOnce()
{
    read_set = PolledSockets();
    timeval timeout = {0, 0};
    int ready = select(HighestPolledSocket() + 1, &read_set, nullptr, nullptr, &timeout);
    if (ready < 0) {
        if (errno == EINTR)
            return kEipStatusOk;
        TESSEL_TRACE_ERR("%s: error with select: '%s'\n", __func__, strerrno().c_str());
        return kEipStatusError;
    }
    if (ready > 0)
        serveReadySockets();
    runDueTimers();
    TraceGatesTick();
    LOG_TRACE_FLUSH();
    return kEipStatusOk;
}

int NetworkHandlerWait()
{
    // Output of the caller between passes (session lines, say) goes out
    // before the process sleeps; with nothing buffered this costs no call.
    LOG_TRACE_FLUSH();

    // Time already counted towards the next tick, plus what has passed
    // since the last pass measured it.
    uint64_t counted = uint64_t(s_sockets.elapsed_time_usecs) + uint32_t(s_clock() - s_last_usecs);
    if (counted >= kTesselTimerTickInMicroSeconds)
        return 0;
    long left = long(kTesselTimerTickInMicroSeconds - counted);

    fd_set ready = PolledSockets();
    timeval timeout = {0, left};
    return select(HighestPolledSocket() + 1, &ready, nullptr, nullptr, &timeout);
}

// Closes the listeners only: the I/O sockets stay open in the pool, and initializeListeners puts
// them back into master_set.
EipStatus NetworkHandlerFinish()
{
    CloseSocket(s_sockets.tcp_listener);
    CloseSocket(s_sockets.udp_unicast_listener);
    CloseSocket(s_sockets.udp_local_broadcast_listener);
    CloseSocket(s_sockets.udp_global_broadcast_listener);
    s_sockets.tcp_listener = kSocketInvalid;
    s_sockets.udp_unicast_listener = kSocketInvalid;
    s_sockets.udp_local_broadcast_listener = kSocketInvalid;
    s_sockets.udp_global_broadcast_listener = kSocketInvalid;
    return kEipStatusOk;
}

void ManageConnections()
{
    HandleApplication();
    ManageEncapsulationMessages();
    CipConnMgrClass::ManageConnections();
}

// Replaces the time source and returns the one before, so that a caller can put it back; null
// selects the monotonic clock. s_last_usecs keeps its reading from the old clock until the next
// pass or initialisation.
UsecsClock SetUsecsClock(UsecsClock aClock)
{
    UsecsClock previous = s_clock;
    s_clock = aClock ? aClock : usecs_now;
    return previous;
}
