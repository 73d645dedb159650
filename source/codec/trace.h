#ifndef TESSEL_CODEC_TRACE_H_
#define TESSEL_CODEC_TRACE_H_

#include <stdio.h>

/// Traces are compiled in; g_TESSEL_TRACE_LEVEL selects which are printed.
#ifndef TESSEL_WITH_TRACES
#define TESSEL_WITH_TRACES 1
#endif
/// Initial value of g_TESSEL_TRACE_LEVEL: error, warning, state and info.
/// The adapter program sets it from its setting EIP_TRACE_LEVEL.
#define TESSEL_TRACE_LEVEL 15

#define LOG_TRACE(...) printf(__VA_ARGS__)
/// Standard output is fully buffered in the adapter: its traces are written
/// once per service pass.
#define LOG_TRACE_FLUSH() fflush(stdout)

/// Bits of g_TESSEL_TRACE_LEVEL; each enables one kind of trace line.
#define TESSEL_TRACE_LEVEL_ERROR    0x01
#define TESSEL_TRACE_LEVEL_WARNING  0x02
#define TESSEL_TRACE_LEVEL_STATE    0x04
#define TESSEL_TRACE_LEVEL_INFO     0x08

/// The trace levels that are currently on; starts at TESSEL_TRACE_LEVEL.
extern int g_TESSEL_TRACE_LEVEL;

#include <stdint.h>

/// Lines one place of the code prints per second at most; what a peer
/// makes it print beyond that (a flood of malformed datagrams, say) is
/// counted and reported once a second (TraceGatesTick).
const unsigned kTraceLinesPerSecond = 10;

/// The rate limit of one place that prints: a trace line, the overrun
/// report, the hex dump of received messages. Its state is constant
/// initialised, so a gate is a function-local static without a guard.
/// Main thread only (the tag client runs its codecs with traces off).
class TraceGate {
public:
    constexpr TraceGate() = default;

    /// True when one more line may be printed now; aSite names the place in
    /// the report of what was left out.
    bool Pass(const char* aSite);

private:
    friend void TraceGatesTick();
    /// Prints how many lines were left out, if any, and starts over.
    void report();

    const char* site_ = nullptr;
    uint64_t window_start_ms_ = 0;
    unsigned passed_ = 0;
    unsigned long left_out_ = 0;
    bool listed_ = false;
    TraceGate* next_ = nullptr;
};

/// Prints, once its second is over, how many lines each gate left out. The
/// network handler calls it once per pass.
void TraceGatesTick();

/// The clock of the gates (milliseconds, monotonic); tests set their own.
/// Returns the one before; null restores the system's.
using TraceClock = uint64_t (*)();
TraceClock SetTraceClock(TraceClock aClock);

#ifdef TESSEL_WITH_TRACES

/// True when traces of the given level are printed.
#define TESSEL_TRACE_ON(level) ((g_TESSEL_TRACE_LEVEL & (level)) != 0)

// The arguments are evaluated only when the level is on and the place has
// not used up its lines of this second.
#define TESSEL_TRACE_GATED_(level, ...)                                  \
    do {                                                                 \
        if (TESSEL_TRACE_ON(level)) {                                    \
            static TraceGate tessel_trace_gate_;                         \
            if (tessel_trace_gate_.Pass(__func__)) { LOG_TRACE(__VA_ARGS__); } \
        }                                                                \
    } while (0)
#define TESSEL_TRACE_ERR(...) TESSEL_TRACE_GATED_(TESSEL_TRACE_LEVEL_ERROR, __VA_ARGS__)
#define TESSEL_TRACE_WARN(...) TESSEL_TRACE_GATED_(TESSEL_TRACE_LEVEL_WARNING, __VA_ARGS__)
#define TESSEL_TRACE_STATE(...) TESSEL_TRACE_GATED_(TESSEL_TRACE_LEVEL_STATE, __VA_ARGS__)
#define TESSEL_TRACE_INFO(...) TESSEL_TRACE_GATED_(TESSEL_TRACE_LEVEL_INFO, __VA_ARGS__)

#else

#define TESSEL_TRACE_ON(level) false
#define TESSEL_TRACE_ERR(...)   do {} while (0)
#define TESSEL_TRACE_WARN(...)  do {} while (0)
#define TESSEL_TRACE_STATE(...) do {} while (0)
#define TESSEL_TRACE_INFO(...)  do {} while (0)

#endif  // TESSEL_WITH_TRACES

/// Writes out trace lines that LOG_TRACE has buffered; the network handler
/// calls it once per pass and before it waits. A configuration whose
/// LOG_TRACE writes at once leaves it empty.
#ifndef LOG_TRACE_FLUSH
#define LOG_TRACE_FLUSH() do {} while (0)
#endif

#endif  // TESSEL_CODEC_TRACE_H_
