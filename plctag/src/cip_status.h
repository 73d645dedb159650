#ifndef PLCTAG_CIP_STATUS_H_
#define PLCTAG_CIP_STATUS_H_

#include <stdint.h>

/// The library status for a CIP general status and its first extended
/// status word (0 when there is none), as libplctag reports them.
int StatusFromCip(uint8_t aGeneral, uint16_t aExtended);

#endif  // PLCTAG_CIP_STATUS_H_
