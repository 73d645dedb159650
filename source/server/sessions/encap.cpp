#include "encap.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <exception>

#include "cipcommon.h"
#include "cipconnectionmanager.h"
#include "ciptcpipinterface.h"
#include "cpf.h"
#include "cpf_dispatch.h"
#include "discovery.h"
#include "sockets.h"
#include "stackcounters.h"
#include "trace.h"

//------------------------------------------------------------- sessions

EncapSession SessionMgr::sessions[TESSEL_NUMBER_OF_SUPPORTED_SESSIONS];
// Index of the slot given out last. The search for a free slot starts behind it, so a slot just
// freed, and with it its handle, is not normally reused at once.
int SessionMgr::cursor = 0;

namespace {

const int kSessionCount = int(sizeof(SessionMgr::sessions) / sizeof(SessionMgr::sessions[0]));

int inc_wrap(int aIndex)
{
    return aIndex + 1 < kSessionCount ? aIndex + 1 : 0;
}

}  // namespace

// m_generation is left alone on purpose of its use: it has to keep counting across connections for
// a reused slot to be told from its former holder.
void EncapSession::Clear()
{
    m_socket = kSocketInvalid;
    // Only the family is reset: the address of the last peer stays readable,
    // so that the application can still name the connection that closed.
    m_peeraddr.SetFamily(0);
    m_last_activity_usecs = 0;
    m_is_registered = false;
    // Drops a half-received message, which would otherwise be joined to the first bytes of the
    // slot's next connection.
    m_rx.Reset();
}

void EncapSession::Close()
{
    // The socket must be closed before Clear() overwrites its number.
    CloseSocket(m_socket);
    Clear();
    // The handle follows from the slot's position in the table. An EncapSession that lies outside
    // the table has no handle, so nothing is reported for it. The slot is already free when
    // SessionClosed runs.
    ptrdiff_t index = this - SessionMgr::sessions;
    if (index >= 0 && index < kSessionCount)
        CipConnMgrClass::SessionClosed(CipUdint(index + 1));
}

void EncapSession::NoteTcpActivity()
{
    TESSEL_TRACE_INFO("%s[%d]\n", __func__, m_socket);
    m_last_activity_usecs = g_current_usecs;
}

void SessionMgr::Init()
{
    cursor = 0;
}

void SessionMgr::Shutdown()
{
    for (EncapSession& session : sessions) {
        if (session.m_socket != kSocketInvalid)
            session.Close();
    }
}

EncapSession* SessionMgr::BySocket(int aSocket)
{
    // aSocket has to be a real socket: kSocketInvalid would match the first free slot.
    for (EncapSession& session : sessions) {
        if (session.m_socket == aSocket)
            return &session;
    }
    return nullptr;
}

EncapError SessionMgr::RegisterTcpConnection(int aSocket, CipUdint* aSessionHandleResult)
{
    cursor = inc_wrap(cursor);
    int tried = 0;
    while (sessions[cursor].m_socket != kSocketInvalid) {
        // tried counts the held slots seen. When it reaches kSessionCount the search has gone
        // round the table once: with four slots and the cursor at 2, it looks at 3, 0, 1 and 2
        // before it tries a takeover.
        if (++tried == kSessionCount) {
            // Every slot is held: a silent peer without connections gives
            // its slot up.
            int taken = takeIdleSlot();
            if (taken < 0)
                return kEncapErrorInsufficientMemory;
            cursor = taken;
            break;
        }
        cursor = inc_wrap(cursor);
    }

    EncapSession& session = sessions[cursor];
    // Clearing first removes what the former connection left, such as its registered flag and
    // receive state.
    session.Clear();
    session.m_socket = aSocket;
    socklen_t len = kSockAddrSize;
    if (getpeername(aSocket, session.m_peeraddr, &len) < 0) {
        TESSEL_TRACE_ERR("%s[%d]: errno for peername(): '%s'\n", __func__, aSocket,
                         strerrno().c_str());
        // Gives the slot back without closing aSocket, which stays with the caller. The generation
        // has not been raised yet, so it counts only connections that were accepted into the slot.
        session.m_socket = kSocketInvalid;
        return kEncapErrorIncorrectData;
    }
    TESSEL_TRACE_INFO("%s[%d]: session peer:%s\n", __func__, aSocket,
                      session.m_peeraddr.AddrStr().c_str());
    session.NoteTcpActivity();
    session.m_opened_usecs = g_current_usecs;
    ++session.m_generation;
    // The caller may pass null when it does not need the handle. The connection has a handle from
    // now on, but CheckRegisteredSession refuses it until the session is registered.
    if (aSessionHandleResult)
        *aSessionHandleResult = CipUdint(cursor + 1);
    return kEncapErrorSuccess;
}

EncapError SessionMgr::RegisterSession(int aSocket, CipUdint* aSessionHandleResult)
{
    int index = 0;
    while (index < kSessionCount && sessions[index].m_socket != aSocket)
        ++index;
    // The socket must already have a slot from RegisterTcpConnection; this function never creates
    // one.
    TESSEL_ASSERT(index < int( sizeof(sessions)/sizeof(sessions[0]) ));

    EncapSession& session = sessions[index];
    *aSessionHandleResult = CipUdint(index + 1);
    // A second registration on the same connection is refused, but the handle has been stored
    // already, so the caller still gets the one in force.
    if (session.m_is_registered)
        return kEncapErrorInvalidOrUnsupportedCommand;

    session.m_is_registered = true;
    ++g_stack_counters.sessions_opened;
    TESSEL_TRACE_INFO("%s[%d]: session_id:%d\n", __func__, aSocket, index + 1);
    return kEncapErrorSuccess;
}

EncapSession* SessionMgr::UpdateRegisteredTcpConnection(int aSocket)
{
    EncapSession* session = BySocket(aSocket);
    if (!session) {
        TESSEL_TRACE_INFO("%s[%d]: no socket match\n", __func__, aSocket);
        return nullptr;
    }
    session->NoteTcpActivity();
    return session;
}

EncapSession* SessionMgr::CheckRegisteredSession(CipUdint aSessionHandle, int aSocket)
{
    // Handles start at 1, so 0 and values past the table are turned away before the handle becomes
    // an index: handle 3 means sessions[2].
    if (aSessionHandle < 1 || aSessionHandle > CipUdint(kSessionCount))
        return nullptr;
    EncapSession& session = sessions[aSessionHandle - 1];
    // The socket must match too, so a connection cannot use a session that was registered on
    // another one.
    if (session.m_socket != aSocket || !session.m_is_registered)
        return nullptr;
    return &session;
}

EncapError SessionMgr::UnregisterSession(CipUdint aSessionHandle, int aSocket)
{
    TESSEL_TRACE_INFO("%s[%d]: session_id:%d\n", __func__, aSocket, int(aSessionHandle));
    if (aSessionHandle < 1 || aSessionHandle > CipUdint(kSessionCount))
        return kEncapErrorInvalidSessionHandle;
    EncapSession& session = sessions[aSessionHandle - 1];
    // Only the socket is compared, not the registered flag, so a connection that never registered
    // can also be ended by its slot's handle. Success closes the TCP connection itself, not just
    // the session.
    if (session.m_socket != aSocket)
        return kEncapErrorInvalidSessionHandle;
    session.Close();
    return kEncapErrorSuccess;
}

bool SessionMgr::CloseBySocket(int aSocket)
{
    TESSEL_TRACE_INFO("%s[%d]\n", __func__, aSocket);
    EncapSession* session = BySocket(aSocket);
    if (!session)
        return false;
    session->Close();
    return true;
}

bool SessionMgr::CloseBySessionHandle(CipUdint aSessionHandle)
{
    // A handle outside the table breaks the caller's contract, while one whose slot is free is an
    // ordinary case and returns false.
    TESSEL_ASSERT(aSessionHandle && aSessionHandle <= unsigned( sizeof(sessions)/sizeof(sessions[0]) ));
    EncapSession& session = sessions[aSessionHandle - 1];
    if (session.m_socket == kSocketInvalid) {
        TESSEL_TRACE_INFO("%s: inactive aSessionHandle:%d\n", __func__, int(aSessionHandle));
        return false;
    }
    session.Close();
    return true;
}

void SessionMgr::AgeInactivity()
{
    // Runs ahead of the timeout test, so unregistered connections are still closed when inactivity
    // ageing is turned off.
    closeUnregistered();
    // The TCP/IP Interface object's encapsulation inactivity timeout, read
    // at every check so that a change applies to every open connection.
    unsigned timeout_secs = CipTCPIPInterfaceInstance::inactivity_timeout_secs;
    if (timeout_secs == 0)
        return;  // disabled
    // Multiplied in 64 bits, because from 4295 seconds on the microseconds no longer fit in 32.
    uint64_t limit_usecs = uint64_t(timeout_secs) * 1000000u;
    for (EncapSession& session : sessions) {
        if (session.m_socket == kSocketInvalid)
            continue;
        // A connection silent for exactly the limit is closed: at 120 seconds that is 120000000
        // microseconds since its last message.
        if (g_current_usecs - session.m_last_activity_usecs < limit_usecs)
            continue;
        // Closing the slot ends the session and with it its class-3
        // connections.
        CloseForReason(session, SessionCloseReason::kInactive);
    }
}

//------------------------------------------------------------- entry points

void EncapServer::Init()
{
    int seed_source;
    srand(unsigned(reinterpret_cast<uintptr_t>(&seed_source)));
    SessionMgr::Init();
    CipConnMgrClass::SetSessionCloser(SessionMgr::CloseBySessionHandle);
}

void EncapServer::ShutDown()
{
    SessionMgr::Shutdown();
}

int EncapServer::registerSession(int aSocket, BufReader aCommand, BufWriter aReply,
                                   EncapError* aEncapError, CipUdint* aSessionHandleResult)
{
    unsigned version = aCommand.get16();
    unsigned flags = aCommand.get16();

    *aSessionHandleResult = 0;
    // Version 0, a version above the supported one, or any flag is refused, and the handle then
    // stays 0.
    if (version == 0 || version > kSupportedProtocolVersion || flags != 0)
        *aEncapError = kEncapErrorUnsupportedProtocol;
    else
        *aEncapError = SessionMgr::RegisterSession(aSocket, aSessionHandleResult);

    // The body is written for a refusal as well. A version that is too high is answered with the
    // highest supported one, which tells the peer what it can use; the flags are echoed.
    aReply.put16(uint16_t(version > kSupportedProtocolVersion ? kSupportedProtocolVersion : version))
        .put16(uint16_t(flags));
    return 4;
}

int EncapServer::HandleReceivedExplicitTcpData(int aSocket, BufReader aCommand, BufWriter aReply)
{
    TESSEL_ASSERT(aReply.capacity() >= 24);
    // Readers and writers throw when a field runs past the end of its buffer, so the handlers need
    // no length check for each field. Returning 0 keeps the connection open, unlike the -1 for an
    // unusable header.
    try {
        return handleTcpMessage(aSocket, aCommand, aReply);
    }
    catch (const std::exception& e) {
        // A request whose fields run past its end: dropped, no reply.
        TESSEL_TRACE_ERR("%s[%d]: malformed request dropped: %s\n", __func__, aSocket, e.what());
        ++g_stack_counters.malformed;
        return 0;
    }
}

namespace {

/// Runs the handler of aRow (null for a command without one) for aCommand:
/// an unknown command is refused, a data command without data ends the
/// connection, one without its registered session is refused.
EncapResult runTcpCommand(const TcpCommandRow* aRow, TcpCommand& aCommand)
{
    static const char* const fn = "HandleReceivedExplicitTcpData";
    if (!aRow) {
        TESSEL_TRACE_INFO("%s[%d]: unexpected command:0x%x\n", fn, aCommand.socket,
                          unsigned(aCommand.header.Command()));
        return EncapResult::Refuse(kEncapErrorInvalidOrUnsupportedCommand);
    }
    if (aRow->needs_session && aCommand.data.size() <= 0) {
        return EncapResult::Close();
    }
    if (aRow->needs_session && !(aCommand.session = SessionMgr::CheckRegisteredSession(
                                     aCommand.header.SessionHandle(), aCommand.socket))) {
        TESSEL_TRACE_ERR("%s[%d]: InvalidSessionHandle:%d\n", fn, aCommand.socket,
                         int(aCommand.header.SessionHandle()));
        return EncapResult::Refuse(kEncapErrorInvalidSessionHandle);
    }
    return aRow->handler(aCommand);
}

}  // namespace

const TcpCommandRow* EncapServer::tcpCommand(EncapCmd aCommand)
{
    // The commands of a TCP connection: {command, needs a registered
    // session, handler}. SendRRData and SendUnitData carry data and need
    // the session named in the header; the others do not.
    static const TcpCommandRow kCommands[] = {
        {kEncapCmdListServices, false,
         [](TcpCommand& c) { return EncapResult::Reply(handleReceivedListServicesCommand(c.reply)); }},
        {kEncapCmdListIdentity, false,
         [](TcpCommand& c) {
             return EncapResult::Reply(handleReceivedListIdentityCommandImmediate(c.reply));
         }},
        {kEncapCmdListInterfaces, false,
         [](TcpCommand& c) { return EncapResult::Reply(handleReceivedListInterfacesCommand(c.reply)); }},
        {kEncapCmdRegisterSession, false,
         [](TcpCommand& c) {
             EncapError error = kEncapErrorSuccess;
             CipUdint handle = 0;
             int payload = registerSession(c.socket, c.data, c.reply, &error, &handle);
             c.header.SetSessionHandle(handle);
             return EncapResult::Reply(payload, error);
         }},
        {kEncapCmdUnregisterSession, false,
         [](TcpCommand& c) {
             SessionMgr::UnregisterSession(c.header.SessionHandle(), c.socket);
             TESSEL_TRACE_INFO("%s[%d]: no reply required for encap UnregisterSession\n",
                               "HandleReceivedExplicitTcpData", c.socket);
             return EncapResult::NoReply();
         }},
        {kEncapCmdSendRRData, true,
         [](TcpCommand& c) {
             Cpf cpf(c.session->m_peeraddr, c.header.SessionHandle());
             return NotifyCommonPacketFormat(&cpf, c.data, c.reply);
         }},
        {kEncapCmdSendUnitData, true,
         [](TcpCommand& c) {
             Cpf cpf(c.session->m_peeraddr, c.header.SessionHandle());
             return NotifyConnectedCommonPacketFormat(&cpf, c.data, c.reply);
         }},
    };

    const TcpCommandRow* row = nullptr;
    for (const TcpCommandRow& r : kCommands)
        if (r.command == aCommand)
            row = &r;
    return row;
}

int EncapServer::handleTcpMessage(int aSocket, BufReader aCommand, BufWriter aReply)
{
    static const char* const fn = "HandleReceivedExplicitTcpData";

    if (aCommand.size() < ENCAPSULATION_HEADER_LENGTH) {
        TESSEL_TRACE_INFO("%s[%d]: aCommand too small\n", fn, aSocket);
        return -1;
    }

    SessionMgr::UpdateRegisteredTcpConnection(aSocket);

    Encapsulation encap;
    if (encap.DeserializeEncap(aCommand) != encap.HeaderLength()) {
        TESSEL_TRACE_INFO("%s[%d]: Deserialized header size invalid\n", fn, aSocket);
        return -1;
    }

    if (encap.Command() == kEncapCmdNoOperation) {
        TESSEL_TRACE_INFO("%s[%d]:'NOP' not gonna reply\n", fn, aSocket);
        return 0;
    }

    if (encap.Command() != kEncapCmdUnregisterSession && (encap.Status() || encap.Options())) {
        TESSEL_TRACE_INFO("%s[%d]: header status != 0\n", fn, aSocket);
        return 0;
    }

    encap.SetPayloadLength(0);
    TcpCommand command{aSocket, encap, aCommand + size_t(encap.HeaderLength()),
                       aReply + size_t(encap.HeaderLength()), nullptr};
    TESSEL_TRACE_INFO("%s[%d]:'%s'\n", fn, aSocket, ShowEncapCmd(encap.Command()));

    EncapResult result = runTcpCommand(tcpCommand(encap.Command()), command);
    if (result.ClosesConnection())
        return -1;
    if (!result.IsReply())
        return 0;
    encap.SetStatus(result.Status());
    encap.SetPayloadLength(unsigned(result.Payload()));
    return result.Payload() + encap.Serialize(aReply, 0);
}

int EncapServer::HandleReceivedExplicitUdpData(int aSocket, const SockAddr& aFromAddress,
                                                 BufReader aCommand, BufWriter aReply, bool isUnicast)
{
    TESSEL_ASSERT(aReply.capacity() >= 24);
    try {
        return handleUdpMessage(aSocket, aFromAddress, aCommand, aReply, isUnicast);
    }
    catch (const std::exception& e) {
        TESSEL_TRACE_ERR("%s[%d]: malformed request dropped: %s\n", __func__, aSocket, e.what());
        ++g_stack_counters.malformed;
        // For a datagram a negative result just means no reply; there is no connection to close.
        return -1;
    }
}

int EncapServer::handleUdpMessage(int aSocket, const SockAddr& aFromAddress, BufReader aCommand,
                                    BufWriter aReply, bool isUnicast)
{
    static const char* const fn = "HandleReceivedExplicitUdpData";

    if (aCommand.size() < ENCAPSULATION_HEADER_LENGTH) {
        TESSEL_TRACE_ERR("%s[%d]: aCommand.size too small\n", fn, aSocket);
        ++g_stack_counters.malformed;
        return -1;
    }

    Encapsulation encap;
    int consumed = encap.DeserializeEncap(aCommand);
    // The reply body is placed at the fixed header length, so a datagram with the big header is
    // turned away here. TCP uses the decoded header's own length instead.
    if (consumed != ENCAPSULATION_HEADER_LENGTH || encap.IsBigHdr()) {
        TESSEL_TRACE_ERR("%s[%d]: unable to DeserializeEncap, result=%d\n", fn, aSocket,
                         encap.HeaderLength());
        ++g_stack_counters.malformed;
        return -1;
    }

    if (encap.Command() == kEncapCmdNoOperation) {
        TESSEL_TRACE_INFO("%s[%d]: NOP ignored\n", fn, aSocket);
        return -1;
    }

    TESSEL_TRACE_INFO("%s[%d]: encap.Command():'%s' payload_size:%d\n", fn, aSocket,
                      ShowEncapCmd(encap.Command()), int(aCommand.size()));

    if (encap.Status() != 0) {
        TESSEL_TRACE_ERR("%s[%d]: encap.Status() != 0\n", fn, aSocket);
        return -1;
    }

    encap.SetPayloadLength(0);
    BufWriter reply_data = aReply + size_t(ENCAPSULATION_HEADER_LENGTH);

    int result = 0;
    switch (int(encap.Command())) {
    case kEncapCmdListServices:
        // With options set, result stays 0 and nothing is sent.
        if (encap.Options() == 0)
            result = handleReceivedListServicesCommand(reply_data);
        break;

    case kEncapCmdListIdentity:
        if (isUnicast) {
            result = handleReceivedListIdentityCommandImmediate(reply_data);
        }
        else {
            // For a broadcast request the header supplies the longest delay the requester accepts.
            // Spreading the replies keeps the devices on a network from all answering at once.
            unsigned delay = determineDelayTimeMSecs(encap.TimeoutMS());
            // Takes the whole request, header included, because the queued reply is built from
            // that header. It returns 0, so nothing is sent from here.
            result = handleReceivedListIdentityCommandDelayed(aSocket, aFromAddress, delay, aCommand);
        }
        break;

    case kEncapCmdListInterfaces:
        if (encap.Options() == 0)
            result = handleReceivedListInterfacesCommand(reply_data);
        break;

    default:
        encap.SetStatus(kEncapErrorInvalidOrUnsupportedCommand);
        break;
    }

    // Only a body gets a header: a ListServices body of 26 bytes becomes a reply of 50. Zero and
    // the -1 of a buffer overrun pass through as no reply.
    if (result > 0) {
        encap.SetPayloadLength(unsigned(result));
        result += encap.Serialize(aReply, 0);
    }
    TESSEL_TRACE_INFO("%s[%d]: ret:%d\n", fn, aSocket, result);
    return result;
}
