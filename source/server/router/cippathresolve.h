#ifndef TESSEL_SERVER_ROUTER_CIPPATHRESOLVE_H_
#define TESSEL_SERVER_ROUTER_CIPPATHRESOLVE_H_

/// The adapter's side of paths: an application path resolved to the
/// registered class, instance and attribute, and an electronic key checked
/// against this device's identity.

#include "cipepath.h"
#include "ciperror.h"

class CipClass;
class CipInstance;
class CipAttribute;

/// The registered class of aPath.GetClass(), or null.
CipClass* ClassOf(const CipAppPath& aPath);
/// That class's instance aPath.GetInstanceOrConnPt(), or null.
CipInstance* InstanceOf(const CipAppPath& aPath);
/// That instance's attribute aAttributeId, or null.
CipAttribute* AttributeOf(const CipAppPath& aPath, int aAttributeId);

/// Compares aKey with this device's identity; a zero field matches anything.
ConnMgrStatus CheckElectronicKey(const CipElectronicKeySegment& aKey);

#endif  // TESSEL_SERVER_ROUTER_CIPPATHRESOLVE_H_
