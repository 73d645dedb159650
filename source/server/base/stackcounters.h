#ifndef TESSEL_SERVER_BASE_STACKCOUNTERS_H_
#define TESSEL_SERVER_BASE_STACKCOUNTERS_H_

/// What the stack has done since it started, for the adapter's status
/// snapshot and metrics. Counted and read on the stack's thread only: plain
/// integers in fixed storage, so that counting costs an increment and never
/// allocates.

#include <stdint.h>

struct StackCounters {
    uint64_t requests_served = 0;      ///< explicit requests routed by the message router
    uint64_t sessions_opened = 0;      ///< RegisterSession granted
    /// closed after the encapsulation inactivity timeout, or for not
    /// registering a session in time
    uint64_t sessions_aged = 0;
    uint64_t sessions_evicted = 0;     ///< closed to make room for a new connection
    uint64_t connection_timeouts = 0;  ///< connections whose peer's datagrams stopped
    uint64_t malformed = 0;            ///< messages and datagrams dropped as malformed
    uint64_t forward_opens_granted = 0;

    /// Refused Forward Opens by general and extended status.
    struct Refusal {
        uint8_t general;
        uint16_t extended;
        uint64_t count;
    };
    static const int kRefusalKinds = 32;
    Refusal refusals[kRefusalKinds] = {};
    int refusal_kinds = 0;
    uint64_t refusals_of_other_kinds = 0;  ///< once kRefusalKinds statuses are counted

    /// One Forward Open answered with aGeneral (0: granted) and aExtended.
    void CountForwardOpen(uint8_t aGeneral, uint16_t aExtended);
};

extern StackCounters g_stack_counters;

#endif  // TESSEL_SERVER_BASE_STACKCOUNTERS_H_
