#ifndef TESSEL_SERVER_OBJECTS_CIPETHERNETLINK_H_
#define TESSEL_SERVER_OBJECTS_CIPETHERNETLINK_H_

/// The Ethernet Link object (class 0xF6): speed, flags and MAC address of
/// the adapter's port.

#include <stdint.h>

#include "cipclass.h"
#include "typedefs.h"

class CipEthernetLinkInstance : public CipInstance {
public:
    explicit CipEthernetLinkInstance(int aInstanceId) : CipInstance(aInstanceId) {}

    uint32_t interface_speed = 100;   ///< attribute 1, Mbit/s
    uint32_t interface_flags = 0x0F;  ///< attribute 2
    uint8_t physical_address[6] = {}; ///< attribute 3, the MAC address
};

/// Class 0xF6, class attributes 1 to 7, read-only instance attributes 1 to 3.
class CipEthernetLinkClass : public CipClass {
public:
    CipEthernetLinkClass();

    /// Creates and registers the class with instance 1 unless it is
    /// registered already.
    static EipStatus Init();

    /// A new instance whose id follows the existing ones; null on failure.
    CipEthernetLinkInstance* CreateInstance();

    /// Copies the 6 bytes of mac into the instance's physical address; does
    /// nothing when the class or the instance does not exist.
    static void ConfigureMacAddress(int aInstanceId, const uint8_t* mac);
};

#endif  // TESSEL_SERVER_OBJECTS_CIPETHERNETLINK_H_
