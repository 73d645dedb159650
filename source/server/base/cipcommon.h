#ifndef TESSEL_SERVER_BASE_CIPCOMMON_H_
#define TESSEL_SERVER_BASE_CIPCOMMON_H_

/// What every layer shares: the stack clock, and the port, frame buffer and
/// run/idle state of I/O data.

#include <stdint.h>

#include "config.h"

/// UDP port of I/O data.
const int kEIP_IoUdpPort = 2222;

/// The stack clock: microseconds since start-up, advanced only by the
/// network handler on every pass.
extern uint64_t g_current_usecs;

/// The low 32 bits of the stack clock; connection timers use them as
/// wrapping deadlines.
inline uint32_t CurrentUSecs32()
{
    return uint32_t(g_current_usecs);
}

/// Frame buffer in which produced I/O data is assembled.
extern uint8_t g_message_data_reply_buffer[TESSEL_MESSAGE_DATA_REPLY_BUFFER];

/// UDP port for I/O data (kEIP_IoUdpPort).
extern int g_my_io_udp_port;

/// Run/idle header value of produced data.
extern uint32_t g_run_idle_state;

#endif  // TESSEL_SERVER_BASE_CIPCOMMON_H_
