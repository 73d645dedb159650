/*
 * Parses into a local array, trying colons first and then dashes, so a failed parse never reaches
 * the caller's buffer.
 */
#include "parse_mac.h"

#include <stdio.h>

bool parse_mac(const char* mac_str, uint8_t* mac_out)
{
    unsigned v[6];
    if (sscanf(mac_str, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6 &&
        sscanf(mac_str, "%x-%x-%x-%x-%x-%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return false;
    for (int i = 0; i < 6; ++i)
        mac_out[i] = uint8_t(v[i]);
    return true;
}
