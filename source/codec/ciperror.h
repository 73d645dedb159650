#ifndef TESSEL_CODEC_CIPERROR_H_
#define TESSEL_CODEC_CIPERROR_H_

#include <stdint.h>

/// General status of a message-router reply.
enum CipError {
    kCipErrorSuccess = 0x00,
    kCipErrorConnectionFailure = 0x01,
    kCipErrorResourceUnavailable = 0x02,
    kCipErrorInvalidParameterValue = 0x03,
    kCipErrorPathSegmentError = 0x04,
    kCipErrorPathDestinationUnknown = 0x05,
    kCipErrorPartialTransfer = 0x06,
    kCipErrorConnectionLost = 0x07,
    kCipErrorServiceNotSupported = 0x08,
    kCipErrorInvalidAttributeValue = 0x09,
    kCipErrorAttributeListError = 0x0A,
    kCipErrorAlreadyInRequestedMode = 0x0B,
    kCipErrorObjectStateConflict = 0x0C,
    kCipErrorObjectAlreadyExists = 0x0D,
    kCipErrorAttributeNotSetable = 0x0E,
    kCipErrorPrivilegeViolation = 0x0F,
    kCipErrorDeviceStateConflict = 0x10,
    kCipErrorReplyDataTooLarge = 0x11,
    kCipErrorFragmentationOfAPrimitiveValue = 0x12,
    kCipErrorNotEnoughData = 0x13,
    kCipErrorAttributeNotSupported = 0x14,
    kCipErrorTooMuchData = 0x15,
    kCipErrorObjectDoesNotExist = 0x16,
    kCipErrorServiceFragmentationSequenceNotInProgress = 0x17,
    kCipErrorNoStoredAttributeData = 0x18,
    kCipErrorStoreOperationFailure = 0x19,
    kCipErrorRoutingFailureRequestPacketTooLarge = 0x1A,
    kCipErrorRoutingFailureResponsePacketTooLarge = 0x1B,
    kCipErrorMissingAttributeListEntry = 0x1C,
    kCipErrorInvalidAttributeValueList = 0x1D,
    kCipErrorEmbeddedServiceError = 0x1E,
    kCipErrorVendorSpecificError = 0x1F,
    kCipErrorInvalidParameter = 0x20,
    kCipErrorWriteonceValueOrMediumAlreadyWritten = 0x21,
    kCipErrorInvalidReplyReceived = 0x22,
    kCipErrorKeyFailureInPath = 0x25,
    kCipErrorPathSizeInvalid = 0x26,
    kCipErrorUnexpectedAttributeInList = 0x27,
    kCipErrorInvalidMemberId = 0x28,
    kCipErrorMemberNotSetable = 0x29,
    kCipErrorGroup2OnlyServerGeneralFailure = 0x2A,
    kCipErrorAttributeNotGettable = 0x2C,
    kCipErrorGeneralError = 0xFF,
};

/// Extended status of the connection manager's replies.
enum ConnMgrStatus {
    kConnMgrStatusSuccess = 0x0000,
    kConnMgrStatusConnectionInUse = 0x0100,
    kConnMgrStatusTransportTriggerNotSupported = 0x0103,
    kConnMgrStatusOwnershipConflict = 0x0106,
    kConnMgrStatusConnectionNotFoundAtTargetApplication = 0x0107,
    kConnMgrStatusInvalidNetworkConnectionParameter = 0x0108,
    kConnMgrStatusInvalidConnectionSize = 0x0109,
    kConnMgrStatusRPINotSupported = 0x0111,
    kConnMgrStatusRPIValuesNotAcceptable = 0x0112,
    kConnMgrStatusNoMoreConnectionsAvailable = 0x0113,
    kConnMgrStatusVendorIdOrProductcodeError = 0x0114,
    kConnMgrStatusDeviceTypeError = 0x0115,
    kConnMgrStatusRevisionMismatch = 0x0116,
    kConnMgrStatusNonListenOnlyConnectionNotOpened = 0x0119,
    kConnMgrStatusTargetObjectOutOfConnections = 0x011A,
    kConnMgrStatusPITGreaterThanRPI = 0x011B,
    kConnMgrStatusInvalidOToTConnectionType = 0x0123,
    kConnMgrStatusInvalidTToOConnectionType = 0x0124,
    kConnMgrStatusInvalidOToTConnectionSize = 0x0127,
    kConnMgrStatusInvalidTToOConnectionSize = 0x0128,
    kConnMgrStatusInvalidConfigurationApplicationPath = 0x0129,
    kConnMgrStatusInvalidConsumingApllicationPath = 0x012A,
    kConnMgrStatusInvalidProducingApplicationPath = 0x012B,
    kConnMgrStatusInconsistentApplicationPathCombo = 0x012F,
    kConnMgrStatusNullForwardOpenFunctionNotSupported = 0x0132,
    kConnMgrStatusConnectionTimeoutMultiplierNotAcceptable = 0x0133,
    kConnMgrStatusParameterErrorInUnconnectedSendService = 0x0205,
    kConnMgrStatusPortNotAvailable = 0x0311,
    kConnMgrStatusLinkAddressNotValid = 0x0312,
    kConnMgrStatusInvalidSegmentTypeInPath = 0x0315,
    kConnMgrStatusInForwardClosePathMismatch = 0x0316,
};

/// Trace text of an extended status; "?" for a value without a name.
const char* ExtStatusStr(ConnMgrStatus aStatus);
/// Trace text of a general status; "?" for a value without a name.
const char* GenStatusStr(CipError aStatus);

/// The outcome of a CIP request: the general status of its reply and, for
/// the Connection Manager's requests, the extended status word that travels
/// with it. Both name themselves from the tables above. NoReply() is the
/// outcome of a request that gets no CIP reply at all.
class CipStatus {
public:
    CipStatus() = default;
    CipStatus(CipError aGeneral, ConnMgrStatus aExtended = kConnMgrStatusSuccess)
        : m_general(uint8_t(aGeneral)), m_extended(uint16_t(aExtended))
    {
    }
    /// The Connection Manager's refusal: general status 0x01 with aExtended.
    static CipStatus ConnectionFailure(ConnMgrStatus aExtended)
    {
        return CipStatus(kCipErrorConnectionFailure, aExtended);
    }
    /// No CIP reply can be given (the request is answered below CIP, or not
    /// at all); its general status is 0xFF, but it is never sent.
    static CipStatus NoReply()
    {
        CipStatus status(kCipErrorGeneralError);
        status.m_no_reply = true;
        return status;
    }

    bool Ok() const { return m_general == kCipErrorSuccess; }
    bool IsNoReply() const { return m_no_reply; }
    CipError General() const { return CipError(m_general); }
    ConnMgrStatus Extended() const { return ConnMgrStatus(m_extended); }
    /// The name of the extended status where there is one, else of the general status.
    const char* Name() const
    {
        if (m_no_reply) {
            return "no reply";
        }
        return m_extended != kConnMgrStatusSuccess ? ExtStatusStr(Extended()) : GenStatusStr(General());
    }

    bool operator==(const CipStatus& aOther) const
    {
        return m_general == aOther.m_general && m_extended == aOther.m_extended &&
               m_no_reply == aOther.m_no_reply;
    }
    bool operator!=(const CipStatus& aOther) const { return !(*this == aOther); }

private:
    // A byte and a word as on the wire: the whole value fits one register.
    uint8_t m_general = kCipErrorSuccess;
    bool m_no_reply = false;
    uint16_t m_extended = kConnMgrStatusSuccess;
};

#endif  // TESSEL_CODEC_CIPERROR_H_
