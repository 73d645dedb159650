#include "cipethernetlink.h"

#include <string.h>

#define INSTANCE_CLASS CipEthernetLinkInstance

CipEthernetLinkClass::CipEthernetLinkClass() : CipClass(kCipEthernetLinkClass, "Ethernet Link", 0xFE, 1)
{
    AttributeInsert(kInstanceLevel, 1, kCipUdint, memb_offs(interface_speed), true, true, false);
    AttributeInsert(kInstanceLevel, 2, kCipDword, memb_offs(interface_flags), true, true, false);
    AttributeInsert(kInstanceLevel, 3, kCip6Usint, memb_offs(physical_address), true, true, false);
}

EipStatus CipEthernetLinkClass::Init()
{
    return RegisterOnce<CipEthernetLinkClass>(kCipEthernetLinkClass, [](CipEthernetLinkClass* aClass) {
        return aClass->CreateInstance() ? kEipStatusOk : kEipStatusError;
    });
}

CipEthernetLinkInstance* CipEthernetLinkClass::CreateInstance()
{
    return InsertNewInstance<CipEthernetLinkInstance>(InstanceCount() + 1);
}

void CipEthernetLinkClass::ConfigureMacAddress(int aInstanceId, const uint8_t* mac)
{
    CipClass* clazz = CipClass::Get(kCipEthernetLinkClass);
    if (!clazz) {
        return;
    }
    // Searches the instance list instead of calling Instance(), which returns the class object for
    // id 0; that object has no physical_address, so the cast below would be invalid.
    CipInstances::const_iterator it = vec_search(clazz->Instances(), aInstanceId);
    if (it == clazz->Instances().end()) {
        return;
    }
    memcpy(static_cast<CipEthernetLinkInstance*>(*it)->physical_address, mac, 6);
}
