#ifndef TESSEL_CODEC_TYPEDEFS_H_
#define TESSEL_CODEC_TYPEDEFS_H_

#include <stdint.h>

/// Result of the stack's functions (a CIP service returns a CipStatus instead).
enum EipStatus {
    kEipStatusOk = 0,       ///< done, nothing more to do
    kEipStatusOkSend = 1,   ///< done, and a reply is ready to be sent
    kEipStatusError = -1,   ///< failed
};

/// Marks "no socket" wherever a descriptor is stored.
const int kSocketInvalid = -1;

/// The elementary CIP data types as the stack stores them.
typedef uint8_t  CipByte;
typedef uint8_t  CipUsint;
typedef int8_t   CipSint;
typedef uint16_t CipWord;
typedef uint16_t CipUint;
typedef int16_t  CipInt;
typedef uint32_t CipDword;
typedef uint32_t CipUdint;
typedef int32_t  CipDint;
typedef uint64_t CipLword;
typedef uint64_t CipUlint;
typedef int64_t  CipLint;
typedef float    CipReal;
typedef double   CipLreal;
typedef uint8_t  CipBool;

#endif  // TESSEL_CODEC_TYPEDEFS_H_
