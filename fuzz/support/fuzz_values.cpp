/*
 * Turns decoded path segments into labelled text, so that two values can be compared as strings
 * and a mismatch can be read in a report. Application paths and port segment groups write just the
 * parts that are present, so a missing part differs from one that is zero. The group overload
 * builds on those for the key and the port segment.
 */
#include "fuzz_values.h"

#include "fuzz_stack.h"
#include "strprint.h"

namespace fuzz {

std::string written(const CipAppPath& aPath)
{
    std::string v;
    // A symbolic path returns early, without its class, instance or attribute. Members nest, so a
    // third one shows only behind a first and a second: "tag:Foo m1:3 m2:5".
    if (aPath.HasSymbol()) {
        v = std::string("tag:") + aPath.GetSymbol();
        if (aPath.HasConnPt())
            StrPrintf(&v, " cp:%d", aPath.GetConnPt());
        if (aPath.HasMember1()) {
            StrPrintf(&v, " m1:%d", aPath.GetMember1());
            if (aPath.HasMember2()) {
                StrPrintf(&v, " m2:%d", aPath.GetMember2());
                if (aPath.HasMember3())
                    StrPrintf(&v, " m3:%d", aPath.GetMember3());
            }
        }
        return v;
    }
    if (aPath.HasClass())
        StrPrintf(&v, "class:%d", aPath.GetClass());
    // For an assembly the instance hides the connection point: with instance 100 and point 150
    // only " inst:100" is written. The attribute is written after either.
    if (aPath.GetClass() == kCipAssemblyClass) {
        if (aPath.HasInstance())
            StrPrintf(&v, " inst:%d", aPath.GetInstance());
        else if (aPath.HasConnPt())
            StrPrintf(&v, " cp:%d", aPath.GetConnPt());
        if (aPath.HasAttribute())
            StrPrintf(&v, " attr:%d", aPath.GetAttribute());
    }
    else {
        // For other classes instance and connection point can both appear, and it is the attribute
        // that gives way to a connection point.
        if (aPath.HasInstance())
            StrPrintf(&v, " inst:%d", aPath.GetInstance());
        if (aPath.HasConnPt())
            StrPrintf(&v, " cp:%d", aPath.GetConnPt());
        else if (aPath.HasAttribute())
            StrPrintf(&v, " attr:%d", aPath.GetAttribute());
    }
    return v;
}

std::string written(const CipElectronicKeySegment& aKey)
{
    return StrPrintf("key:%d/%d/%d/%d/%d", aKey.vendor_id, aKey.device_type, aKey.product_code,
                     aKey.major_revision, aKey.minor_revision);
}

std::string written(const CipPortSegment& aPort)
{
    return StrPrintf("port:%d ", aPort.port) + fuzz::Hex(aPort.link_address.data(), aPort.link_address.size());
}

std::string written(const CipPortSegmentGroup& aGroup)
{
    std::string v;
    if (aGroup.HasKey())
        v += written(aGroup.Key()) + " ";
    // The unit is part of the text, so 1000us and 1ms compare as different.
    if (aGroup.HasPIT_USecs())
        StrPrintf(&v, "pit:%uus ", aGroup.GetPIT_USecs());
    if (aGroup.HasPIT_MSecs())
        StrPrintf(&v, "pit:%ums ", aGroup.GetPIT_MSecs());
    if (aGroup.HasPortSeg())
        v += written(aGroup.PortSeg());
    return v;
}

std::string written(const CipSimpleDataSegment& aData)
{
    std::string v = "data:";
    for (CipWord w : aData.Data())
        StrPrintf(&v, " %04x", unsigned(w));
    return v;
}

}  // namespace fuzz
