#include "cipassembly.h"

#include <string.h>

#include "app_hooks.h"
#include "cipmessage.h"
#include "config.h"
#include "trace.h"

// memb_offs computes its offsets within the type named here.
#define INSTANCE_CLASS AssemblyInstance

namespace {

/// True when a connection produces from the assembly; null until the
/// Connection Manager sets it.
bool (*s_connected_input)(int aInstanceId);

}  // namespace

EipStatus AssemblyInstance::StoreIoData(BufReader aData, bool isFixedSize, OpMode aMode)
{
    ptrdiff_t amount = aData.size();
    // For an 8-byte assembly, a fixed size accepts only 8 bytes and a variable one 0 to 8. A
    // 5-byte packet replaces the first five bytes and leaves the last three as they were.
    bool fits = isFixedSize ? amount == SizeBytes() : amount <= SizeBytes();
    if (!fits) {
        TESSEL_TRACE_ERR("%s: wrong data amount: %zd bytes arrived for assembly id: %d\n", "RecvData",
                         amount, Id());
        return kEipStatusError;
    }
    // An empty packet or an empty assembly may come with null pointers, which memcpy must not be
    // given even for length 0. The callback below still runs, with amount 0.
    if (amount > 0) {
        memcpy(byte_array.data(), aData.data(), size_t(amount));
    }
    return AfterAssemblyDataReceived(this, aMode, int(amount));
}

// The mask 0xFE has bits 1 to 7 set, which makes the base constructor add class attributes 1 to 7;
// the 2 is the revision reported by attribute 1.
CipAssemblyClass::CipAssemblyClass() : CipClass(kCipAssemblyClass, "Assembly", 0xFE, 2)
{
    // Both locate their value at the instance's byte_array; the connection
    // code finds an assembly's buffer through the data of attribute 3.
    AttributeInsert(kInstanceLevel, 3, get_assembly_data_attr, false, set_assembly_data_attr,
                    memb_offs(byte_array), true, kCipByteArray);
    // memb_offs yields a uint16_t, which selects the AttributeInsert overload that treats the
    // cookie as an offset inside the instance.
    AttributeInsert(kInstanceLevel, 4, kCipByteArrayLength, memb_offs(byte_array), true, false, false);
}

EipStatus CipAssemblyClass::Init()
{
    return RegisterOnce<CipAssemblyClass>(kCipAssemblyClass);
}

AssemblyInstance* CipAssemblyClass::CreateInstance(int aInstanceId, ByteBuf aBuffer)
{
    CipClass* clazz = CipClass::Get(kCipAssemblyClass);
    TESSEL_ASSERT(clazz);
    AssemblyInstance* instance = clazz->InsertNewInstance<AssemblyInstance>(aInstanceId, aBuffer);
    if (!instance) {
        return nullptr;
    }
    TESSEL_TRACE_INFO("%s: created assembly aInstanceId %d\n", "CreateInstance", aInstanceId);
    return instance;
}

void CipAssemblyClass::SetConnectedInputCheck(bool (*aCheck)(int aInstanceId))
{
    s_connected_input = aCheck;
}

CipStatus CipAssemblyClass::get_assembly_data_attr(CipInstance* aInstance, CipAttribute* aAttribute,
                                                   CipMessageRouterRequest* aRequest,
                                                   CipMessageRouterResponse* aResponse)
{
    AssemblyInstance* assembly = static_cast<AssemblyInstance*>(aInstance);
    if (assembly->SizeBytes() == 0) {
        aResponse->SetWrittenSize(0);
        return CipStatus();
    }
    BeforeAssemblyDataSend(assembly);
    return CipAttribute::GetAttrData(aInstance, aAttribute, aRequest, aResponse);
}

CipStatus CipAssemblyClass::set_assembly_data_attr(CipInstance* aInstance, CipAttribute* aAttribute,
                                                   CipMessageRouterRequest* aRequest,
                                                   CipMessageRouterResponse* aResponse)
{
    static const char* const fn = "set_assembly_data_attr";
    (void) aAttribute;
    AssemblyInstance* assembly = static_cast<AssemblyInstance*>(aInstance);
    const BufReader& data = aRequest->Data();
    ptrdiff_t size = assembly->SizeBytes();

    aResponse->SetWrittenSize(0);
    if (s_connected_input && s_connected_input(assembly->Id())) {
        TESSEL_TRACE_WARN("%s: received data for connected input assembly\n", fn);
        return CipStatus(kCipErrorAttributeNotSetable);
    }
    if (data.size() < size) {
        TESSEL_TRACE_INFO("%s: not enough data received.\n", fn);
        return CipStatus(kCipErrorNotEnoughData);
    }
    if (data.size() > size) {
        TESSEL_TRACE_INFO("%s: too much data received.\n", fn);
        return CipStatus(kCipErrorTooMuchData);
    }
    if (size > 0) {
        TESSEL_TRACE_INFO("%s: writing %d bytes to assembly_id: %d.\n", fn, int(size), assembly->Id());
        memcpy(assembly->byte_array.data(), data.data(), size_t(size));
        if (AfterAssemblyDataReceived(assembly, kOpModeUnknown, int(size)) != kEipStatusOk) {
            return CipStatus(kCipErrorInvalidAttributeValue);
        }
    }
    return CipStatus();
}
