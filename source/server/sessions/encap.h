#ifndef TESSEL_SERVER_SESSIONS_ENCAP_H_
#define TESSEL_SERVER_SESSIONS_ENCAP_H_

/// The EtherNet/IP encapsulation layer on TCP and UDP port 44818: the
/// framing of the TCP stream, the table of TCP connections and sessions, and
/// the dispatch of every received message. The header codec is in
/// encapheader.h.

#include <stdint.h>

#include "app_hooks.h"
#include "byte_bufs.h"
#include "config.h"
#include "encap_result.h"
#include "encapheader.h"
#include "sockaddr.h"
#include "typedefs.h"

/// Reassembly state of one TCP connection: the bytes of the message being
/// received, kept between service passes so that a slow peer never makes
/// the stack wait.
struct TcpRxState {
    unsigned count = 0;         ///< bytes of the current message received so far
    unsigned discard_left = 0;  ///< bytes of an over-long message still to read off
    unsigned discard_total = 0; ///< total length of the over-long message
    uint8_t buf[TESSEL_ETHERNET_BUFFER_SIZE];

    void Reset()
    {
        count = 0;
        discard_left = 0;
        discard_total = 0;
    }
};

/// One slot of the session table: a TCP connection and, once registered,
/// its session.
class EncapSession {
public:
    int m_socket = kSocketInvalid;
    SockAddr m_peeraddr;
    /// Counts the connections the slot has held: a slot taken over by a new
    /// connection within one pass is still told apart from the old one.
    unsigned m_generation = 0;
    uint64_t m_last_activity_usecs = 0;
    uint64_t m_opened_usecs = 0;  ///< stack clock when the TCP connection was accepted
    bool m_is_registered = false;
    TcpRxState m_rx;

    void Clear();
    /// Closes the connection (and stops polling it), then clears the slot.
    void Close();
    void NoteTcpActivity();
};

/// One TCP message on its way through its command's handler.
struct TcpCommand {
    int socket;
    Encapsulation& header;  ///< the decoded header, which the reply reuses
    BufReader data;         ///< the command-specific data behind the header
    BufWriter reply;        ///< where the reply's body goes, behind its header
    EncapSession* session;  ///< the registered session, for the commands that need one
};

/// A row of the TCP command table: the command, whether it needs the
/// registered session its header names, and its handler.
struct TcpCommandRow {
    EncapCmd command;
    bool needs_session;
    EncapResult (*handler)(TcpCommand&);
};

/// The adapter's side of the encapsulation: the start and end of the
/// session layer, the framing of the TCP stream, the commands of TCP
/// messages and UDP datagrams, and the discovery replies.
class EncapServer {
public:

    /// Seeds the random generator of the ListIdentity delay, resets sessions.
    static void Init();
    /// Closes every open TCP connection.
    static void ShutDown();

    /// One message from a TCP connection: reply length at aReply (> 0), 0 for
    /// no reply, negative to close the connection.
    static int HandleReceivedExplicitTcpData(int aSocket, BufReader aCommand, BufWriter aReply);

    /// One datagram from a listener: reply length at aReply (> 0), or 0 or
    /// less for no reply.
    static int HandleReceivedExplicitUdpData(int aSocket, const SockAddr& aFromAddress,
                                             BufReader aCommand, BufWriter aReply, bool isUnicast);

    //-------------------------------------------------- discovery replies
    // Each writes a reply body at the start of aReply and returns its size.

    static int handleReceivedListServicesCommand(BufWriter aReply);
    static int handleReceivedListIdentityCommandImmediate(BufWriter aReply);
    /// The ListIdentity body: this device's address and identity values.
    static int serializeListIdentityResponse(BufWriter aReply);
    static int handleReceivedListInterfacesCommand(BufWriter aReply);
    /// Queues a broadcast ListIdentity reply to be sent after aMSecDelay;
    /// returns 0 (nothing to send now).
    static int handleReceivedListIdentityCommandDelayed(int aSocket, const SockAddr& aFromAddress,
                                                        unsigned aMSecDelay, BufReader aCommand);

private:
    /// The row of aCommand in the table of TCP commands; null for a command
    /// without one.
    static const TcpCommandRow* tcpCommand(EncapCmd aCommand);
    static int handleTcpMessage(int aSocket, BufReader aCommand, BufWriter aReply);
    static int handleUdpMessage(int aSocket, const SockAddr& aFromAddress, BufReader aCommand,
                                BufWriter aReply, bool isUnicast);
    static int registerSession(int aSocket, BufReader aCommand, BufWriter aReply,
                               EncapError* aEncapError, CipUdint* aSessionHandleResult);

};

/// The table of TCP connections and sessions; handle = slot index + 1.
class SessionMgr {
public:
    static EncapSession sessions[TESSEL_NUMBER_OF_SUPPORTED_SESSIONS];

    /// Resets the allocation cursor.
    static void Init();
    /// Closes every slot that holds a connection.
    static void Shutdown();

    static EncapError RegisterTcpConnection(int aSocket, CipUdint* aSessionHandleResult);
    static EncapError RegisterSession(int aSocket, CipUdint* aSessionHandleResult);
    static EncapSession* UpdateRegisteredTcpConnection(int aSocket);
    static EncapSession* CheckRegisteredSession(CipUdint aSessionHandle, int aSocket);
    static EncapError UnregisterSession(CipUdint aSessionHandle, int aSocket);
    static bool CloseBySocket(int aSocket);
    static bool CloseBySessionHandle(CipUdint aSessionHandle);
    /// Periodic hook (every 500 ms): closes every TCP connection that has
    /// not registered a session within register_timeout_usecs, and every
    /// one, with its session, on which nothing has arrived for the
    /// encapsulation inactivity timeout (TCP/IP Interface attribute 13,
    /// seconds; 0 turns that ageing off).
    static void AgeInactivity();

    /// The slot holding aSocket, or null.
    static EncapSession* BySocket(int aSocket);

    /// The one place where the adapter closes a connection on its own:
    /// traces one line with the peer and the reason, tells the application
    /// (SessionClosedByStack), then closes the slot with its session.
    static void CloseForReason(EncapSession& aSession, SessionCloseReason aReason);

    /// A connection that has not registered a session this long after it
    /// was accepted is closed (setting EIP_REGISTER_TIMEOUT_MS).
    static uint64_t register_timeout_usecs;
    /// When all slots are held, a newcomer takes the slot whose peer has
    /// been silent longest, at least this long, and whose session owns no
    /// open class-1 or class-3 connection (setting EIP_IDLE_SESSION_MS).
    static uint64_t takeover_idle_usecs;

private:
    /// Closes the connections that have not registered in time.
    static void closeUnregistered();
    /// Frees the slot a newcomer may take when every slot is held; its index,
    /// or -1 when every peer is working.
    static int takeIdleSlot();

    static int cursor;
};

#endif  // TESSEL_SERVER_SESSIONS_ENCAP_H_
