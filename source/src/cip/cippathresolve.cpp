// The adapter's side of paths: an application path resolved to the
// registered class, instance and attribute, and an electronic key checked
// against this device's identity. The path codec itself is in cipepath.cpp.

#include "cipepath.h"

#include "cipclass.h"
#include "cipidentity.h"

CipClass* CipAppPath::Class() const
{
    return CipClass::Get(GetClass());
}

CipInstance* CipAppPath::Instance() const
{
    CipClass* clazz = Class();
    return clazz ? clazz->Instance(GetInstanceOrConnPt()) : nullptr;
}

CipAttribute* CipAppPath::Attribute(int aAttributeId) const
{
    CipInstance* instance = Instance();
    return instance ? instance->Attribute(aAttributeId) : nullptr;
}

ConnMgrStatus CipElectronicKeySegment::Check() const
{
    if (vendor_id && vendor_id != vendor_id_) {
        return kConnMgrStatusVendorIdOrProductcodeError;
    }
    if (product_code && product_code != product_code_) {
        return kConnMgrStatusVendorIdOrProductcodeError;
    }
    if (device_type && device_type != device_type_) {
        return kConnMgrStatusDeviceTypeError;
    }

    int major = major_revision & 0x7f;
    bool compatible = (major_revision & 0x80) != 0;
    if (!compatible) {
        if (major && major != revision_.major_revision) {
            return kConnMgrStatusRevisionMismatch;
        }
        if (minor_revision && minor_revision != revision_.minor_revision) {
            return kConnMgrStatusRevisionMismatch;
        }
        return kConnMgrStatusSuccess;
    }
    if (major == revision_.major_revision && minor_revision &&
        minor_revision <= revision_.minor_revision) {
        return kConnMgrStatusSuccess;
    }
    return kConnMgrStatusRevisionMismatch;
}
