// Cost of the byte-cursor primitives that every received and sent byte goes through.

#include <benchmark/benchmark.h>

#include "byte_bufs.h"

namespace {

// Shared by all the benchmarks here; as a static it starts zeroed, so the read benchmark has
// defined bytes even when it runs alone.
uint8_t s_buf[1800];

/// An encapsulation-header-sized record: 2+2+4+4+8+4 bytes.
void BM_WriteHeaderFields(benchmark::State& state)
{
    for (auto _ : state) {
        BufWriter w(s_buf, sizeof s_buf);
        w.put16(0x6F).put16(22).put32(2).put32(0).put64(0x0102030405060708ull).put32(0);
        benchmark::DoNotOptimize(w.data());
        // Makes the stores to s_buf count as observed; otherwise the compiler could drop writes
        // that the next iteration overwrites.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 24);
}
BENCHMARK(BM_WriteHeaderFields);

void BM_ReadHeaderFields(benchmark::State& state)
{
    for (auto _ : state) {
        BufReader r(s_buf, sizeof s_buf);
        uint32_t sum = r.get16();
        sum += r.get16();
        sum += r.get32();
        sum += r.get32();
        // Adding every field to sum keeps each read live; the cast drops the upper 32 bits,
        // harmless since the total is never checked.
        sum += uint32_t(r.get64());
        sum += r.get32();
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * 24);
}
BENCHMARK(BM_ReadHeaderFields);

void BM_FillAssemblyImage(benchmark::State& state)
{
    // 480 bytes as 120 little-endian 32-bit values, like the sensor image.
    for (auto _ : state) {
        BufWriter w(s_buf, 480);
        // The unsigned product wraps modulo 2^32, so i = 2 gives 1013904226; the last value fills
        // bytes 476 to 479.
        for (uint32_t i = 0; i < 120; ++i)
            w.put32(i * 2654435761u);
        benchmark::DoNotOptimize(w.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 480);
}
BENCHMARK(BM_FillAssemblyImage);

void BM_ShortStringRoundTrip(benchmark::State& state)
{
    // 16 characters, one more than libstdc++ stores inline, so there a full copy needs the heap.
    const std::string name = "tidewater beacon";
    for (auto _ : state) {
        BufWriter w(s_buf, sizeof s_buf);
        w.put_SHORT_STRING(name, false);
        BufReader r(s_buf, sizeof s_buf);
        std::string back = r.get_SHORT_STRING(false);
        benchmark::DoNotOptimize(back.data());
    }
}
BENCHMARK(BM_ShortStringRoundTrip);

}  // namespace

BENCHMARK_MAIN();
