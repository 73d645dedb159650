#ifndef TESSEL_CIP_CIPIDENTITY_H_
#define TESSEL_CIP_CIPIDENTITY_H_

/// The identity values of this device (defaults from tessel_user_conf.h).
/// They answer the Identity object, fill the ListIdentity reply and are what
/// an electronic key is checked against.

#include <stdint.h>

#include <string>

struct CipRevision {
    uint8_t major_revision;
    uint8_t minor_revision;
};

extern uint16_t vendor_id_;
extern uint16_t device_type_;
extern uint16_t product_code_;
extern CipRevision revision_;
extern uint16_t status_;
extern uint32_t serial_number_;
extern std::string product_name_;

#endif  // TESSEL_CIP_CIPIDENTITY_H_
