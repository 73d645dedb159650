#include "conn_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "appcontype.h"
#include "cipassembly.h"
#include "cipcommon.h"
#include "cipidentity.h"
#include "networkhandler.h"
#include "own_loopback.h"
#include "tessel_api.h"
#include "trace.h"

const char* const kConnDeviceIp = "127.0.0.8";

ConnHookLog g_conn_hooks;

namespace {

::testing::Environment* const s_own_loopback = ::testing::AddGlobalTestEnvironment(new OwnLoopback);

unsigned s_fake_usecs;

unsigned fakeClock()
{
    return s_fake_usecs;
}

sockaddr_in ipv4(const char* aIp, int aPort)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(aPort));
    a.sin_addr.s_addr = inet_addr(aIp);
    return a;
}

}  // namespace

//----- application hooks -------------------------------------------------------

void NotifyIoConnectionEvent(CipConn*, IoConnectionEvent aEvent)
{
    switch (aEvent) {
    case kIoConnectionEventOpened: ++g_conn_hooks.opened; break;
    case kIoConnectionEventTimedOut: ++g_conn_hooks.timed_out; break;
    case kIoConnectionEventClosed: ++g_conn_hooks.closed; break;
    }
}

void RunIdleChanged(uint32_t aValue)
{
    g_conn_hooks.run_idle.push_back(aValue);
}

EipStatus AfterAssemblyDataReceived(AssemblyInstance* aInstance, OpMode aMode, int)
{
    ++g_conn_hooks.after_received;
    g_conn_hooks.last_instance = aInstance->Id();
    g_conn_hooks.last_mode = aMode;
    return g_conn_hooks.after_received_result;
}

//----- the scanner's I/O side ----------------------------------------------------

IoPeer::IoPeer(const char* aIp)
{
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = ipv4(aIp, 0);
    bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t len = sizeof local;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &len);
    m_port = ntohs(local.sin_port);
}

IoPeer::~IoPeer()
{
    close(m_fd);
}

bool IoPeer::Send(const Bytes& aBytes, const char* aIp, int aPort)
{
    sockaddr_in to = ipv4(aIp, aPort);
    return sendto(m_fd, aBytes.data(), aBytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           ssize_t(aBytes.size());
}

std::vector<Bytes> IoPeer::Drain()
{
    std::vector<Bytes> all;
    uint8_t buf[2048];
    for (;;) {
        ssize_t n = recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0)
            break;
        all.emplace_back(buf, buf + n);
    }
    return all;
}

//----- the fixture ---------------------------------------------------------------

void ConnStack::PumpOnce()
{
    NetworkHandlerProcessOnce();
}

void ConnStack::Advance(uint64_t aUSecs)
{
    // The handler measures a pass with a 32-bit clock: long spans in steps.
    while (aUSecs) {
        uint64_t step = aUSecs > 1000000000u ? 1000000000u : aUSecs;
        s_fake_usecs += unsigned(step);
        aUSecs -= step;
        NetworkHandlerProcessOnce();
    }
}

void ConnStack::SetUp()
{
    g_TESSEL_TRACE_LEVEL = getenv("CONN_TRACE") ? atoi(getenv("CONN_TRACE")) : 0;
    g_conn_hooks = ConnHookLog();
    s_fake_usecs = 1000;
    SetUsecsClock(fakeClock);
    FillInputImage();
    memset(g_assembly_data096, 0, sizeof g_assembly_data096);
    memset(g_assembly_data097, 0, sizeof g_assembly_data097);
    memset(g_assembly_data09A, 0, sizeof g_assembly_data09A);

    CipStackInit(0);
    ConfigureNetworkInterface(kConnDeviceIp, "255.255.255.252", "0.0.0.0");
    SetDeviceSerialNumber(123456789);
    ASSERT_TRUE(CreateApplicationAssemblies());
    ASSERT_TRUE(ConfigureInputOnlyConnectionPoint(150, 100, 151));
    ASSERT_EQ(NetworkHandlerInitialize(), kEipStatusOk);

    scanner.reset(new CipClient(kConnDeviceIp, PumpOnce));
    ASSERT_TRUE(scanner->Open());
}

void ConnStack::TearDown()
{
    scanner.reset();
    ShutdownCipStack();
    NetworkHandlerFinish();
    SetUsecsClock(nullptr);
    g_my_io_udp_port = 2222;
    g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL;
}

CmReply ConnStack::Open(const ForwardOpen& aRequest, const IoPeer& aPeer, CipClient* aClient)
{
    return CmRequest(aClient ? aClient : scanner.get(), aRequest.large ? 0x5B : 0x54, aRequest.Data(),
                     SockAddrItem(0x8001, "0.0.0.0", aPeer.Port()));
}

std::unique_ptr<CipClient> ConnStack::ClientFrom(const char* aSourceIp)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local = ipv4(aSourceIp, 0);
    sockaddr_in to = ipv4(kConnDeviceIp, 44818);
    std::unique_ptr<CipClient> client(new CipClient(kConnDeviceIp, PumpOnce));
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return nullptr;
    }
    if (!client->Open(fd))
        return nullptr;
    return client;
}
