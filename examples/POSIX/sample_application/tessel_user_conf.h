#ifndef TESSEL_USER_CONF_H_
#define TESSEL_USER_CONF_H_

/// Build settings of the adapter's stack: identity, resource limits, traces.

#include <assert.h>
#include <stdio.h>

#define TESSEL_DEVICE_VENDOR_ID         60000
#define TESSEL_DEVICE_TYPE              12
#define TESSEL_DEVICE_PRODUCT_CODE      65001
#define TESSEL_DEVICE_MAJOR_REVISION    1
#define TESSEL_DEVICE_MINOR_REVISION    2
#define TESSEL_DEVICE_NAME              "tidewater beacon"

#define TESSEL_CIP_NUM_EXPLICIT_CONNS                    5
#define TESSEL_CIP_NUM_EXCLUSIVE_OWNER_CONNS             5
#define TESSEL_CIP_NUM_INPUT_ONLY_CONNS                  5
#define TESSEL_CIP_NUM_INPUT_ONLY_CONNS_PER_CON_PATH     5
#define TESSEL_CIP_NUM_LISTEN_ONLY_CONNS                 5
#define TESSEL_CIP_NUM_LISTEN_ONLY_CONNS_PER_CON_PATH    5

/// Size of the one receive buffer of the network handler.
#define TESSEL_ETHERNET_BUFFER_SIZE         1800
/// Size of the message router's response data buffer.
#define TESSEL_MESSAGE_DATA_REPLY_BUFFER    1600
#define TESSEL_NUMBER_OF_SUPPORTED_SESSIONS 5

/// Length of one stack tick.
static const unsigned kTesselTimerTickInMicroSeconds = 10000;

static const bool kTesselConsumedDataHasRunIdleHeader = true;
static const bool kTesselProducedDataHasRunIdleHeader = false;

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

#define TESSEL_ASSERT(assertion) assert(assertion)

#endif  // TESSEL_USER_CONF_H_
