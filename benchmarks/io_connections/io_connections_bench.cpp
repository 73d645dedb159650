// Five input-only connections (150/100/151) at RPI 10 ms, as a scanner opens
// them. Prints figures, checks nothing:
//
//   1. The stack in this process on a clock of its own: heap allocations per
//      tick, per produced datagram and per consumed datagram.
//   2. The real eipadapter in a network namespace of its own (root): the
//      produced rate per connection, p50/p99 inter-arrival time, the
//      adapter's CPU share of a core and its resident memory.
//
//   io_connections_bench [--seconds N] [--trace-level L] [--adapter PATH] [--flood RATE] [--multiplier M]
//
// --seconds defaults to 10 (60 for the full measurement); --trace-level is
// the adapter's EIP_TRACE_LEVEL (default 1, errors only; 15 prints a line
// per datagram). --flood sends RATE malformed datagrams a second (half to
// UDP 2222, half to UDP 44818) from another address for the whole time and
// prints how many bytes the adapter wrote to its standard output meanwhile.
// --multiplier is the connections' timeout multiplier code (default 0: x4,
// so a connection whose heartbeats stop for 40 ms closes; 2: x16, 160 ms).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <thread>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adapter_child.h"
#include "alloc_count.h"
#include "cip_client.h"
#include "cipcommon.h"
#include "fo_builders.h"
#include "malformed_datagrams.h"
#include "networkhandler.h"
#include "quiet_stdout.h"
#include "tessel_api.h"
#include "trace.h"
#include "udp_socket_pool.h"

namespace {

const int kConnections = 5;

/// The Forward Open's timeout multiplier code (0: x4, 1: x8, 2: x16 ...).
int s_multiplier = 0;

uint8_t s_input[480];
uint8_t s_output[4];
uint8_t s_config[4];

unsigned s_fake_usecs = 1;

unsigned fakeClock()
{
    return s_fake_usecs;
}

double NowSecs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

int UdpSocket(const char* aIp, int aPort)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(aPort));
    a.sin_addr.s_addr = inet_addr(aIp);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int LocalPort(int aFd)
{
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    getsockname(aFd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

void SendTo(int aFd, const Bytes& aBytes, const char* aIp, int aPort)
{
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(aPort));
    to.sin_addr.s_addr = inet_addr(aIp);
    sendto(aFd, aBytes.data(), aBytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

int Drain(int aFd)
{
    uint8_t buf[2048];
    int n = 0;
    while (recv(aFd, buf, sizeof buf, MSG_DONTWAIT) > 0)
        ++n;
    return n;
}

/// The five connections of a scanner: one UDP socket each; the O->T ids.
struct Scanner {
    std::vector<int> sockets;
    std::vector<uint32_t> o_t_ids;

    bool Open(CipClient* aClient)
    {
        for (int i = 0; i < kConnections; ++i) {
            int fd = UdpSocket("127.0.0.1", 0);
            ForwardOpen request;
            request.serial = uint16_t(i + 1);
            request.t_o_id = 0x7E570000u + unsigned(i);
            request.multiplier = uint8_t(s_multiplier);
            CmReply reply = CmRequest(aClient, 0x54, request.Data(), SockAddrItem(0x8001, "0.0.0.0", LocalPort(fd)));
            if (reply.general_status != 0) {
                fprintf(stderr, "Forward Open %d: general status 0x%02x\n", i + 1, reply.general_status);
                return false;
            }
            sockets.push_back(fd);
            o_t_ids.push_back(reply.OtoTId());
        }
        return true;
    }
    ~Scanner()
    {
        for (int fd : sockets)
            close(fd);
    }
};

//----- 1. heap allocations, the stack in this process -------------------------------

void CountAllocations()
{
    g_TESSEL_TRACE_LEVEL = 0;
    SetUsecsClock(fakeClock);
    g_my_io_udp_port = 2223;  // the adapter of part 2 takes 2222 later
    CipStackInit(0);
    ConfigureNetworkInterface("127.0.0.2", "255.0.0.0", "0.0.0.0");
    CreateAssemblyInstance(100, ByteBuf(s_input, sizeof s_input));
    CreateAssemblyInstance(150, ByteBuf(s_output, sizeof s_output));
    CreateAssemblyInstance(151, ByteBuf(s_config, sizeof s_config));
    ConfigureInputOnlyConnectionPoint(150, 100, 151);
    if (NetworkHandlerInitialize() != kEipStatusOk) {
        printf("allocations: the stack's listeners cannot be opened on 127.0.0.2\n");
        return;
    }
    {
        // The stack dumps every TCP message it receives whatever the trace level.
        QuietStdout quiet;
        quiet.Quiet(true);
        CipClient client("127.0.0.2", [] { NetworkHandlerProcessOnce(); });
        Scanner scanner;
        if (!client.Open() || !scanner.Open(&client)) {
            printf("allocations: the connections cannot be opened\n");
            return;
        }
        // Fewer ticks than the 10 s the connections have for their first heartbeat.
        const int ticks = 900;
        for (int i = 0; i < 10; ++i) {  // warm up
            s_fake_usecs += 10000;
            NetworkHandlerProcessOnce();
        }
        for (int fd : scanner.sockets)
            Drain(fd);

        // Production: every tick each connection produces one datagram.
        long before = AllocationCount();
        int produced = 0;
        for (int i = 0; i < ticks; ++i) {
            s_fake_usecs += 10000;
            NetworkHandlerProcessOnce();
            for (int fd : scanner.sockets)
                produced += Drain(fd);
        }
        long production = AllocationCount() - before;

        // Consumption: heartbeats with a run/idle header and 4 bytes, no time passes.
        int consumed = 0;
        before = AllocationCount();
        for (uint32_t seq = 1; seq <= 1000; ++seq) {
            for (int c = 0; c < kConnections; ++c) {
                long outside = AllocationCount();
                Bytes datagram =
                    IoDatagram(scanner.o_t_ids[size_t(c)], seq, uint16_t(seq), {1, 0, 0, 0, 1, 2, 3, 4});
                SendTo(scanner.sockets[size_t(c)], datagram, "127.0.0.2", 2223);
                before += AllocationCount() - outside;  // the scanner's own vectors
                ++consumed;
            }
            NetworkHandlerProcessOnce();
        }
        long consumption = AllocationCount() - before;
        quiet.Quiet(false);

        printf("allocations (stack in this process, %d connections):\n", kConnections);
        printf("  per tick:               %.3f  (%ld over %d ticks)\n", double(production) / ticks, production,
               ticks);
        printf("  per produced datagram:  %.3f  (%d datagrams)\n", produced ? double(production) / produced : 0.0,
               produced);
        printf("  per consumed datagram:  %.3f  (%d datagrams)\n", double(consumption) / consumed, consumed);
    }
    ShutdownCipStack();
    NetworkHandlerFinish();
    SetUsecsClock(nullptr);
    g_my_io_udp_port = 2222;
}

//----- 2. the real adapter -------------------------------------------------------------

/// Sends aRate malformed datagrams a second from its own address until
/// aStop; the count sent.
long Flood(int aRate, const std::atomic<bool>& aStop)
{
    int fd = UdpSocket("127.0.0.99", 0);
    if (fd < 0)
        return 0;
    int big = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    std::mt19937 random(1);
    long sent = 0;
    double start = NowSecs();
    while (!aStop.load()) {
        long due = long((NowSecs() - start) * aRate);
        if (sent >= due) {
            usleep(200);
            continue;
        }
        for (; sent < due && !aStop.load(); ++sent)
            SendTo(fd, MalformedDatagram(random), "127.0.0.1", (sent & 1) ? 44818 : 2222);
    }
    close(fd);
    return sent;
}

long ResidentKiB(pid_t aPid)
{
    std::ifstream in("/proc/" + std::to_string(aPid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 6, "VmRSS:") == 0)
            return atol(line.c_str() + 6);
    }
    return -1;
}

double Percentile(std::vector<double> aValues, double aP)
{
    if (aValues.empty())
        return 0;
    std::sort(aValues.begin(), aValues.end());
    return aValues[std::min(aValues.size() - 1, size_t(aP * double(aValues.size())))];
}

void MeasureAdapter(const std::string& aAdapter, int aSeconds, const std::string& aTraceLevel, int aFlood)
{
    std::string why;
    AdapterChild adapter(aAdapter, {{"EIP_IP_ADDRESS", "127.0.0.1"},
                                    {"EIP_NETWORK_MASK", "255.0.0.0"},
                                    {"EIP_TRACE_LEVEL", aTraceLevel}});
    if (!adapter.WaitRunning()) {
        printf("adapter: did not start\n%s\n", adapter.Output().c_str());
        return;
    }
    CipClient client("127.0.0.1", [] { usleep(1000); });
    Scanner scanner;
    if (!client.Open() || !scanner.Open(&client)) {
        printf("adapter: the connections cannot be opened\n");
        adapter.Stop();
        return;
    }

    std::vector<std::vector<double>> arrivals(kConnections);
    std::vector<pollfd> polls;
    for (int fd : scanner.sockets)
        polls.push_back({fd, POLLIN, 0});
    ProcessUsage start_usage = adapter.Usage();
    long start_bytes = adapter.StdoutBytes();
    std::atomic<bool> stop_flood{false};
    long flooded = 0;
    std::thread flood;
    if (aFlood > 0)
        flood = std::thread([&] { flooded = Flood(aFlood, stop_flood); });
    double start = NowSecs();
    double end = start + aSeconds;
    double next_heartbeat = start;
    uint32_t seq = 0;
    long rss_max = 0;
    double next_rss = start;
    for (double now = start; now < end; now = NowSecs()) {
        if (now >= next_heartbeat) {
            ++seq;
            for (int c = 0; c < kConnections; ++c)
                SendTo(scanner.sockets[size_t(c)],
                       IoDatagram(scanner.o_t_ids[size_t(c)], seq, uint16_t(seq), {1, 0, 0, 0, 0, 0, 0, 0}),
                       "127.0.0.1", 2222);
            next_heartbeat += 0.010;
        }
        if (now >= next_rss) {
            rss_max = std::max(rss_max, ResidentKiB(adapter.Pid()));
            next_rss += 1.0;
        }
        int wait_ms = int(std::max(0.0, std::min(next_heartbeat, end) - now) * 1000);
        if (poll(polls.data(), polls.size(), wait_ms) <= 0)
            continue;
        double at = NowSecs();
        uint8_t buf[2048];
        for (size_t c = 0; c < polls.size(); ++c) {
            if (!(polls[c].revents & POLLIN))
                continue;
            while (recv(polls[c].fd, buf, sizeof buf, MSG_DONTWAIT) > 0)
                arrivals[c].push_back(at);
        }
    }
    double wall = NowSecs() - start;
    stop_flood = true;
    if (flood.joinable())
        flood.join();
    ProcessUsage end_usage = adapter.Usage();
    rss_max = std::max(rss_max, ResidentKiB(adapter.Pid()));

    printf("adapter (%s, EIP_TRACE_LEVEL=%s, %d connections at RPI 10 ms, %d s):\n", aAdapter.c_str(),
           aTraceLevel.c_str(), kConnections, aSeconds);
    std::vector<double> gaps;
    for (int c = 0; c < kConnections; ++c) {
        const std::vector<double>& a = arrivals[size_t(c)];
        double rate = a.size() > 1 ? double(a.size() - 1) / (a.back() - a.front()) : 0;
        printf("  connection %d: %zu datagrams, %.2f per second (%+.2f %% of 100/s)\n", c + 1, a.size(), rate,
               rate - 100.0);
        for (size_t i = 1; i < a.size(); ++i)
            gaps.push_back((a[i] - a[i - 1]) * 1000);
    }
    printf("  inter-arrival: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", Percentile(gaps, 0.5),
           Percentile(gaps, 0.99), gaps.empty() ? 0.0 : *std::max_element(gaps.begin(), gaps.end()));
    printf("  adapter CPU: %.2f %% of a core\n", double(end_usage.cpu_ns - start_usage.cpu_ns) / 1e7 / wall);
    printf("  adapter resident memory: %ld KiB (largest seen)\n", rss_max);
    adapter.Stop();
    long printed = adapter.StdoutBytes() - start_bytes;
    if (aFlood > 0)
        printf("  flood: %ld malformed datagrams (%.0f per second) to UDP 2222 and 44818\n", flooded,
               double(flooded) / wall);
    printf("  adapter standard output meanwhile: %ld bytes (%.1f kB per second)\n", printed,
           double(printed) / wall / 1000);
}

}  // namespace

int main(int argc, char** argv)
{
    int seconds = 10;
    std::string trace_level = "1";
    std::string program = EIPADAPTER_PATH;
    int flood = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--seconds")
            seconds = atoi(argv[i + 1]);
        else if (flag == "--trace-level")
            trace_level = argv[i + 1];
        else if (flag == "--adapter")
            program = argv[i + 1];
        else if (flag == "--flood")
            flood = atoi(argv[i + 1]);
        else if (flag == "--multiplier")
            s_multiplier = atoi(argv[i + 1]);
        else {
            fprintf(stderr, "usage: %s [--seconds N] [--trace-level L] [--adapter PATH] [--flood RATE] [--multiplier M]\n", argv[0]);
            return 1;
        }
    }
    std::string why;
    if (!EnterOwnNetworkNamespace(&why)) {
        fprintf(stderr, "a network namespace of its own is needed: %s\n", why.c_str());
        return 1;
    }
    CountAllocations();
    fflush(stdout);
    MeasureAdapter(program, seconds, trace_level, flood);
    return 0;
}
