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

/// The application path (0 to 2) each role takes, -1 for none, and the
/// instances the paths name.
struct PathRoles {
    int config = -1;
    int consuming = -1;
    int producing = -1;
    CipInstance* instances[3] = {nullptr, nullptr, nullptr};
    /// Three paths without a data segment: the first is no configuration,
    /// the second's class opens the connection.
    bool config_ignored = false;

    CipInstance* InstanceOf(int aPath) const { return aPath >= 0 ? instances[aPath] : nullptr; }
};

/// How many application paths the request holds, 1 to 3.
int appPathCount(const ConnectionPath& aPath)
{
    return 1 + (aPath.app_path[1].HasAny() ? 1 : 0) + (aPath.app_path[2].HasAny() ? 1 : 0);
}

/// Neither direction carries data: the first path is configured (with a
/// data segment) or, the only one, consumed.
CipStatus assignNullRoles(const ConnectionPath& aPath, PathRoles* aRoles)
{
    if (aPath.data_seg.HasAny()) {
        aRoles->config = 0;
    }
    else if (appPathCount(aPath) == 1) {
        aRoles->consuming = 0;
    }
    else {
        TESSEL_TRACE_ERR("%s: doubly null connection types takes only 1 app_path\n", "ResolveInstances");
        return CipStatus::ConnectionFailure(kConnMgrStatusInvalidSegmentTypeInPath);
    }
    return CipStatus();
}

/// One direction only (consumed when aConsumes, produced otherwise): the
/// only path serves it (and the configuration with a data segment), or the
/// second one after the configuration.
CipStatus assignOneDirectionRoles(const ConnectionPath& aPath, bool aConsumes, PathRoles* aRoles)
{
    int n = appPathCount(aPath);
    bool data = aPath.data_seg.HasAny();
    int* role = aConsumes ? &aRoles->consuming : &aRoles->producing;
    if (n == 1) {
        *role = 0;
        aRoles->config = data ? 0 : -1;
        return CipStatus();
    }
    if (n == 2 && data) {
        const char* label =
            aConsumes ? "app_path2 O->T(non-null) T->O(null)" : "app_path2 O->T(null) T->O(non-null)";
        CipStatus status = checkRole(aPath.app_path[1], label,
                                     aConsumes ? kConnMgrStatusInvalidConsumingApllicationPath
                                               : kConnMgrStatusInvalidProducingApplicationPath,
                                     &aRoles->instances[1]);
        if (!status.Ok()) {
            return status;
        }
        aRoles->config = 0;
        *role = 1;
        return CipStatus();
    }
    return CipStatus::ConnectionFailure(kConnMgrStatusInvalidSegmentTypeInPath);
}

/// Both directions: one path serves both (and the configuration with a data
/// segment); of two, the second is produced, or consumed and produced after
/// the configuration; three are configuration, consuming and producing.
CipStatus assignBothDirectionRoles(const ConnectionPath& aPath, PathRoles* aRoles)
{
    static const char* const label2 = "app_path2 O->T(non-null) T->O(non-null)";
    static const char* const label3 = "app_path3 O->T(non-null) T->O(non-null)";
    int n = appPathCount(aPath);
    bool data = aPath.data_seg.HasAny();
    if (n == 1) {
        aRoles->config = data ? 0 : -1;
        aRoles->consuming = aRoles->producing = 0;
        return CipStatus();
    }
    if (n == 2) {
        CipStatus status = checkRole(aPath.app_path[1], label2,
                                     data ? kConnMgrStatusInvalidConsumingApllicationPath
                                          : kConnMgrStatusInvalidProducingApplicationPath,
                                     &aRoles->instances[1]);
        if (!status.Ok()) {
            return status;
        }
        aRoles->config = data ? 0 : -1;
        aRoles->consuming = data ? 1 : 0;
        aRoles->producing = 1;
        return CipStatus();
    }
    CipStatus status = checkRole(aPath.app_path[1], label2, kConnMgrStatusInvalidConsumingApllicationPath,
                                 &aRoles->instances[1]);
    if (!status.Ok()) {
        return status;
    }
    status = checkRole(aPath.app_path[2], label3, kConnMgrStatusInvalidProducingApplicationPath,
                       &aRoles->instances[2]);
    if (!status.Ok()) {
        return status;
    }
    aRoles->config_ignored = !data;
    aRoles->config = data ? 0 : -1;
    aRoles->consuming = 1;
    aRoles->producing = 2;
    return CipStatus();
}

/// The roles of the paths by the directions that carry data (O->T when
/// aOtoT, T->O when aTtoO) and the number of paths.
CipStatus assignRoles(const ConnectionPath& aPath, bool aOtoT, bool aTtoO, PathRoles* aRoles)
{
    if (!aOtoT && !aTtoO) {
        return assignNullRoles(aPath, aRoles);
    }
    if (aOtoT != aTtoO) {
        return assignOneDirectionRoles(aPath, aOtoT, aRoles);
    }
    return assignBothDirectionRoles(aPath, aRoles);
}

/// Class 0 and 1: this device is the connection's client. Class 3: the
/// consuming path names the message router.
CipStatus checkTransportClass(TransportTrigger* aTrigger, const CipAppPath& aConsuming)
{
    switch (aTrigger->Class()) {
    case kConnTransportClass0:
    case kConnTransportClass1: aTrigger->SetServer(false); break;
    case kConnTransportClass3:
        if (aConsuming.GetClass() != kCipMessageRouterClass || aConsuming.GetInstanceOrConnPt() != 1) {
            return CipStatus::ConnectionFailure(kConnMgrStatusInconsistentApplicationPathCombo);
        }
        break;
    default:
        break;
    }
    return CipStatus();
}

}  // namespace

CipStatus TargetConnectionData::ResolveInstances()
{
    static const char* const fn = "ResolveInstances";
    consuming_instance = producing_instance = config_instance = nullptr;

    PathRoles roles;
    CipStatus status = checkPath(conn_path.app_path[0], "app_path1", &roles.instances[0]);
    if (!status.Ok()) {
        return status;
    }
    mgmnt_class = conn_path.app_path[0].GetClass();

    status = assignRoles(conn_path, !consuming_ncp.IsNull(), !producing_ncp.IsNull(), &roles);
    if (!status.Ok()) {
        return status;
    }
    if (roles.config_ignored) {
        TESSEL_TRACE_INFO("%s: ignoring config_path because of missing data segment\n", fn);
        mgmnt_class = conn_path.app_path[1].GetClass();
    }
    config_instance = roles.InstanceOf(roles.config);
    consuming_instance = roles.InstanceOf(roles.consuming);
    producing_instance = roles.InstanceOf(roles.producing);
    conn_path.AssignAppPaths(roles.config, roles.consuming, roles.producing);

    status = checkTransportClass(&trigger, ConsumingPath());
    if (!status.Ok()) {
        return status;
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
    // The cast below has no run-time check, so it depends on this type test.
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
