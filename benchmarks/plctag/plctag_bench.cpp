// plctag_bench [--tags N] [--cycles N] [--ops N] [--packed N]
//
// The tag client against logixsim on 127.0.0.1: write-and-read-back cycles
// per second in the tag writer's per-tag pattern (create, status, read,
// set, write, read back, destroy) and with one handle held open; the TCP
// connections, sessions and Forward Opens each made; heap allocations per
// read and per write once connected. Then N held tags written and read
// back concurrently (every operation started with timeout 0, then awaited
// by status), which the client packs into Multiple Service Packets: round
// trips and tags per second, against a simulator that answers at once and
// one that waits 2 ms per reply, as a controller does, and the same with
// allow_packing=0 for comparison; heap allocations per packed write.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "alloc_count.h"
#include "libplctag.h"
#include "logix_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point aStart)
{
    return std::chrono::duration<double>(Clock::now() - aStart).count();
}

bool WriteOneTag(const std::string& aAttributes, int32_t aValue)
{
    int32_t tag = plc_tag_create(aAttributes.c_str(), 1000);
    if (tag < 0) {
        return false;
    }
    bool ok = plc_tag_status(tag) == PLCTAG_STATUS_OK && plc_tag_read(tag, 1000) == PLCTAG_STATUS_OK &&
              plc_tag_set_int32(tag, 0, aValue) == PLCTAG_STATUS_OK && plc_tag_write(tag, 1000) == PLCTAG_STATUS_OK &&
              plc_tag_read(tag, 1000) == PLCTAG_STATUS_OK && plc_tag_get_int32(tag, 0) == aValue;
    plc_tag_destroy(tag);
    return ok;
}

/// Waits for aTag's operation by polling its status.
int Settle(int32_t aTag)
{
    int status;
    while ((status = plc_tag_status(aTag)) == PLCTAG_STATUS_PENDING) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return status;
}

/// One round of the packed pattern over aTags: every write started, all
/// awaited, every read-back started, all awaited and checked.
int PackedRound(const std::vector<int32_t>& aTags, int aRound)
{
    int failures = 0;
    for (size_t t = 0; t < aTags.size(); ++t) {
        plc_tag_set_int32(aTags[t], 0, aRound * 1000 + int(t));
        failures += plc_tag_write(aTags[t], 0) != PLCTAG_STATUS_PENDING;
    }
    for (int32_t tag : aTags) {
        failures += Settle(tag) != PLCTAG_STATUS_OK;
    }
    for (int32_t tag : aTags) {
        failures += plc_tag_read(tag, 0) != PLCTAG_STATUS_PENDING;
    }
    for (size_t t = 0; t < aTags.size(); ++t) {
        failures += Settle(aTags[t]) != PLCTAG_STATUS_OK;
        failures += plc_tag_get_int32(aTags[t], 0) != aRound * 1000 + int(t);
    }
    return failures;
}

/// The packed pattern over aCount tags of aPlc, aRounds times; prints the
/// figures and returns the failures.
int PackedRun(LogixSim& aPlc, const char* aWhat, int aCount, int aRounds, const std::string& aExtra)
{
    int failures = 0;
    std::vector<int32_t> tags;
    for (int t = 0; t < aCount; ++t) {
        tags.push_back(plc_tag_create(aPlc.Attributes("S1001_p" + std::to_string(t), 1, aExtra).c_str(), 0));
    }
    for (int32_t tag : tags) {
        failures += tag <= 0 || Settle(tag) != PLCTAG_STATUS_OK;
    }
    failures += PackedRound(tags, 0);  // the session is up and every tag read once
    SimCounts before = aPlc.Counts();
    Clock::time_point start = Clock::now();
    long allocations = AllocationCount();
    for (int r = 1; r <= aRounds; ++r) {
        failures += PackedRound(tags, r);
    }
    long allocated = AllocationCount() - allocations;
    double took = Seconds(start);
    SimCounts after = aPlc.Counts();
    double trips = double(after.requests - before.requests) / aRounds;
    printf("%s concurrent writes and read-backs, %d tags, %s, %d rounds:\n",
           aExtra.empty() ? "packed" : "unpacked (allow_packing=0)", aCount, aWhat, aRounds);
    printf("  %.1f ms per round, %.0f tags written and read back per second, %d failures\n",
           took * 1000 / aRounds, aCount * aRounds / took, failures);
    printf("  %.1f round trips per round (%.3f per tag written and read back; one by one: 2)\n", trips,
           trips / aCount);
    printf("  heap allocations: %.3f per tag write and read-back (target 0)\n",
           double(allocated) / (double(aCount) * aRounds));
    for (int32_t tag : tags) {
        plc_tag_destroy(tag);
    }
    return failures;
}

/// The tag writer's per-tag pattern for aCount tags once, against aPlc;
/// the seconds it took.
double PerTagOnce(LogixSim& aPlc, int aCount, int* aFailures)
{
    Clock::time_point start = Clock::now();
    for (int t = 0; t < aCount; ++t) {
        *aFailures += !WriteOneTag(aPlc.Attributes("S1001_p" + std::to_string(t)), t);
    }
    return Seconds(start);
}

void PrintMade(const char* aWhat, const SimCounts& aBefore, const SimCounts& aAfter)
{
    printf("  %s: %d TCP connections, %d sessions, %d Forward Opens\n", aWhat,
           aAfter.tcp_connections - aBefore.tcp_connections, aAfter.sessions - aBefore.sessions,
           aAfter.forward_opens - aBefore.forward_opens);
}

}  // namespace

int main(int argc, char** argv)
{
    int tags = 8, cycles = 200, ops = 20000, packed = 100;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--tags")) {
            tags = atoi(argv[i + 1]);
        }
        else if (!strcmp(argv[i], "--cycles")) {
            cycles = atoi(argv[i + 1]);
        }
        else if (!strcmp(argv[i], "--ops")) {
            ops = atoi(argv[i + 1]);
        }
        else if (!strcmp(argv[i], "--packed")) {
            packed = atoi(argv[i + 1]);
        }
    }
    std::vector<std::string> tag_list;
    for (int i = 0; i < tags; ++i) {
        tag_list.push_back("S1001_t" + std::to_string(i) + ":DINT");
    }
    LogixSim plc;
    std::string why;
    if (!plc.Start(tag_list, &why)) {
        fprintf(stderr, "plctag_bench: %s\n", why.c_str());
        return 1;
    }

    // The tag writer's pattern, cycle after cycle (the session is kept
    // between cycles: they follow each other within the idle time).
    SimCounts before = plc.Counts();
    int failures = 0;
    Clock::time_point start = Clock::now();
    for (int c = 0; c < cycles; ++c) {
        for (int t = 0; t < tags; ++t) {
            failures += !WriteOneTag(plc.Attributes("S1001_t" + std::to_string(t)), c * 100 + t);
        }
    }
    double took = Seconds(start);
    SimCounts after = plc.Counts();
    printf("per-tag pattern (create, status, read, set, write, read back, destroy), %d tags x %d cycles:\n", tags,
           cycles);
    printf("  %.0f tag writes per second (%.1f us each), %d failures\n", cycles * tags / took,
           took * 1e6 / (cycles * tags), failures);
    PrintMade("made", before, after);

    // The same pattern once per cycle with the session closed in between,
    // as when cycles are further apart than the idle time.
    plc_tag_set_int_attribute(0, "idle_timeout_ms", 200);
    before = plc.WaitCounts([](const SimCounts& s) { return s.forward_closes >= 1; }, 2000);
    start = Clock::now();
    for (int c = 0; c < 20; ++c) {
        for (int t = 0; t < tags; ++t) {
            failures += !WriteOneTag(plc.Attributes("S1001_t" + std::to_string(t)), c);
        }
        plc.WaitCounts([&](const SimCounts& s) { return s.forward_closes >= before.forward_closes + c + 1; }, 2000);
    }
    after = plc.Counts();
    printf("per-tag pattern, %d tags, session closed after each of 20 cycles (idle time 200 ms):\n", tags);
    PrintMade("made", before, after);
    plc_tag_set_int_attribute(0, "idle_timeout_ms", 5000);

    // One handle held open: set, write, read back.
    before = plc.Counts();
    int32_t tag = plc_tag_create(plc.Attributes("S1001_t0").c_str(), 1000);
    if (tag < 0) {
        fprintf(stderr, "plctag_bench: create failed: %s\n", plc_tag_decode_error(tag));
        return 1;
    }
    start = Clock::now();
    for (int i = 0; i < ops; ++i) {
        plc_tag_set_int32(tag, 0, i);
        failures += plc_tag_write(tag, 1000) != PLCTAG_STATUS_OK;
        failures += plc_tag_read(tag, 1000) != PLCTAG_STATUS_OK || plc_tag_get_int32(tag, 0) != i;
    }
    took = Seconds(start);
    after = plc.Counts();
    printf("held handle, write and read back, %d cycles:\n", ops);
    printf("  %.0f cycles per second (%.1f us each), %d failures\n", ops / took, took * 1e6 / ops, failures);
    PrintMade("made", before, after);

    start = Clock::now();
    for (int i = 0; i < ops; ++i) {
        failures += plc_tag_read(tag, 1000) != PLCTAG_STATUS_OK;
    }
    took = Seconds(start);
    printf("held handle, reads only: %.0f per second (%.1f us each)\n", ops / took, took * 1e6 / ops);

    // Heap allocations once connected.
    const int kSample = 2000;
    long allocations = AllocationCount();
    for (int i = 0; i < kSample; ++i) {
        plc_tag_read(tag, 1000);
    }
    long per_read = AllocationCount() - allocations;
    allocations = AllocationCount();
    for (int i = 0; i < kSample; ++i) {
        plc_tag_write(tag, 1000);
    }
    long per_write = AllocationCount() - allocations;
    printf("heap allocations once connected: %.3f per read, %.3f per write (target 0)\n",
           double(per_read) / kSample, double(per_write) / kSample);
    plc_tag_destroy(tag);
    plc_tag_shutdown();

    // Many tags in flight at once, on a prompt and on a PLC-like simulator.
    std::vector<std::string> packed_list;
    for (int i = 0; i < packed; ++i) {
        packed_list.push_back("S1001_p" + std::to_string(i) + ":DINT");
    }
    struct Run {
        const char* what;
        std::vector<std::string> options;
        int rounds;
    };
    const Run runs[] = {
        {"replies at once", {}, 200},
        {"2 ms per reply", {"--delay-ms", "2"}, 20},
    };
    for (const Run& run : runs) {
        LogixSim sim;
        std::vector<std::string> args = packed_list;
        args.insert(args.end(), run.options.begin(), run.options.end());
        if (!sim.Start(args, &why)) {
            fprintf(stderr, "plctag_bench: %s\n", why.c_str());
            return 1;
        }
        failures += PackedRun(sim, run.what, packed, run.rounds, "");
        // The same without packing: every operation a round trip of its own.
        failures += PackedRun(sim, run.what, packed, run.rounds / 4, "&allow_packing=0");
        double one_by_one = PerTagOnce(sim, packed, &failures);
        printf("  the per-tag pattern for the same %d tags once: %.1f ms\n", packed, one_by_one * 1000);
        plc_tag_shutdown();
        sim.Stop();
    }

    SimCounts end = plc.Stop();
    printf("simulator served %d TCP connections, %d sessions, %d Forward Opens, %d Forward Closes in all\n",
           end.tcp_connections, end.sessions, end.forward_opens, end.forward_closes);
    return failures ? 1 : 0;
}
