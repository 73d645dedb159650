#ifndef EXAMPLES_POSIX_PARSE_MAC_H_
#define EXAMPLES_POSIX_PARSE_MAC_H_

#include <stdint.h>

/// Reads six hexadecimal numbers separated by ':' or by '-' into mac_out[0..5]
/// (each truncated to 8 bits). False, and mac_out untouched, when the text
/// does not hold six such numbers. Text after the sixth number is ignored.
bool parse_mac(const char* mac_str, uint8_t* mac_out);

#endif  // EXAMPLES_POSIX_PARSE_MAC_H_
