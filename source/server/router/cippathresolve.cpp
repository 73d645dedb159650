// The adapter's side of paths: an application path resolved to the
// registered class, instance and attribute, and an electronic key checked
// against this device's identity. The path codec itself is in cipepath.cpp.

#include "cippathresolve.h"

#include "cipclass.h"
#include "cipidentity.h"

CipClass* ClassOf(const CipAppPath& aPath)
{
    return CipClass::Get(aPath.GetClass());
}

// Yields null for an unregistered class; a connection point in the path serves as the instance id.
CipInstance* InstanceOf(const CipAppPath& aPath)
{
    CipClass* clazz = ClassOf(aPath);
    return clazz ? clazz->Instance(aPath.GetInstanceOrConnPt()) : nullptr;
}

// The attribute comes from the argument, not from the path. Instance 0 leads to class attributes.
CipAttribute* AttributeOf(const CipAppPath& aPath, int aAttributeId)
{
    CipInstance* instance = InstanceOf(aPath);
    return instance ? instance->Attribute(aAttributeId) : nullptr;
}

ConnMgrStatus CheckElectronicKey(const CipElectronicKeySegment& aKey)
{
    // Zero in a key field means "any", so only nonzero values are compared.
    if (aKey.vendor_id && aKey.vendor_id != vendor_id_) {
        return kConnMgrStatusVendorIdOrProductcodeError;
    }
    if (aKey.product_code && aKey.product_code != product_code_) {
        return kConnMgrStatusVendorIdOrProductcodeError;
    }
    if (aKey.device_type && aKey.device_type != device_type_) {
        return kConnMgrStatusDeviceTypeError;
    }

    // The top bit asks for compatibility and the low seven hold the major revision: 0x82 is major
    // 2, compatible.
    int major = aKey.major_revision & 0x7f;
    bool compatible = (aKey.major_revision & 0x80) != 0;
    if (!compatible) {
        if (major && major != revision_.major_revision) {
            return kConnMgrStatusRevisionMismatch;
        }
        if (aKey.minor_revision && aKey.minor_revision != revision_.minor_revision) {
            return kConnMgrStatusRevisionMismatch;
        }
        return kConnMgrStatusSuccess;
    }
    // The major must match and the minor be from 1 up to the device's. For a device at 2.5, key
    // 0x82 with minor 3 passes, but minor 6 or 0 fails.
    if (major == revision_.major_revision && aKey.minor_revision &&
        aKey.minor_revision <= revision_.minor_revision) {
        return kConnMgrStatusSuccess;
    }
    return kConnMgrStatusRevisionMismatch;
}
