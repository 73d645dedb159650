#include "cipidentity.h"

#include "app_hooks.h"
#include "cipmessage.h"
#include "config.h"
#include "trace.h"

uint16_t vendor_id_ = TESSEL_DEVICE_VENDOR_ID;
uint16_t device_type_ = TESSEL_DEVICE_TYPE;
uint16_t product_code_ = TESSEL_DEVICE_PRODUCT_CODE;
CipRevision revision_ = {TESSEL_DEVICE_MAJOR_REVISION, TESSEL_DEVICE_MINOR_REVISION};
uint16_t status_ = 0;
uint32_t serial_number_ = 0;
std::string product_name_ = TESSEL_DEVICE_NAME;

namespace {

/// The one instance: a plain instance whose id follows the existing ones.
EipStatus createIdentityInstance(CipClass* aClass)
{
    return aClass->InsertNewInstance<CipInstance>(aClass->InstanceCount() + 1) ? kEipStatusOk
                                                                               : kEipStatusError;
}

}  // namespace

// The mask 0xC6 is binary 1100 0110: bits 1, 2, 6 and 7 are set, which selects those class
// attributes.
CipIdentityClass::CipIdentityClass() : CipClass(kCipIdentityClass, "Identity", 0xC6, 1)
{
    // The values are process-wide globals, addressed absolutely; none can be
    // written over the network.
    AttributeInsert(kInstanceLevel, 1, kCipUint, static_cast<void*>(&vendor_id_), true, true, false);
    AttributeInsert(kInstanceLevel, 2, kCipUint, static_cast<void*>(&device_type_), true, true, false);
    AttributeInsert(kInstanceLevel, 3, kCipUint, static_cast<void*>(&product_code_), true, true, false);
    AttributeInsert(kInstanceLevel, 4, kCipUsintUsint, static_cast<void*>(&revision_), true, true, false);
    AttributeInsert(kInstanceLevel, 5, kCipWord, static_cast<void*>(&status_), true, true, false);
    AttributeInsert(kInstanceLevel, 6, kCipUdint, static_cast<void*>(&serial_number_), true, true, false);
    // The address is that of the std::string object, not of its characters, so it stays valid when
    // the name is reassigned.
    AttributeInsert(kInstanceLevel, 7, kCipShortString, static_cast<void*>(&product_name_), true, true,
                    false);

    // The base constructor added this service; ServiceRemove only unlinks it, so the result has to
    // be deleted here.
    delete ServiceRemove(kInstanceLevel, kSetAttributeSingle);
    // Attributes 1 to 7 in order: what identity readers of common tools ask for.
    ServiceInsert(kInstanceLevel, kGetAttributeAll, GetAttributeAll, "GetAttributeAll");
    // Goes to instance level only; the class level keeps the common Reset from the base
    // constructor.
    ServiceInsert(kInstanceLevel, kReset, reset_service, "Reset");
}

EipStatus CipIdentityInit()
{
    return CipClass::RegisterOnce<CipIdentityClass>(kCipIdentityClass, createIdentityInstance);
}

void SetDeviceSerialNumber(uint32_t serial_number)
{
    serial_number_ = serial_number;
}

void SetDeviceStatus(uint16_t status)
{
    status_ = status;
}

CipStatus reset_service(CipInstance* aInstance, CipMessageRouterRequest* aRequest,
                        CipMessageRouterResponse* aResponse)
{
    (void) aInstance;
    const BufReader& data = aRequest->Data();
    // A called hook is answered with 0x10 (the device keeps running whatever
    // the hook did), any other request with 0x20.
    CipStatus status(kCipErrorInvalidParameter);

    if (data.size() == 1) {
        int type = *data;
        TESSEL_TRACE_INFO("%s: request->data_length=%d value=%d\n", "reset_service", int(data.size()),
                          type);
        switch (type) {
        case 0:
            ResetDevice();
            status = CipStatus(kCipErrorDeviceStateConflict);
            break;
        case 1:
            ResetDeviceToInitialConfiguration(true);
            status = CipStatus(kCipErrorDeviceStateConflict);
            break;
        case 2:
            ResetDeviceToInitialConfiguration(false);
            status = CipStatus(kCipErrorDeviceStateConflict);
            break;
        }
    }
    else if (data.size() == 0) {
        TESSEL_TRACE_INFO("%s: request->data_length=0\n", "reset_service");
        ResetDevice();
        status = CipStatus(kCipErrorDeviceStateConflict);
    }

    aResponse->SetWrittenSize(0);
    return status;
}
