#ifndef TAGPUSHER_UTILS_POSIX_H_
#define TAGPUSHER_UTILS_POSIX_H_

/// Small POSIX helpers of the tag writer.

#include <stdint.h>

#include <string>

/// Waits ms milliseconds (a select on no descriptors); select's result.
int util_sleep_ms(int ms);

/// Wall-clock milliseconds since the Unix epoch.
int64_t util_time_ms();

/// Non-zero when ipAddress (a dotted IPv4 address) answers one ICMP echo
/// request of the system's ping utility (run without a shell, numeric
/// output only, so no name is looked up); 0 otherwise,
/// and 0 without running anything for any other text.
int pingDevice(const std::string& ipAddress);

#endif  // TAGPUSHER_UTILS_POSIX_H_
