#include "cipmessagerouter.h"

#include <stdexcept>

#include "stackcounters.h"
#include "trace.h"

std::vector<uint8_t> CipMessageRouterClass::mmr_temp(TESSEL_MESSAGE_DATA_REPLY_BUFFER);

//----- the Message Router object ---------------------------------------------

CipMessageRouterClass::CipMessageRouterClass()
    : CipClass(kCipMessageRouterClass, "Message Router", 0xFE, 1)
{
    // Takes Set_Attribute_Single out of the instance table, so NotifyMR() answers it with "service
    // not supported". The removed service is no longer owned by the class and is deleted here.
    delete ServiceRemove(kInstanceLevel, kSetAttributeSingle);
}

EipStatus CipMessageRouterClass::Init()
{
    return RegisterOnce<CipMessageRouterClass>(kCipMessageRouterClass, [](CipMessageRouterClass* aClass) {
        aClass->CreateInstance(aClass->InstanceCount() + 1);
        return kEipStatusOk;
    });
}

CipInstance* CipMessageRouterClass::CreateInstance(int aInstanceId)
{
    return InsertNewInstance<CipInstance>(aInstanceId);
}

namespace {

/// A service that threw is answered with aStatus: the response data area is
/// restored and left empty.
CipStatus answerThrown(CipService* aService, CipMessageRouterResponse* aResponse, const ByteBuf& aArea,
                       CipError aStatus, const char* aWhat)
{
    TESSEL_TRACE_ERR("%s: service %s threw '%s', answering 0x%02x\n", "NotifyMR",
                     aService->service_name.c_str(), aWhat, unsigned(aStatus));
    aResponse->data = aArea;
    aResponse->SetWrittenSize(0);
    aResponse->size_of_additional_status = 0;
    return CipStatus(aStatus);
}

/// Calls the service; whatever a peer's request makes it throw is answered
/// with a general status and never leaves the router.
CipStatus callService(CipService* aService, CipInstance* aInstance, CipMessageRouterRequest* aRequest,
                      CipMessageRouterResponse* aResponse)
{
    ByteBuf area = aResponse->data;
    try {
        return aService->service_function(aInstance, aRequest, aResponse);
    }
    catch (const std::overflow_error& e) {
        // The reply does not fit the response buffer.
        return answerThrown(aService, aResponse, area, kCipErrorReplyDataTooLarge, e.what());
    }
    catch (const std::range_error& e) {
        // The request data ended before the service had what it needs.
        return answerThrown(aService, aResponse, area, kCipErrorNotEnoughData, e.what());
    }
    catch (const std::exception& e) {
        return answerThrown(aService, aResponse, area, kCipErrorGeneralError, e.what());
    }
}

/// What NotifyMR tells the packet layer about aStatus.
EipStatus packetResult(const CipStatus& aStatus)
{
    return aStatus.IsNoReply() ? kEipStatusError : kEipStatusOkSend;
}

/// The one place a reply's status is written: its general status and, where
/// the extended status is not 0, that word as the first additional status
/// word, ahead of a word the service added itself.
void writeStatus(CipMessageRouterResponse* aResponse, const CipStatus& aStatus)
{
    aResponse->SetGenStatus(aStatus.General());
    if (aStatus.Extended() == kConnMgrStatusSuccess) {
        return;
    }
    int added = aResponse->AdditionalStsCount();
    CipUint first_added = added > 0 ? aResponse->AdditionalSts(0) : 0;
    aResponse->size_of_additional_status = 0;
    aResponse->AddAdditionalSts(CipUint(aStatus.Extended()));
    if (added > 0) {
        aResponse->AddAdditionalSts(first_added);
    }
}

}  // namespace

CipStatus CipMessageRouterClass::Route(CipMessageRouterRequest* aRequest, CipMessageRouterResponse* aResponse)
{
    ++g_stack_counters.requests_served;
    TESSEL_TRACE_INFO("%s: routing...\n", "NotifyMR");
    aResponse->SetService(aRequest->Service());

    const CipAppPath& path = aRequest->Path();
    int class_id;
    int instance_id;
    if (path.HasSymbol()) {
        class_id = kCipSymbolClass;
        instance_id = 0;
    }
    else {
        if (!path.HasInstance()) {
            TESSEL_TRACE_WARN("%s: no instance specified\n", "NotifyMR");
            return CipStatus(kCipErrorPathDestinationUnknown);
        }
        class_id = path.GetClass();
        instance_id = path.GetInstance();
    }

    CipClass* clazz = CipClass::Get(class_id);
    if (!clazz) {
        TESSEL_TRACE_ERR("%s: un-registered class in request path:'%s'\n", "NotifyMR",
                         path.Format().c_str());
        return CipStatus(kCipErrorPathDestinationUnknown);
    }

    CipService* service =
        clazz->Service(instance_id == 0 ? kClassLevel : kInstanceLevel, aRequest->Service());
    if (!service) {
        TESSEL_TRACE_WARN("%s: service 0x%02x not found\n", "NotifyMR", unsigned(aRequest->Service()));
        return CipStatus(kCipErrorServiceNotSupported);
    }

    CipInstance* instance = clazz->Instance(instance_id);
    if (!instance) {
        TESSEL_TRACE_WARN("%s: instance %d does not exist\n", "NotifyMR", instance_id);
        return CipStatus(kCipErrorPathDestinationUnknown);
    }

    TESSEL_TRACE_INFO("%s: targeting '%s' instance:%d service:'%s'\n", "NotifyMR",
                      clazz->ClassName().c_str(), instance_id, service->service_name.c_str());
    TESSEL_ASSERT(service->service_function);
    CipStatus status = callService(service, instance, aRequest, aResponse);
    // A service that did its work is routine (information); one that
    // failed is an error. The number is what the packet layer is told.
    if (status.IsNoReply())
        TESSEL_TRACE_ERR("%s: service %s of class '%s' returned %d\n", "NotifyMR",
                         service->service_name.c_str(), clazz->ClassName().c_str(),
                         int(packetResult(status)));
    else
        TESSEL_TRACE_INFO("%s: service %s of class '%s' returned %d\n", "NotifyMR",
                          service->service_name.c_str(), clazz->ClassName().c_str(),
                          int(packetResult(status)));
    return status;
}

EipStatus CipMessageRouterClass::NotifyMR(CipMessageRouterRequest* aRequest,
                                          CipMessageRouterResponse* aResponse)
{
    CipStatus status = Route(aRequest, aResponse);
    if (!status.IsNoReply()) {
        writeStatus(aResponse, status);
    }
    return packetResult(status);
}
