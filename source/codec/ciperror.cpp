#include "ciperror.h"

const char* ExtStatusStr(ConnMgrStatus aStatus)
{
    switch (aStatus) {
    case kConnMgrStatusSuccess: return "success";
    case kConnMgrStatusConnectionInUse: return "connection in use";
    case kConnMgrStatusTransportTriggerNotSupported: return "transport trigger not supported";
    case kConnMgrStatusOwnershipConflict: return "ownership conflict";
    case kConnMgrStatusConnectionNotFoundAtTargetApplication: return "connection not found at target application";
    case kConnMgrStatusInvalidNetworkConnectionParameter: return "invalid network connection parameter";
    case kConnMgrStatusInvalidConnectionSize: return "invalid connection size";
    case kConnMgrStatusRPINotSupported: return "RPI not supported";
    case kConnMgrStatusRPIValuesNotAcceptable: return "RPI value not acceptable";
    case kConnMgrStatusNoMoreConnectionsAvailable: return "no more connections available";
    case kConnMgrStatusVendorIdOrProductcodeError: return "vendor id or product code error";
    case kConnMgrStatusDeviceTypeError: return "device type error";
    case kConnMgrStatusRevisionMismatch: return "revision mismatch";
    case kConnMgrStatusNonListenOnlyConnectionNotOpened: return "non-listen only connection not opened";
    case kConnMgrStatusTargetObjectOutOfConnections: return "target out of connections";
    case kConnMgrStatusPITGreaterThanRPI: return "PIT greater than RPI";
    case kConnMgrStatusInvalidOToTConnectionType: return "invalid O->T connection type";
    case kConnMgrStatusInvalidTToOConnectionType: return "invalid T->O connection type";
    case kConnMgrStatusInvalidOToTConnectionSize: return "invalid O->T connection size";
    case kConnMgrStatusInvalidTToOConnectionSize: return "invalid T->O connection size";
    case kConnMgrStatusInvalidConfigurationApplicationPath: return "invalid configuration app_path";
    case kConnMgrStatusInvalidConsumingApllicationPath: return "invalid consuming app_path";
    case kConnMgrStatusInvalidProducingApplicationPath: return "invalid producing app_path";
    case kConnMgrStatusInconsistentApplicationPathCombo: return "inconsisten app_path combo";
    case kConnMgrStatusNullForwardOpenFunctionNotSupported: return "null forward open function not supported";
    case kConnMgrStatusConnectionTimeoutMultiplierNotAcceptable: return "connection timeout multiplier not acceptable";
    case kConnMgrStatusParameterErrorInUnconnectedSendService: return "parameter error in unconnected send service";
    case kConnMgrStatusPortNotAvailable: return "port not available";
    case kConnMgrStatusLinkAddressNotValid: return "link address not valid";
    case kConnMgrStatusInvalidSegmentTypeInPath: return "invalid segment type in path";
    case kConnMgrStatusInForwardClosePathMismatch: return "forward close path mismatch";
    }
    return "?";
}
