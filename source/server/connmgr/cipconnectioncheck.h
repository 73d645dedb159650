#ifndef TESSEL_SERVER_CONNMGR_CIPCONNECTIONCHECK_H_
#define TESSEL_SERVER_CONNMGR_CIPCONNECTIONCHECK_H_

/// A Forward Open as this device, its target, takes it: the codec's
/// ConnectionData with the instances its application paths name, the class
/// that opens the connection, the corrected sizes of a refusal, and the
/// checks against this device's objects (cipconnectioncheck.cpp). CipConn
/// derives from it.

#include <stdint.h>

#include "cipconnectiondata.h"
#include "ciperror.h"

class CipInstance;

class TargetConnectionData : public ConnectionData {
public:
    /// ConnectionData::Clear() with no instance resolved; the originator
    /// becomes this device (vendor id, serial number).
    void Clear();

    /// Resolves the application paths to instances and assigns their roles.
    CipStatus ResolveInstances();
    /// Production inhibit time against the T->O RPI (change of state and
    /// application triggers only).
    CipStatus VerifyForwardOpenParams();
    /// Requested sizes against the assemblies; on failure the corrected size.
    CipStatus CorrectSizes();

    uint16_t corrected_consuming_size = 0;
    uint16_t corrected_producing_size = 0;
    CipInstance* consuming_instance = nullptr;  ///< not owned
    CipInstance* producing_instance = nullptr;  ///< not owned
    CipInstance* config_instance = nullptr;     ///< not owned
    int mgmnt_class = 0;
};

#endif  // TESSEL_SERVER_CONNMGR_CIPCONNECTIONCHECK_H_
