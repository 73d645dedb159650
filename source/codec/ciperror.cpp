/*
 * Turns the two status enums of a CIP reply into short trace texts: one function for the
 * Connection Manager's extended status, one for the general status. Both are plain switches over
 * constants with no state, so they can be called in any order and from any thread.
 * CipStatus::Name() ties them together by asking for the extended text when that status is nonzero
 * and for the general text otherwise. The result is a string literal in each case, so callers may
 * keep the pointer, must not free it and need no null check.
 */
#include "ciperror.h"

// Takes the enum by value and matches it exactly. The numbers are a separate space from the
// general codes: 0x0100 here is "connection in use", while general 0x01 is "connection failure",
// so a status must go to the function of its own enum.
const char* ExtStatusStr(ConnMgrStatus aStatus)
{
    // There is no default label, so a compiler that checks enum switches can report an enumerator
    // added to ConnMgrStatus without a text here. Keep it that way when extending the list.
    switch (aStatus) {
    // CipStatus::Name() does not reach this case, since it switches to GenStatusStr() when the
    // extended status is zero. The text shows up for direct callers.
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
    // The sized cases stay distinct in a trace: 0x0109 names no direction, 0x0127 is O->T and
    // 0x0128 is T->O.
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
    // Reached by a value that matches no enumerator, for example 0x0101 cast to ConnMgrStatus. The
    // number itself is lost in the text, so a caller that needs it must print it separately.
    return "?";
}

// The argument may come straight from the wire: DeserializeMRRes() casts the status byte to
// CipError without checking it. Values in the enum's gaps, such as 0x23, 0x24 or 0x2B, therefore
// have to be handled here.
const char* GenStatusStr(CipError aStatus)
{
    switch (aStatus) {
    case kCipErrorSuccess: return "success";
    // With a nonzero extended status, CipStatus::Name() gives the more specific extended text
    // instead of this one.
    case kCipErrorConnectionFailure: return "connection failure";
    case kCipErrorResourceUnavailable: return "resource unavailable";
    case kCipErrorInvalidParameterValue: return "invalid parameter value";
    case kCipErrorPathSegmentError: return "path segment error";
    case kCipErrorPathDestinationUnknown: return "path destination unknown";
    case kCipErrorPartialTransfer: return "partial transfer";
    case kCipErrorConnectionLost: return "connection lost";
    case kCipErrorServiceNotSupported: return "service not supported";
    case kCipErrorInvalidAttributeValue: return "invalid attribute value";
    case kCipErrorAttributeListError: return "attribute list error";
    case kCipErrorAlreadyInRequestedMode: return "already in requested mode";
    case kCipErrorObjectStateConflict: return "object state conflict";
    case kCipErrorObjectAlreadyExists: return "object already exists";
    case kCipErrorAttributeNotSetable: return "attribute not settable";
    case kCipErrorPrivilegeViolation: return "privilege violation";
    case kCipErrorDeviceStateConflict: return "device state conflict";
    case kCipErrorReplyDataTooLarge: return "reply data too large";
    case kCipErrorFragmentationOfAPrimitiveValue: return "fragmentation of aprimitive value";
    case kCipErrorNotEnoughData: return "not enough data";
    case kCipErrorAttributeNotSupported: return "attribute not supported";
    case kCipErrorTooMuchData: return "too much data";
    case kCipErrorObjectDoesNotExist: return "object does not exist";
    case kCipErrorServiceFragmentationSequenceNotInProgress:
        return "service fragmentation sequence not in progress";
    case kCipErrorNoStoredAttributeData: return "no stored attribute data";
    case kCipErrorStoreOperationFailure: return "store operation failure";
    case kCipErrorRoutingFailureRequestPacketTooLarge: return "routing failure request packet too large";
    case kCipErrorRoutingFailureResponsePacketTooLarge: return "routing failure response packet too large";
    case kCipErrorMissingAttributeListEntry: return "missing attribute list entry";
    case kCipErrorInvalidAttributeValueList: return "invalid attribute value list";
    case kCipErrorEmbeddedServiceError: return "embedded service error";
    case kCipErrorVendorSpecificError: return "vendor specific error";
    case kCipErrorInvalidParameter: return "invalid parameter";
    case kCipErrorWriteonceValueOrMediumAlreadyWritten: return "write-once value or medium already written";
    case kCipErrorInvalidReplyReceived: return "invalid reply received";
    case kCipErrorKeyFailureInPath: return "key failure in path";
    case kCipErrorPathSizeInvalid: return "path size invalid";
    case kCipErrorUnexpectedAttributeInList: return "unexpected attribute in list";
    case kCipErrorInvalidMemberId: return "invalid member id";
    case kCipErrorMemberNotSetable: return "member not settable";
    case kCipErrorGroup2OnlyServerGeneralFailure: return "group 2 only server general failure";
    case kCipErrorAttributeNotGettable: return "attribute not gettable";
    // 0xFF is a code of its own, not a catch-all; codes without an enumerator end at the "?"
    // below.
    case kCipErrorGeneralError: return "general error";
    }
    return "?";
}
