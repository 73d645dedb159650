#ifndef TAGPUSHER_PLC_H_
#define TAGPUSHER_PLC_H_

/// One PLC that receives one sensor's readings: a row of table plc.

#include <stdint.h>

#include <string>

#include "db_timestamp.h"

struct PLC {
    std::string mac_address;  ///< the sensor whose readings this PLC receives
    std::string ip_address;   ///< the PLC's IPv4 address, dotted
    DbTimestamp last_update;  ///< last attempt to write a newer reading
    char last_state = '-';
    int32_t last_date_t = 0;  ///< date_t of the reading last written completely
    int32_t last_idx = 0;     ///< idx of that reading; 0: none written yet
};

#endif  // TAGPUSHER_PLC_H_
