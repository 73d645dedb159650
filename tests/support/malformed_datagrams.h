#ifndef TESTS_SUPPORT_MALFORMED_DATAGRAMS_H_
#define TESTS_SUPPORT_MALFORMED_DATAGRAMS_H_

// Datagrams a hostile or broken peer sends to the adapter's UDP ports: the
// flood of the output tests and of the I/O benchmark.

#include <stdint.h>

#include <random>
#include <vector>

/// One malformed datagram: bytes of any length up to 80, an encapsulation
/// header with a command, status or options a listener refuses, or an I/O
/// datagram whose item count and lengths promise more than it holds.
std::vector<uint8_t> MalformedDatagram(std::mt19937& aRandom);

#endif  // TESTS_SUPPORT_MALFORMED_DATAGRAMS_H_
