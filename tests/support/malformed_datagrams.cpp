/*
 * Builds one datagram per call, drawing its kind and its contents from the caller's generator, so
 * a fixed seed replays the same flood.
 */
#include "malformed_datagrams.h"

std::vector<uint8_t> MalformedDatagram(std::mt19937& aRandom)
{
    std::vector<uint8_t> b;
    switch (aRandom() % 4) {
    case 0:
        b.resize(aRandom() % 81);
        for (uint8_t& x : b)
            x = uint8_t(aRandom());
        break;
    case 1: {
        static const uint16_t kCommands[] = {0x0000, 0x0004, 0x0063, 0x0065, 0x006F, 0x0070, 0x00FF};
        b.assign(24 + aRandom() % 8, 0);
        uint16_t cmd = kCommands[aRandom() % 7];
        b[0] = uint8_t(cmd);
        b[1] = uint8_t(cmd >> 8);
        b[2] = uint8_t(aRandom() % 16);
        b[8] = uint8_t(aRandom() % 2);
        b[20] = uint8_t(aRandom() % 2);
        break;
    }
    default:
        b = {2, 0, 0xA1, 0, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0xB1, 0, 0x20, 0};
        // The packet has 18 bytes, so this keeps 2 to 19: a remainder of 0 leaves just the item
        // count, 17 appends one zero byte.
        b.resize(size_t(aRandom() % b.size()) + 2);
        break;
    }
    return b;
}
