#include "cipattribute.h"

#include "cipclass.h"
#include "cipmessage.h"
#include "config.h"
#include "trace.h"

CipAttribute::CipAttribute(int aAttributeId, CipDataType aType, AttributeFunc aGetter,
                           AttributeFunc aSetter, uintptr_t aData, bool isGetableAll,
                           bool isDataAnInstanceOffset)
    : attribute_id(aAttributeId),
      type(aType),
      is_getable_all(isGetableAll),
      is_offset_from_instance_start(isDataAnInstanceOffset),
      where(aData),
      owning_class(nullptr),
      getter(aGetter),
      setter(aSetter)
{
    TESSEL_ASSERT(aAttributeId > 0 && aAttributeId <= 65535);
    // An offset fits in 16 bits, an address does not (any bit above bit 15,
    // so that the rule also holds for 64-bit addresses).
    const uintptr_t high_bits = ~uintptr_t(0xffff);
    // For example, 0x0040 passes only as an offset and 0x601000 only as an address. A null address
    // fails, so an attribute without stored data has to be declared as offset 0.
    TESSEL_ASSERT(( is_offset_from_instance_start && !(high_bits & aData)) || (!is_offset_from_instance_start && (high_bits & aData)));
    (void) high_bits;
}

CipStatus CipAttribute::Get(CipInstance* aInstance, CipMessageRouterRequest* aRequest,
                            CipMessageRouterResponse* aResponse)
{
    if (getter && !(aRequest->Service() == kGetAttributeAll && !is_getable_all)) {
        TESSEL_TRACE_INFO("%s: attribute:%d  class:'%s'  instance:%d\n", "Get", attribute_id,
                          aInstance->Class() ? aInstance->Class()->ClassName().c_str() : "",
                          aInstance->Id());
        CipStatus result = getter(aInstance, this, aRequest, aResponse);
        TESSEL_TRACE_INFO("%s: attribute_id:%d  len:%u\n", "Get", attribute_id,
                          unsigned(aResponse->WrittenSize()));
        return result;
    }
    return CipStatus(kCipErrorAttributeNotGettable);
}

CipStatus CipAttribute::Set(CipInstance* aInstance, CipMessageRouterRequest* aRequest,
                            CipMessageRouterResponse* aResponse)
{
    if (setter) {
        return setter(aInstance, this, aRequest, aResponse);
    }
    return CipStatus(kCipErrorAttributeNotSetable);
}

CipStatus CipAttribute::GetAttrData(CipInstance* aInstance, CipAttribute* aAttribute,
                                    CipMessageRouterRequest* aRequest, CipMessageRouterResponse* aResponse)
{
    (void) aRequest;
    BufWriter out = aResponse->Writer();
    int written = EncodeData(aAttribute->type, aInstance->Data(aAttribute), out);
    aResponse->SetWrittenSize(written);
    return CipStatus();
}

CipStatus CipAttribute::SetAttrData(CipInstance* aInstance, CipAttribute* aAttribute,
                                    CipMessageRouterRequest* aRequest, CipMessageRouterResponse*)
{
    BufReader in = aRequest->Data();
    if (DecodeData(aAttribute->type, aInstance->Data(aAttribute), in) >= 0) {
        return CipStatus();
    }
    if (!IsDecodableType(aAttribute->type)) {
        return CipStatus::NoReply();
    }
    // The data does not hold a value of the attribute's type; the value is
    // unchanged.
    bool too_much = aAttribute->type == kCipByteArray &&
                    aRequest->Data().size() > static_cast<const ByteBuf*>(aInstance->Data(aAttribute))->size();
    return CipStatus(too_much ? kCipErrorTooMuchData : kCipErrorNotEnoughData);
}
