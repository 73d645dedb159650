#ifndef TESSEL_SERVER_BASE_CONFIG_H_
#define TESSEL_SERVER_BASE_CONFIG_H_

/// Build settings of the adapter stack: identity, resource limits, the tick.
/// The settings of the traces are the codec's (trace.h).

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

#define TESSEL_ASSERT(assertion) assert(assertion)

#endif  // TESSEL_SERVER_BASE_CONFIG_H_
