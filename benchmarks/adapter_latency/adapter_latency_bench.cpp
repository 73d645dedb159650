// Explicit-messaging speed of the real eipadapter program: the benchmark
// enters a network namespace of its own (root), starts the adapter there on
// 127.0.0.1 and drives it with Get_Attribute_Single of the Identity object's
// product name (1/1/7), each request sent when the previous reply is in.
//
// Prints, at the default trace level and at error traces only:
//   - requests per second and p50/p99 latency for one session, and for five
//     sessions at once (one client thread each);
//   - the adapter's CPU time per 1,000 requests (all its threads) and the
//     bytes it wrote to standard output per request;
// and, for the idle adapter, its CPU share and wake-ups per second.
//
//   adapter_latency_bench [--requests N] [--idle SECONDS] [--adapter PATH]

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "adapter_child.h"
#include "explicit_client.h"
#include "trace.h"

namespace {

const char* const kAddress = "127.0.0.1";

uint64_t nowNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

struct RunResult {
    bool ok = false;
    std::vector<uint32_t> latencies_ns;
    uint64_t wall_ns = 0;
};

/// Opens the sessions of aClients; false after a failure (printed).
bool openAll(std::vector<ExplicitClient>* aClients)
{
    for (ExplicitClient& c : *aClients) {
        std::string why;
        if (!c.Open(kAddress, &why)) {
            fprintf(stderr, "client: %s\n", why.c_str());
            return false;
        }
        c.Prepare(1, 1, 7);
    }
    return true;
}

/// Each client, in a thread of its own, sends aPerSession requests one after the other.
RunResult drive(std::vector<ExplicitClient>& clients, int aPerSession)
{
    RunResult result;
    int aSessions = int(clients.size());
    std::vector<std::vector<uint32_t>> lat(static_cast<size_t>(aSessions));
    std::vector<int> ok(size_t(aSessions), 1);
    uint64_t start = nowNs();
    std::vector<std::thread> threads;
    for (int s = 0; s < aSessions; ++s) {
        threads.emplace_back([&, s] {
            lat[size_t(s)].reserve(size_t(aPerSession));
            for (int i = 0; i < aPerSession; ++i) {
                uint64_t t0 = nowNs();
                if (!clients[size_t(s)].Exchange()) {
                    ok[size_t(s)] = 0;
                    return;
                }
                lat[size_t(s)].push_back(uint32_t(nowNs() - t0));
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    result.wall_ns = nowNs() - start;
    result.ok = std::all_of(ok.begin(), ok.end(), [](int v) { return v != 0; });
    for (auto& l : lat)
        result.latencies_ns.insert(result.latencies_ns.end(), l.begin(), l.end());
    std::sort(result.latencies_ns.begin(), result.latencies_ns.end());
    return result;
}

double percentileUs(const std::vector<uint32_t>& aSorted, double aP)
{
    if (aSorted.empty())
        return 0;
    size_t i = std::min(aSorted.size() - 1, size_t(aP * double(aSorted.size())));
    return aSorted[i] / 1000.0;
}

bool measureLoad(const std::string& aAdapter, const char* aLevelName, const char* aLevel, int aRequests)
{
    std::map<std::string, std::string> settings = {{"EIP_IP_ADDRESS", kAddress},
                                                   {"EIP_NETWORK_MASK", "255.0.0.0"}};
    if (aLevel)
        settings["EIP_TRACE_LEVEL"] = aLevel;
    AdapterChild adapter(aAdapter, settings);
    if (!adapter.WaitRunning()) {
        fprintf(stderr, "the adapter did not start:\n%s\n", adapter.Output().c_str());
        return false;
    }
    for (int sessions : {1, 5}) {
        std::vector<ExplicitClient> clients(static_cast<size_t>(sessions));
        if (!openAll(&clients))
            return false;
        drive(clients, std::max(1, aRequests / 20 / sessions));  // warm-up
        ProcessUsage u0 = adapter.Usage();
        long out0 = adapter.StdoutBytes();
        RunResult r = drive(clients, aRequests / sessions);
        ProcessUsage u1 = adapter.Usage();
        long out1 = adapter.StdoutBytes();
        if (!r.ok) {
            fprintf(stderr, "a request failed\n");
            return false;
        }
        double n = double(r.latencies_ns.size());
        printf("%-14s %d session%s: %8.0f requests/s  p50 %8.1f us  p99 %8.1f us  "
               "adapter CPU %8.1f us per 1,000 requests (%.2f us each)  stdout %5.0f bytes/request\n",
               aLevelName, sessions, sessions == 1 ? " " : "s", n * 1e9 / double(r.wall_ns),
               percentileUs(r.latencies_ns, 0.50), percentileUs(r.latencies_ns, 0.99),
               double(u1.cpu_ns - u0.cpu_ns) / n, double(u1.cpu_ns - u0.cpu_ns) / n / 1000.0,
               double(out1 - out0) / n);
        fflush(stdout);
        for (ExplicitClient& c : clients)
            c.Close();
        // The adapter frees the sessions once it has seen the connections end.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return adapter.Stop() == 0;
}

bool measureIdle(const std::string& aAdapter, int aSeconds)
{
    AdapterChild adapter(aAdapter, {{"EIP_IP_ADDRESS", kAddress}, {"EIP_NETWORK_MASK", "255.0.0.0"}});
    if (!adapter.WaitRunning())
        return false;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ProcessUsage u0 = adapter.Usage();
    uint64_t t0 = nowNs();
    std::this_thread::sleep_for(std::chrono::seconds(aSeconds));
    ProcessUsage u1 = adapter.Usage();
    double wall = double(nowNs() - t0) / 1e9;
    printf("idle over %.1f s: %.3f%% of one core (%.2f ms CPU per second), %.1f wake-ups per second\n",
           wall, 100.0 * double(u1.cpu_ns - u0.cpu_ns) / 1e9 / wall,
           double(u1.cpu_ns - u0.cpu_ns) / 1e6 / wall, double(u1.switches - u0.switches) / wall);
    return adapter.Stop() == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string adapter = EIPADAPTER_PATH;
    int requests = 20000;
    int idle = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--requests"))
            requests = std::max(5, atoi(argv[i + 1]));
        else if (!strcmp(argv[i], "--idle"))
            idle = std::max(1, atoi(argv[i + 1]));
        else if (!strcmp(argv[i], "--adapter")) {
            // The adapter starts in a directory of its own: a relative path would not reach it.
            char* full = realpath(argv[i + 1], nullptr);
            adapter = full ? full : argv[i + 1];
            free(full);
        }
        else {
            fprintf(stderr, "usage: %s [--requests N] [--idle SECONDS] [--adapter PATH]\n", argv[0]);
            return 2;
        }
    }
    g_TESSEL_TRACE_LEVEL = 0;  // the client's codecs stay quiet
    std::string why;
    if (!EnterOwnNetworkNamespace(&why)) {
        fprintf(stderr, "cannot make a network namespace of its own (%s)\n", why.c_str());
        return 1;
    }
    printf("%s, %d sequential Get_Attribute_Single 1/1/7 per run\n", adapter.c_str(), requests);
    bool ok = measureLoad(adapter, "default traces", nullptr, requests) &&
              measureLoad(adapter, "error traces", "1", requests) && measureIdle(adapter, idle);
    return ok ? 0 : 1;
}
