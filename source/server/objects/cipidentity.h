#ifndef TESSEL_SERVER_OBJECTS_CIPIDENTITY_H_
#define TESSEL_SERVER_OBJECTS_CIPIDENTITY_H_

/// The Identity object (class 0x01) and the identity values of this device
/// (defaults from config.h). The values answer the Identity
/// object, fill the ListIdentity reply and are what an electronic key is
/// checked against.

#include <stdint.h>

#include <string>

#include "cipclass.h"
#include "typedefs.h"

extern uint16_t vendor_id_;
extern uint16_t device_type_;
extern uint16_t product_code_;
extern CipRevision revision_;
extern uint16_t status_;
extern uint32_t serial_number_;
extern std::string product_name_;

/// Class 0x01 with class attributes 1, 2, 6, 7 and the read-only instance
/// attributes 1 to 7 (vendor id, device type, product code, revision,
/// status, serial number, product name). The instance level offers
/// GetAttributeSingle, GetAttributeAll (attributes 1 to 7 in order) and Reset.
class CipIdentityClass : public CipClass {
public:
    CipIdentityClass();
};

/// Creates and registers the Identity class with instance 1 unless the class
/// is registered already.
EipStatus CipIdentityInit();

/// Sets the serial number reported by attribute 6 and by ListIdentity.
void SetDeviceSerialNumber(uint32_t serial_number);

/// Sets the status reported by attribute 5 and by ListIdentity.
void SetDeviceStatus(uint16_t status);

/// The instance-level Reset: one optional data byte selects the type (0
/// restart, 1 back to the initial configuration, 2 the same keeping the
/// communication parameters); the matching application hook is called and
/// the reply carries 0x10. Any other type or more data: 0x20, no hook.
CipStatus reset_service(CipInstance* aInstance, CipMessageRouterRequest* aRequest,
                        CipMessageRouterResponse* aResponse);

#endif  // TESSEL_SERVER_OBJECTS_CIPIDENTITY_H_
