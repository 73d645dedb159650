// Cost of the stack's service pass with N open, registered sessions:
// a pass with nothing to do, a pass that takes one NOP, and a pass that takes
// one request and sends its reply. Reports the thread CPU time of the wait
// and the pass that handled each message and the heap allocations per message.
//
// The stack listens on 127.0.0.9:44818. Traces are off; the hex dump of each
// received message, which is printed whatever the trace level, goes to
// /dev/null while the benchmarks run.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "alloc_count.h"
#include "encap.h"
#include "networkhandler.h"
#include "quiet_stdout.h"
#include "tessel_api.h"
#include "trace.h"

namespace {

const char* const kBenchIp = "127.0.0.9";

std::vector<uint8_t> Message(uint16_t aCommand, uint32_t aSession, std::vector<uint8_t> aData)
{
    Encapsulation header;
    header.SetCommand(EncapCmd(aCommand));
    header.SetSessionHandle(aSession);
    header.SetPayloadLength(unsigned(aData.size()));
    std::vector<uint8_t> m(size_t(header.HeaderLength()));
    header.Serialize(BufWriter(m.data(), m.size()));
    m.insert(m.end(), aData.begin(), aData.end());
    return m;
}

/// The stack with aSessions registered client connections.
class Stack {
public:
    explicit Stack(int aSessions)
    {
        g_TESSEL_TRACE_LEVEL = 0;
        ConfigureNetworkInterface(kBenchIp, "255.255.255.0", "0.0.0.0");
        EncapServer::Init();
        ok = NetworkHandlerInitialize() == kEipStatusOk;
        stdout_.Quiet(true);  // hex dumps to /dev/null while the stack runs
        for (int i = 0; ok && i < aSessions; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to = {};
            to.sin_family = AF_INET;
            to.sin_port = htons(kEIP_Reserved_Port);
            to.sin_addr.s_addr = inet_addr(kBenchIp);
            ok = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
            clients.push_back(fd);
            std::vector<uint8_t> reg = Message(kEncapCmdRegisterSession, 0, {1, 0, 0, 0});
            send(fd, reg.data(), reg.size(), 0);
            uint8_t reply[64];
            ssize_t n = -1;
            for (int pass = 0; pass < 1000 && n != 28; ++pass) {
                NetworkHandlerProcessOnce();
                pollfd p = {fd, POLLIN, 0};
                if (poll(&p, 1, 1) > 0)
                    n = recv(fd, reply, sizeof reply, 0);
            }
            ok = ok && n == 28;
            handles.push_back(reply[4]);
        }
    }

    ~Stack()
    {
        stdout_.Quiet(false);
        for (int fd : clients)
            close(fd);
        SessionMgr::Shutdown();
        NetworkHandlerFinish();
    }

    bool ok = false;
    std::vector<int> clients;
    std::vector<uint32_t> handles;

private:
    QuietStdout stdout_;
};

void BM_IdlePass(benchmark::State& state)
{
    Stack stack(int(state.range(0)));
    if (!stack.ok) {
        state.SkipWithError("stack set-up failed");
        return;
    }
    for (auto _ : state)
        NetworkHandlerProcessOnce();
}
BENCHMARK(BM_IdlePass)->DenseRange(0, 5);

/// One message per pass, round-robin over the sessions; aReplySize bytes of
/// reply are read back (0: no reply).
void runMessages(benchmark::State& state, uint16_t aCommand, size_t aReplySize)
{
    int sessions = int(state.range(0));
    Stack stack(sessions);
    if (!stack.ok) {
        state.SkipWithError("stack set-up failed");
        return;
    }
    std::vector<std::vector<uint8_t>> requests;
    for (int i = 0; i < sessions; ++i) {
        std::vector<uint8_t> data;
        if (aCommand == kEncapCmdRegisterSession)
            data = {1, 0, 0, 0};
        requests.push_back(Message(aCommand, stack.handles[i], data));
    }

    long allocations = 0;
    long messages = 0;
    double pass_ns = 0;
    uint8_t reply[256];
    int next = 0;
    for (auto _ : state) {
        int fd = stack.clients[next];
        const std::vector<uint8_t>& request = requests[next];
        next = (next + 1) % sessions;

        send(fd, request.data(), request.size(), 0);
        long before = AllocationCount();
        timespec t0, t1;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
        NetworkHandlerWait();  // ends at once: the message is in
        NetworkHandlerProcessOnce();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
        allocations += AllocationCount() - before;
        pass_ns += double(t1.tv_sec - t0.tv_sec) * 1e9 + double(t1.tv_nsec - t0.tv_nsec);
        ++messages;
        if (aReplySize && recv(fd, reply, sizeof reply, 0) != ssize_t(aReplySize)) {
            state.SkipWithError("reply missing");
            break;
        }
    }
    // CPU of the pass that took the message (the client's send and recv
    // are in the benchmark's own time, not here).
    state.counters["pass_cpu_ns"] = messages ? pass_ns / double(messages) : 0;
    state.counters["allocs_per_msg"] = messages ? double(allocations) / double(messages) : 0;
}

void BM_PassWithNop(benchmark::State& state)
{
    runMessages(state, kEncapCmdNoOperation, 0);
}
BENCHMARK(BM_PassWithNop)->DenseRange(1, 5);

// A repeated RegisterSession: session lookup, header codec, 28-byte reply.
void BM_PassWithRequestAndReply(benchmark::State& state)
{
    runMessages(state, kEncapCmdRegisterSession, 28);
}
BENCHMARK(BM_PassWithRequestAndReply)->DenseRange(1, 5);

}  // namespace

BENCHMARK_MAIN();
