// plctag_bench [--tags N] [--cycles N] [--ops N]
//
// The tag client against logixsim on 127.0.0.1: write-and-read-back cycles
// per second in the tag writer's per-tag pattern (create, status, read,
// set, write, read back, destroy) and with one handle held open; the TCP
// connections, sessions and Forward Opens each made; heap allocations per
// read and per write once connected.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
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

void PrintMade(const char* aWhat, const SimCounts& aBefore, const SimCounts& aAfter)
{
    printf("  %s: %d TCP connections, %d sessions, %d Forward Opens\n", aWhat,
           aAfter.tcp_connections - aBefore.tcp_connections, aAfter.sessions - aBefore.sessions,
           aAfter.forward_opens - aBefore.forward_opens);
}

}  // namespace

int main(int argc, char** argv)
{
    int tags = 8, cycles = 200, ops = 20000;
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
    SimCounts end = plc.Stop();
    printf("simulator served %d TCP connections, %d sessions, %d Forward Opens, %d Forward Closes in all\n",
           end.tcp_connections, end.sessions, end.forward_opens, end.forward_closes);
    return failures ? 1 : 0;
}
