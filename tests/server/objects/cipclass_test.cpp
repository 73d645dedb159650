// The object model (cipclass.cpp and its instances, attributes and
// services): a class built as the device objects build theirs, reached
// through the message router, and the sorted look-up of instances.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "cipclass.h"
#include "cipmessagerouter.h"
#include "mr_call.h"
#include "strprint.h"
#include "tessel_api.h"
#include "trace.h"

namespace {

using Bytes = std::vector<uint8_t>;

const int kTestClassId = 0x64;

/// An instance type with values inside the instance object.
class GaugeInstance : public CipInstance {
public:
    explicit GaugeInstance(int aId) : CipInstance(aId) {}

    CipUint level = 0x1234;
    CipUdint count = 7;
    std::string label = "gauge";
    uint8_t raw[4] = {1, 2, 3, 4};
    ByteBuf window{raw, sizeof raw};
};

#define INSTANCE_CLASS GaugeInstance

CipUint s_shared = 0xBEEF;

/// A class as the device objects build theirs.
class GaugeClass : public CipClass {
public:
    GaugeClass() : CipClass(kTestClassId, "Gauge", 0xFE, 3)
    {
        AttributeInsert(kInstanceLevel, 1, kCipUint, memb_offs(level), true, true, true);
        AttributeInsert(kInstanceLevel, 2, kCipUdint, memb_offs(count), true, true, true);
        AttributeInsert(kInstanceLevel, 3, kCipShortString, memb_offs(label), true, true, true);
        AttributeInsert(kInstanceLevel, 4, kCipByteArray, memb_offs(window), true, true, true);
        // Not in get-all; write-only; beyond the get-all mask.
        AttributeInsert(kInstanceLevel, 5, kCipUint, static_cast<void*>(&s_shared), true, false, false);
        AttributeInsert(kInstanceLevel, 6, nullptr, true, CipAttribute::SetAttrData, memb_offs(level), true,
                        kCipUint);
        AttributeInsert(kInstanceLevel, 40, kCipUint, memb_offs(level), true, true, false);
        ServiceInsert(kInstanceLevel, kGetAttributeAll, GetAttributeAll, "GetAttributeAll");
    }
};

class ObjectModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        CipStackInit(0);
        gauge = new GaugeClass();
        ASSERT_EQ(CipClass::Register(gauge), kEipStatusOk);
    }
    void TearDown() override { ShutdownCipStack(); }

    GaugeInstance* add(int aId)
    {
        GaugeInstance* instance = new GaugeInstance(aId);
        EXPECT_TRUE(gauge->InstanceInsert(instance));
        return instance;
    }

    GaugeClass* gauge = nullptr;
};

std::vector<int> ids(const CipInstances& aInstances)
{
    std::vector<int> result;
    for (CipInstance* i : aInstances) {
        result.push_back(i->Id());
    }
    return result;
}

TEST_F(ObjectModel, InstancesStaySortedAndDuplicatesAreRefused)
{
    add(3);
    add(1);
    add(2);
    EXPECT_EQ(ids(gauge->Instances()), (std::vector<int>{1, 2, 3}));

    GaugeInstance dup(2);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(gauge->InstanceInsert(&dup));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("class 'Gauge' already has instance 2\n"), std::string::npos);
    EXPECT_EQ(dup.Class(), nullptr);
    EXPECT_EQ(ids(gauge->Instances()), (std::vector<int>{1, 2, 3}));

    // An instance owned by another class is refused as well.
    CipInstance* owned = CipClass::Get(kCipMessageRouterClass)->Instance(1);
    ASSERT_NE(owned, nullptr);
    EXPECT_FALSE(gauge->InstanceInsert(owned));

    EXPECT_EQ(gauge->Instance(0), gauge);
    EXPECT_EQ(gauge->Instance(2)->Id(), 2);
    EXPECT_EQ(gauge->Instance(4), nullptr);
    EXPECT_EQ((*gauge->InstanceNext(2))->Id(), 2);
    EXPECT_TRUE(gauge->InstanceNext(4) == gauge->Instances().end());

    CipInstance* removed = gauge->InstanceRemove(2);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->Class(), nullptr);
    delete removed;
    EXPECT_EQ(gauge->InstanceRemove(2), nullptr);
    EXPECT_EQ((*gauge->InstanceNext(2))->Id(), 3);
}

TEST_F(ObjectModel, FindUniqueFreeId)
{
    EXPECT_EQ(gauge->FindUniqueFreeId(), 1);
    add(2);
    add(3);
    EXPECT_EQ(gauge->FindUniqueFreeId(), 1);
    add(1);
    add(5);
    EXPECT_EQ(gauge->FindUniqueFreeId(), 4);
}

TEST_F(ObjectModel, StandardClassAttributes)
{
    EXPECT_EQ(RouteRequest(kGetAttributeSingle, Path(kTestClassId, 0, 2)).data, (Bytes{0, 0}));
    add(1);
    add(5);
    struct Case {
        int attribute;
        Bytes value;
    };
    const Case cases[] = {
        {1, {3, 0}},   // revision
        {2, {5, 0}},   // largest instance id
        {3, {2, 0}},   // instance count
        {4, {0, 0}},
        {5, {0, 0}},
        {6, {7, 0}},   // largest class attribute id
        {7, {40, 0}},  // largest instance attribute id
    };
    for (const Case& c : cases) {
        MrResult r = RouteRequest(kGetAttributeSingle, Path(kTestClassId, 0, c.attribute));
        EXPECT_EQ(r.result, kEipStatusOkSend) << c.attribute;
        EXPECT_EQ(r.status, kCipErrorSuccess) << c.attribute;
        EXPECT_EQ(r.data, c.value) << c.attribute;
    }
    EXPECT_EQ(RouteRequest(kGetAttributeSingle, Path(kTestClassId, 0, 8)).status, kCipErrorAttributeNotSupported);

    // Class-level Get_Attribute_All: the class attributes 1..7 back to back.
    MrResult all = RouteRequest(kGetAttributeAll, Path(kTestClassId, 0));
    EXPECT_EQ(all.data, (Bytes{3, 0, 5, 0, 2, 0, 0, 0, 0, 0, 7, 0, 40, 0}));

    // A class that names fewer class attributes (the Identity pattern, 0xC6).
    CipClass* small = new CipClass(0x65, "Small", 0xC6, 1);
    ASSERT_EQ(CipClass::Register(small), kEipStatusOk);
    small->InstanceInsert(new CipInstance(1));
    EXPECT_EQ(RouteRequest(kGetAttributeAll, Path(0x65, 0)).data, (Bytes{1, 0, 1, 0, 7, 0, 0, 0}));
    // No instance attributes: instance-level Get_Attribute_All has no service.
    EXPECT_EQ(RouteRequest(kGetAttributeAll, Path(0x65, 1)).status, kCipErrorServiceNotSupported);

    CipClass* again = new CipClass(0x65, "Again", 0, 1);
    EXPECT_EQ(CipClass::Register(again), kEipStatusError);
    EXPECT_EQ(CipClass::Get(0x65), small);
    delete again;
}

TEST_F(ObjectModel, GetAttributeAllConcatenatesTheMaskedAttributes)
{
    add(1);
    MrResult r = RouteRequest(kGetAttributeAll, Path(kTestClassId, 1));
    EXPECT_EQ(r.result, kEipStatusOkSend);
    EXPECT_EQ(r.status, kCipErrorSuccess);
    // 1: UINT, 2: UDINT, 3: SHORT_STRING, 4: bytes; 5 (not get-all), 6 (no
    // getter, its error dropped) and 40 (id above 31) are left out.
    EXPECT_EQ(r.data, (Bytes{0x34, 0x12, 7, 0, 0, 0, 5, 'g', 'a', 'u', 'g', 'e', 1, 2, 3, 4}));

    // The single get of attribute 40 works; attribute 5 is readable singly.
    EXPECT_EQ(RouteRequest(kGetAttributeSingle, Path(kTestClassId, 1, 40)).data, (Bytes{0x34, 0x12}));
    EXPECT_EQ(RouteRequest(kGetAttributeSingle, Path(kTestClassId, 1, 5)).data, (Bytes{0xEF, 0xBE}));
}

TEST_F(ObjectModel, AccessRefusals)
{
    add(1);
    struct Case {
        const char* name;
        CIPServiceCode service;
        int attribute;
        Bytes data;
        CipError status;
    };
    const Case cases[] = {
        {"get without getter", kGetAttributeSingle, 6, {}, kCipErrorAttributeNotGettable},
        {"set without setter", kSetAttributeSingle, 5, {1, 0}, kCipErrorAttributeNotSetable},
        {"get unknown", kGetAttributeSingle, 9, {}, kCipErrorAttributeNotSupported},
        {"set unknown", kSetAttributeSingle, 9, {1, 0}, kCipErrorAttributeNotSupported},
        {"set UINT with one byte", kSetAttributeSingle, 1, {0x55}, kCipErrorNotEnoughData},
        {"set UDINT with three bytes", kSetAttributeSingle, 2, {1, 2, 3}, kCipErrorNotEnoughData},
        {"set SHORT_STRING cut short", kSetAttributeSingle, 3, {5, 'a', 'b'}, kCipErrorNotEnoughData},
        {"set byte array too short", kSetAttributeSingle, 4, {9, 9, 9}, kCipErrorNotEnoughData},
        {"set byte array too long", kSetAttributeSingle, 4, {9, 9, 9, 9, 9}, kCipErrorTooMuchData},
        {"class reset with data", kReset, -1, {1}, kCipErrorInvalidParameter},
    };
    for (const Case& c : cases) {
        CipAppPath p = Path(kTestClassId, c.service == kReset ? 0 : 1, c.attribute);
        MrResult r = RouteRequest(c.service, p, c.data);
        EXPECT_EQ(r.result, kEipStatusOkSend) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_TRUE(r.data.empty()) << c.name;
    }
    // None of the refused writes changed anything.
    MrResult all = RouteRequest(kGetAttributeAll, Path(kTestClassId, 1));
    EXPECT_EQ(all.data, (Bytes{0x34, 0x12, 7, 0, 0, 0, 5, 'g', 'a', 'u', 'g', 'e', 1, 2, 3, 4}));
    EXPECT_EQ(RouteRequest(kReset, Path(kTestClassId, 0)).status, kCipErrorSuccess);
}

TEST_F(ObjectModel, SetWritesByTypeAndIgnoresExtraBytes)
{
    GaugeInstance* g = add(1);
    EXPECT_EQ(RouteRequest(kSetAttributeSingle, Path(kTestClassId, 1, 1), {0x78, 0x56, 0xFF}).status, kCipErrorSuccess);
    EXPECT_EQ(g->level, 0x5678);
    EXPECT_EQ(RouteRequest(kSetAttributeSingle, Path(kTestClassId, 1, 6), {0x01, 0x00}).status, kCipErrorSuccess);
    EXPECT_EQ(g->level, 1);
    EXPECT_EQ(RouteRequest(kSetAttributeSingle, Path(kTestClassId, 1, 3), {2, 'o', 'k', 0}).status, kCipErrorSuccess);
    EXPECT_EQ(g->label, "ok");
    EXPECT_EQ(RouteRequest(kSetAttributeSingle, Path(kTestClassId, 1, 4), {9, 8, 7, 6}).status, kCipErrorSuccess);
    EXPECT_EQ(Bytes(g->raw, g->raw + 4), (Bytes{9, 8, 7, 6}));
}

TEST_F(ObjectModel, SetOfATypeWithoutDecoderGivesNoCipReply)
{
    add(1);
    static float gain = 1.5f;
    gauge->AttributeInsert(CipInstance::kInstanceLevel, 7, kCipReal, static_cast<void*>(&gain), true, false,
                           true);
    MrResult r = RouteRequest(kSetAttributeSingle, Path(kTestClassId, 1, 7), {0, 0, 0, 0});
    EXPECT_EQ(r.result, kEipStatusError);
    EXPECT_EQ(gain, 1.5f);
    EXPECT_EQ(RouteRequest(kGetAttributeSingle, Path(kTestClassId, 1, 7)).data, (Bytes{0x00, 0x00, 0xC0, 0x3F}));
}

TEST_F(ObjectModel, ReplacedDescriptorsAndServices)
{
    add(1);
    testing::internal::CaptureStdout();
    CipAttribute* replacement = gauge->AttributeInsert(CipInstance::kInstanceLevel, 1, kCipUint,
                                                       static_cast<void*>(&s_shared), true, false, false);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("AttributeInsert: class 'Gauge' already has an instance attribute 1, overriding\n"),
              std::string::npos);
    EXPECT_EQ(gauge->AttributeI(1), replacement);
    EXPECT_EQ(replacement->owning_class, gauge);
    // The mask bit stays set although the new descriptor is not get-all; Get
    // then refuses it inside Get_Attribute_All, and that status is dropped.
    EXPECT_TRUE(gauge->inst_getable_all_mask & (1 << 1));
    EXPECT_EQ(RouteRequest(kGetAttributeAll, Path(kTestClassId, 1)).data,
              (Bytes{7, 0, 0, 0, 5, 'g', 'a', 'u', 'g', 'e', 1, 2, 3, 4}));

    testing::internal::CaptureStdout();
    gauge->ServiceInsert(CipInstance::kInstanceLevel, kSetAttributeSingle, CipClass::GetAttributeSingle,
                         "Swapped");
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ServiceInsert: class 'Gauge' already has service 16, overriding.\n"), std::string::npos);
    EXPECT_EQ(gauge->ServiceI(kSetAttributeSingle)->service_name, "Swapped");

    CipService* removed = gauge->ServiceRemove(CipInstance::kInstanceLevel, kSetAttributeSingle);
    ASSERT_NE(removed, nullptr);
    delete removed;
    EXPECT_EQ(gauge->ServiceRemove(CipInstance::kInstanceLevel, kSetAttributeSingle), nullptr);
    EXPECT_EQ(RouteRequest(kSetAttributeSingle, Path(kTestClassId, 1, 2), {0, 0, 0, 0}).status,
              kCipErrorServiceNotSupported);
}

TEST_F(ObjectModel, LevelsAreSeparate)
{
    GaugeInstance* g = add(1);
    EXPECT_EQ(g->CI_(), CipInstance::kInstanceLevel);
    EXPECT_EQ(gauge->CI_(), CipInstance::kClassLevel);
    EXPECT_EQ(g->Attribute(1), gauge->AttributeI(1));
    EXPECT_EQ(gauge->Attribute(1), gauge->AttributeC(1));
    EXPECT_NE(gauge->AttributeI(1), gauge->AttributeC(1));
    EXPECT_EQ(g->Service(kGetAttributeAll), gauge->ServiceI(kGetAttributeAll));
    EXPECT_EQ(gauge->Service(kReset), gauge->ServiceC(kReset));
    EXPECT_EQ(g->Service(kReset), nullptr);
    EXPECT_EQ(g->Data(gauge->AttributeI(1)), static_cast<void*>(&g->level));
    EXPECT_EQ(g->Data(gauge->AttributeI(5)), static_cast<void*>(&s_shared));

    // Set_Attribute_Single has no class-level service.
    EXPECT_EQ(RouteRequest(kSetAttributeSingle, Path(kTestClassId, 0, 1), {1, 0}).status,
              kCipErrorServiceNotSupported);
}

TEST_F(ObjectModel, DefaultOpenConnectionRefuses)
{
    EXPECT_EQ(gauge->OpenConnection(nullptr, nullptr),
              CipStatus::ConnectionFailure(kConnMgrStatusInconsistentApplicationPathCombo));
}

TEST(CipClassSearch, VecSearchFindsEveryIdAndGteThePosition)
{
    std::vector<CipInstance*> v;
    for (int id : {2, 4, 6, 8, 10}) {
        v.push_back(new CipInstance(id));
    }
    for (int id = 0; id <= 11; ++id) {
        auto it = vec_search(v, id);
        if (id % 2 == 0 && id >= 2 && id <= 10) {
            ASSERT_TRUE(it != v.end()) << id;
            EXPECT_EQ((*it)->Id(), id);
        }
        else {
            EXPECT_TRUE(it == v.end()) << id;
        }
        auto gte = vec_search_gte(v, id);
        int expected_index = id <= 2 ? 0 : (id + 1) / 2 - 1;
        EXPECT_EQ(gte - v.begin(), std::min(expected_index, 5)) << id;
    }
    for (CipInstance* i : v) {
        delete i;
    }
}

}  // namespace
