/*
 * Holds the stack clock and the shared I/O data state.
 */
#include "cipcommon.h"

uint64_t g_current_usecs;
uint8_t g_message_data_reply_buffer[TESSEL_MESSAGE_DATA_REPLY_BUFFER];
int g_my_io_udp_port = kEIP_IoUdpPort;
uint32_t g_run_idle_state;
