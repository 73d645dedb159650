// Cost of one explicit request inside the stack: from the encapsulation
// bytes of a SendRRData Get_Attribute_Single to the reply bytes, through
// EncapServer::HandleReceivedExplicitTcpData (session check, CPF, message
// router, attribute codec, reply CPF and header) on a registered session.
// No socket I/O: the session's socket is one end of a socketpair and the
// request is copied into the receive buffer as the network handler's read
// would leave it.
//
// Reported per request: the CPU time (the benchmark's CPU column) and the
// heap allocations (global operator new is counted), with traces off
// (level 0) and on (all levels; the trace lines go to /dev/null).

#include <benchmark/benchmark.h>

#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "alloc_count.h"
#include "cipclass.h"
#include "cipcommon.h"
#include "cipmessagerouter.h"
#include "cpf.h"
#include "encap.h"
#include "quiet_stdout.h"
#include "tessel_api.h"
#include "trace.h"

namespace {

const int kBenchClass = 0x64;

uint8_t s_image[480];
ByteBuf s_image_view(s_image, sizeof s_image);

/// A SendRRData request as a scanner sends it: the encapsulation header, a
/// null address item and the request in an unconnected data item.
std::vector<uint8_t> sendRRData(uint32_t aSession, CipMessageRouterRequest aRequest)
{
    static const uint8_t kContext[8] = {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55};
    Cpf packet(kCpfIdNullAddress, kCpfIdUnconnectedDataItem, &aRequest);
    Encapsulation header;
    header.SetCommand(kEncapCmdSendRRData);
    header.SetSessionHandle(aSession);
    header.SetSenderContext(kContext);
    header.SetTimeout(5);
    header.SetPayload(&packet);
    std::vector<uint8_t> m(size_t(header.HeaderLength() + packet.SerializedCount()));
    m.resize(size_t(header.Serialize(BufWriter(m.data(), m.size()))));
    return m;
}

/// Get_Attribute_Single of aClass/aInstance/aAttribute.
CipMessageRouterRequest getAttributeSingle(int aClass, int aInstance, int aAttribute)
{
    CipAppPath path;
    path.SetClass(aClass).SetInstance(aInstance).SetAttribute(aAttribute);
    return CipMessageRouterRequest(kGetAttributeSingle, path);
}

/// The stack with one registered session on one end of a socketpair.
class Stack {
public:
    Stack()
    {
        g_TESSEL_TRACE_LEVEL = 0;
        CipStackInit(0);
        CipClass* bench = new CipClass(kBenchClass, "Bench", 0x02, 1);
        bench->InstanceInsert(new CipInstance(1));
        bench->AttributeInsert(CipInstance::kInstanceLevel, 3, kCipByteArray,
                               static_cast<void*>(&s_image_view), true);
        CipClass::Register(bench);

        ok = socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0 &&
             SessionMgr::RegisterTcpConnection(fds[0], nullptr) == kEncapErrorSuccess &&
             SessionMgr::RegisterSession(fds[0], &session) == kEncapErrorSuccess;
    }

    ~Stack()
    {
        quiet(false);
        ShutdownCipStack();  // closes fds[0] with its session
        close(fds[1]);
        g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL;
    }

    /// Standard output to /dev/null while traces run.
    void quiet(bool aQuiet) { stdout_.Quiet(aQuiet); }

    bool ok = false;
    int fds[2] = {-1, -1};
    CipUdint session = 0;

private:
    QuietStdout stdout_;
};

/// state.range(0): 0 traces off, 1 all traces on.
void runRequest(benchmark::State& state, const CipMessageRouterRequest& aRequest, int aReplyData)
{
    Stack stack;
    if (!stack.ok) {
        state.SkipWithError("stack set-up failed");
        return;
    }
    bool traces = state.range(0) != 0;
    stack.quiet(true);
    g_TESSEL_TRACE_LEVEL = traces ? TESSEL_TRACE_LEVEL : 0;

    std::vector<uint8_t> request = sendRRData(stack.session, aRequest);
    const int expected = 30 + 10 + 4 + aReplyData;
    static uint8_t buf[TESSEL_ETHERNET_BUFFER_SIZE];

    // The benchmark's CPU column is the CPU per request (the copy of the
    // request into the buffer included, about 50 bytes).
    long allocations = 0;
    long requests = 0;
    for (auto _ : state) {
        memcpy(buf, request.data(), request.size());
        long before = AllocationCount();
        int n = EncapServer::HandleReceivedExplicitTcpData(stack.fds[0], BufReader(buf, request.size()),
                                                             BufWriter(buf, sizeof buf));
        allocations += AllocationCount() - before;
        ++requests;
        if (n != expected || buf[42] != 0) {  // reply length, general status
            g_TESSEL_TRACE_LEVEL = 0;
            stack.quiet(false);
            state.SkipWithError("unexpected reply");
            return;
        }
        benchmark::DoNotOptimize(buf);
    }
    g_TESSEL_TRACE_LEVEL = 0;
    stack.quiet(false);
    state.counters["allocs_per_req"] = requests ? double(allocations) / double(requests) : 0;
}

// Class attribute 1 (revision) of the Message Router: a 2-byte reply.
void BM_GetAttributeSingle_ClassRevision(benchmark::State& state)
{
    runRequest(state, getAttributeSingle(kCipMessageRouterClass, 0, 1), 2);
}
BENCHMARK(BM_GetAttributeSingle_ClassRevision)->Arg(0)->Arg(1)->ArgName("traces");

// A 480-byte instance attribute (the size of the input image).
void BM_GetAttributeSingle_480Bytes(benchmark::State& state)
{
    runRequest(state, getAttributeSingle(kBenchClass, 1, 3), 480);
}
BENCHMARK(BM_GetAttributeSingle_480Bytes)->Arg(0)->Arg(1)->ArgName("traces");

}  // namespace

BENCHMARK_MAIN();
