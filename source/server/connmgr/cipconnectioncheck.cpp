// The checks of a Forward Open against this device's objects: path
// resolution and roles, production inhibit time, connection sizes.

#include "cipconnectioncheck.h"

#include "cipassembly.h"
#include "cipattribute.h"
#include "cipclass.h"
#include "cipidentity.h"
#include "cippathresolve.h"
#include "config.h"
#include "trace.h"

void TargetConnectionData::Clear()
{
    ConnectionData::Clear();
    originator_vendor_id = TESSEL_DEVICE_VENDOR_ID;
    originator_serial_number = serial_number_;
    corrected_consuming_size = 0;
    corrected_producing_size = 0;
    consuming_instance = nullptr;
    producing_instance = nullptr;
    config_instance = nullptr;
    mgmnt_class = 0;
}

namespace {

/// The instance an application path names in *aInstance, or the refusal.
CipStatus checkPath(const CipAppPath& aPath, const char* aCaller, CipInstance** aInstance)
{
    if (!aPath.IsSufficient()) {
        TESSEL_TRACE_ERR("%s: aPath is not sufficient %s\n", "check_path", aCaller);
        return CipStatus::ConnectionFailure(kConnMgrStatusInvalidSegmentTypeInPath);
    }
    CipClass* clazz = ClassOf(aPath);
    if (!clazz) {
        TESSEL_TRACE_ERR("%s: classid %d not found for %s\n", "check_path", aPath.GetClass(), aCaller);
        return CipStatus::ConnectionFailure(aPath.GetClass() < 200
                                                ? kConnMgrStatusInconsistentApplicationPathCombo
                                                : kConnMgrStatusInvalidSegmentTypeInPath);
    }
    *aInstance = clazz->Instance(aPath.GetInstanceOrConnPt());
    if (!*aInstance) {
        TESSEL_TRACE_ERR("%s: instance id %d not found for %s\n", "check_path", aPath.GetInstanceOrConnPt(),
                         aCaller);
        return CipStatus::ConnectionFailure(kConnMgrStatusInvalidSegmentTypeInPath);
    }
    return CipStatus();
}

/// A further path of the request: its instance in *aInstance, or aFailure.
CipStatus checkRole(const CipAppPath& aPath, const char* aCaller, ConnMgrStatus aFailure,
                    CipInstance** aInstance)
{
    CipStatus status = checkPath(aPath, aCaller, aInstance);
    return status.Ok() ? status : CipStatus::ConnectionFailure(aFailure);
}

}  // namespace

CipStatus TargetConnectionData::ResolveInstances()
{
    static const char* const fn = "ResolveInstances";
    consuming_instance = producing_instance = config_instance = nullptr;

    CipInstance* first = nullptr;
    CipStatus status = checkPath(conn_path.app_path[0], "app_path1", &first);
    if (!status.Ok()) {
        return status;
    }
    mgmnt_class = conn_path.app_path[0].GetClass();

    int n = 1 + (conn_path.app_path[1].HasAny() ? 1 : 0) + (conn_path.app_path[2].HasAny() ? 1 : 0);
    bool data = conn_path.data_seg.HasAny();
    bool o_t = !consuming_ncp.IsNull();
    bool t_o = !producing_ncp.IsNull();
    const CipAppPath& path2 = conn_path.app_path[1];
    const CipAppPath& path3 = conn_path.app_path[2];

    int config = -1;
    int consuming = -1;
    int producing = -1;
    CipInstance* second = nullptr;
    CipInstance* third = nullptr;

    if (!o_t && !t_o) {
        if (data) {
            config = 0;
        }
        else if (n == 1) {
            consuming = 0;
        }
        else {
            TESSEL_TRACE_ERR("%s: doubly null connection types takes only 1 app_path\n", fn);
            return CipStatus::ConnectionFailure(kConnMgrStatusInvalidSegmentTypeInPath);
        }
    }
    else if (o_t != t_o) {
        // One direction only: the path of that direction.
        int* role = o_t ? &consuming : &producing;
        if (n == 1) {
            *role = 0;
            config = data ? 0 : -1;
        }
        else if (n == 2 && data) {
            const char* label = o_t ? "app_path2 O->T(non-null) T->O(null)" : "app_path2 O->T(null) T->O(non-null)";
            status = checkRole(path2, label,
                               o_t ? kConnMgrStatusInvalidConsumingApllicationPath
                                   : kConnMgrStatusInvalidProducingApplicationPath,
                               &second);
            if (!status.Ok()) {
                return status;
            }
            config = 0;
            *role = 1;
        }
        else {
            return CipStatus::ConnectionFailure(kConnMgrStatusInvalidSegmentTypeInPath);
        }
    }
    else {
        static const char* const label2 = "app_path2 O->T(non-null) T->O(non-null)";
        static const char* const label3 = "app_path3 O->T(non-null) T->O(non-null)";
        if (n == 1) {
            config = data ? 0 : -1;
            consuming = producing = 0;
        }
        else if (n == 2) {
            status = checkRole(path2, label2,
                               data ? kConnMgrStatusInvalidConsumingApllicationPath
                                    : kConnMgrStatusInvalidProducingApplicationPath,
                               &second);
            if (!status.Ok()) {
                return status;
            }
            if (data) {
                config = 0;
                consuming = producing = 1;
            }
            else {
                consuming = 0;
                producing = 1;
            }
        }
        else {
            status = checkRole(path2, label2, kConnMgrStatusInvalidConsumingApllicationPath, &second);
            if (!status.Ok()) {
                return status;
            }
            status = checkRole(path3, label3, kConnMgrStatusInvalidProducingApplicationPath, &third);
            if (!status.Ok()) {
                return status;
            }
            if (!data) {
                TESSEL_TRACE_INFO("%s: ignoring config_path because of missing data segment\n", fn);
                mgmnt_class = path2.GetClass();
            }
            config = data ? 0 : -1;
            consuming = 1;
            producing = 2;
        }
    }

    CipInstance* resolved[3] = {first, second, third};
    config_instance = config >= 0 ? resolved[config] : nullptr;
    consuming_instance = consuming >= 0 ? resolved[consuming] : nullptr;
    producing_instance = producing >= 0 ? resolved[producing] : nullptr;
    conn_path.AssignAppPaths(config, consuming, producing);

    switch (trigger.Class()) {
    case kConnTransportClass0:
    case kConnTransportClass1:
        trigger.SetServer(false);
        break;
    case kConnTransportClass3:
        if (ConsumingPath().GetClass() != kCipMessageRouterClass || ConsumingPath().GetInstanceOrConnPt() != 1) {
            return CipStatus::ConnectionFailure(kConnMgrStatusInconsistentApplicationPathCombo);
        }
        break;
    default:
        break;
    }

    TESSEL_TRACE_INFO("%s: forward_open conn_path: %s\n", fn, Format().c_str());
    return CipStatus();
}

CipStatus TargetConnectionData::VerifyForwardOpenParams()
{
    ConnTriggerType type = trigger.Trigger();
    if (type != kConnTriggerTypeChangeOfState && type != kConnTriggerTypeApplication) {
        return CipStatus();
    }
    if (conn_path.port_segs.HasPIT()) {
        if (conn_path.port_segs.GetPIT_USecs() > producing_RPI_usecs) {
            return CipStatus::ConnectionFailure(kConnMgrStatusPITGreaterThanRPI);
        }
    }
    else {
        conn_path.port_segs.SetPIT_USecs(producing_RPI_usecs / 4);
    }
    return CipStatus();
}

namespace {

/// The data buffer of an assembly instance (its attribute 3), or null.
const ByteBuf* assemblyData(CipInstance* aInstance)
{
    if (!aInstance || aInstance->Id() == 0 || !dynamic_cast<AssemblyInstance*>(aInstance)) {
        return nullptr;
    }
    CipAttribute* data = aInstance->Attribute(3);
    if (!data || data->Type() != kCipByteArray) {
        return nullptr;
    }
    return static_cast<const ByteBuf*>(aInstance->Data(data));
}

}  // namespace

CipStatus TargetConnectionData::CorrectSizes()
{
    struct Direction {
        bool active;
        CipAppPath* path;
        CipInstance* instance;
        const NetCnParams* ncp;
        IOConnRealTimeFmt fmt;
        uint16_t* corrected;
        ConnMgrStatus size_error;
        ConnMgrStatus path_error;
        const char* ok_text;
        const char* bad_text;
    } directions[2] = {
        {!consuming_ncp.IsNull(), conn_path.MutableConsumingPath(), consuming_instance, &consuming_ncp,
         consuming_fmt, &corrected_consuming_size, kConnMgrStatusInvalidOToTConnectionSize,
         kConnMgrStatusInvalidConsumingApllicationPath,
         "%s: requested conn_size(%d) is OK for consuming:'%s'\n",
         "%s: assembly size(%d) != requested conn_size(%d) for consuming:'%s'\n corrected_o_t:%d\n"},
        {!producing_ncp.IsNull(), conn_path.MutableProducingPath(), producing_instance, &producing_ncp,
         producing_fmt, &corrected_producing_size, kConnMgrStatusInvalidTToOConnectionSize,
         kConnMgrStatusInvalidProducingApplicationPath,
         "%s: requested conn_size(%d) is OK for producing:'%s'\n",
         "%s: assembly size(%d) != requested conn_size(%d) for producing:'%s'\n corrected_t_o:%d\n"},
    };

    for (const Direction& d : directions) {
        if (!d.active) {
            continue;
        }
        const ByteBuf* buffer = assemblyData(d.instance);
        if (!d.path || !buffer) {
            return CipStatus::ConnectionFailure(d.path_error);
        }
        d.path->SetAttribute(3);
        int assembly_size = int(buffer->size());
        int size = d.ncp->ConnectionSize();
        int header = 0;
        if (trigger.Class() == kConnTransportClass1) {
            size -= 2;
            header += 2;
        }
        if (d.fmt == kRealTimeFmt32BitHeader && assembly_size != 0) {
            size -= 4;
            header += 4;
        }
        // A size smaller than its own headers is refused like any other.
        bool ok = size >= 0 && size <= assembly_size && (!d.ncp->IsFixed() || size == assembly_size);
        if (ok) {
            TESSEL_TRACE_INFO(d.ok_text, "CorrectSizes", d.ncp->ConnectionSize(), d.path->Format().c_str());
            continue;
        }
        *d.corrected = uint16_t(header + assembly_size);
        TESSEL_TRACE_INFO(d.bad_text, "CorrectSizes", assembly_size, size, d.path->Format().c_str(),
                          int(*d.corrected));
        return CipStatus::ConnectionFailure(d.size_error);
    }
    return CipStatus();
}
