#ifndef TESSEL_TRACE_H_
#define TESSEL_TRACE_H_

#include "tessel_user_conf.h"

/// Bits of g_TESSEL_TRACE_LEVEL; each enables one kind of trace line.
#define TESSEL_TRACE_LEVEL_ERROR    0x01
#define TESSEL_TRACE_LEVEL_WARNING  0x02
#define TESSEL_TRACE_LEVEL_STATE    0x04
#define TESSEL_TRACE_LEVEL_INFO     0x08

/// The trace levels that are currently on; starts at TESSEL_TRACE_LEVEL.
extern int g_TESSEL_TRACE_LEVEL;

#ifdef TESSEL_WITH_TRACES

/// True when traces of the given level are printed.
#define TESSEL_TRACE_ON(level) ((g_TESSEL_TRACE_LEVEL & (level)) != 0)

// The arguments are evaluated only when the level is on.
#define TESSEL_TRACE_ERR(...) \
    do { if (TESSEL_TRACE_ON(TESSEL_TRACE_LEVEL_ERROR)) { LOG_TRACE(__VA_ARGS__); } } while (0)
#define TESSEL_TRACE_WARN(...) \
    do { if (TESSEL_TRACE_ON(TESSEL_TRACE_LEVEL_WARNING)) { LOG_TRACE(__VA_ARGS__); } } while (0)
#define TESSEL_TRACE_STATE(...) \
    do { if (TESSEL_TRACE_ON(TESSEL_TRACE_LEVEL_STATE)) { LOG_TRACE(__VA_ARGS__); } } while (0)
#define TESSEL_TRACE_INFO(...) \
    do { if (TESSEL_TRACE_ON(TESSEL_TRACE_LEVEL_INFO)) { LOG_TRACE(__VA_ARGS__); } } while (0)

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

#endif  // TESSEL_TRACE_H_
