#include "cipclass.h"

#include "cipmessage.h"
#include "config.h"
#include "trace.h"

CipClassRegistry CipClassRegistry::registry;

namespace {

/// Value of class attributes 4 and 5.
CipUint Zero = 0;

CipStatus putUint(CipMessageRouterResponse* aResponse, int aValue)
{
    aResponse->Writer().put16(uint16_t(aValue));
    aResponse->SetWrittenSize(2);
    return CipStatus();
}

int largestId(const CipAttributes& aAttributes)
{
    // The last entry has the largest id because the table is sorted; an empty table gives 0.
    return aAttributes.empty() ? 0 : aAttributes.back()->Id();
}

/// A standard class attribute: aValueOf(the attribute's class) as a UINT;
/// no CIP reply for an attribute without a class.
template <class ValueOf>
CipStatus putClassUint(CipAttribute* aAttribute, CipMessageRouterResponse* aResponse, ValueOf aValueOf)
{
    CipClass* clazz = aAttribute->owning_class;
    if (!clazz) {
        return CipStatus::NoReply();
    }
    return putUint(aResponse, aValueOf(clazz));
}

}  // namespace

//----- registry --------------------------------------------------------------

CipClass* CipClassRegistry::FindClass(int aClassId) const
{
    auto it = container.find(aClassId);
    return it == container.end() ? nullptr : it->second;
}

bool CipClassRegistry::RegisterClass(CipClass* aClass)
{
    // emplace leaves an existing entry alone, so a second class with the same id yields false and
    // stays the caller's property. A registered class is deleted by DeleteAll.
    return container.emplace(aClass->ClassId(), aClass).second;
}

void CipClassRegistry::DeleteAll()
{
    // Empty the map first so that no destructor finds a half-deleted class.
    std::unordered_map<int, CipClass*> classes;
    // From here on FindClass returns null for every id, even while the destructors below are
    // running.
    classes.swap(container);
    for (auto& entry : classes) {
        delete entry.second;
    }
}

EipStatus CipClass::Register(CipClass* aClass)
{
    return CipClassRegistry::registry.RegisterClass(aClass) ? kEipStatusOk : kEipStatusError;
}

CipClass* CipClass::Get(int aClassId)
{
    return CipClassRegistry::registry.FindClass(aClassId);
}

void CipClass::DeleteAll()
{
    CipClassRegistry::registry.DeleteAll();
}

//----- construction ----------------------------------------------------------

CipClass::CipClass(int aClassId, const char* aClassName, int aClassAttributesMask, int aRevision)
    : CipInstance(0),
      revision(aRevision),
      class_id(aClassId),
      class_name(aClassName),
      inst_getable_all_mask(0),
      clss_getable_all_mask(0)
{
    // Makes Class() work on instance 0 too, as GetAttributeAll requires. It also means
    // InstanceInsert refuses a class object as already owned.
    owning_class = this;

    // Bit n of the mask enables class attribute n: 0x0A, with bits 1 and 3 set, gives attributes 1
    // and 3 only.
    if (aClassAttributesMask & (1 << 1)) {
        // The void pointer selects the overload for absolute addresses. The address stays valid
        // because the attribute is deleted together with the class that holds revision.
        AttributeInsert(kClassLevel, 1, kCipUint, static_cast<void*>(&revision), true, true, false);
    }
    if (aClassAttributesMask & (1 << 2)) {
        // The value is computed by the getter, so there is no storage to point to. The cookie 0 is
        // declared an offset because the CipAttribute constructor asserts that an address has bits
        // above bit 15.
        AttributeInsert(kClassLevel, 2, getLargestInstanceId, true, nullptr, 0, true, kCipUint);
    }
    if (aClassAttributesMask & (1 << 3)) {
        AttributeInsert(kClassLevel, 3, getInstanceCount, true, nullptr, 0, true, kCipUint);
    }
    if (aClassAttributesMask & (1 << 4)) {
        // Classes share this one variable, which works because the attribute is inserted without a
        // setter.
        AttributeInsert(kClassLevel, 4, kCipUint, static_cast<void*>(&Zero), true, true, false);
    }
    if (aClassAttributesMask & (1 << 5)) {
        AttributeInsert(kClassLevel, 5, kCipUint, static_cast<void*>(&Zero), true, true, false);
    }
    if (aClassAttributesMask & (1 << 6)) {
        AttributeInsert(kClassLevel, 6, getLargestClassAttributeId, true, nullptr, 0, true, kCipUint);
    }
    if (aClassAttributesMask & (1 << 7)) {
        AttributeInsert(kClassLevel, 7, getLargestInstanceAttributeId, true, nullptr, 0, true, kCipUint);
    }

    // ServiceInsert replaces an entry with the same id, so a derived class can put its own
    // function in place of any of these.
    ServiceInsert(kClassLevel, kGetAttributeSingle, GetAttributeSingle, "GetAttributeSingle");
    ServiceInsert(kClassLevel, kGetAttributeAll, GetAttributeAll, "GetAttributeAll");
    ServiceInsert(kClassLevel, kReset, Reset, "Reset");
    ServiceInsert(kInstanceLevel, kGetAttributeSingle, GetAttributeSingle, "GetAttributeSingle");
    ServiceInsert(kInstanceLevel, kSetAttributeSingle, SetAttributeSingle, "SetAttributeSingle");
    if (inst_getable_all_mask) {
        ServiceInsert(kInstanceLevel, kGetAttributeAll, GetAttributeAll, "GetAttributeAll");
    }
}

CipClass::~CipClass()
{
    TESSEL_TRACE_INFO("deleting class '%s'\n", class_name.c_str());
    // The class owns whatever is still in its tables. Instances go first, while the services and
    // attributes of their class still exist; something taken out earlier with a Remove method
    // belongs to whoever took it.
    for (CipInstance* instance : instances) {
        delete instance;
    }
    instances.clear();
    for (int level = kInstanceLevel; level <= kClassLevel; ++level) {
        for (CipService* service : services[level]) {
            delete service;
        }
        services[level].clear();
        for (CipAttribute* attribute : attributes[level]) {
            delete attribute;
        }
        attributes[level].clear();
    }
}

CipStatus CipClass::OpenConnection(TargetConnectionData* aConnData, Cpf* aCpf)
{
    (void) aConnData;
    (void) aCpf;
    TESSEL_TRACE_INFO("%s: NOT implemented for class '%s'\n", "OpenConnection", class_name.c_str());
    return CipStatus::ConnectionFailure(kConnMgrStatusInconsistentApplicationPathCombo);
}

//----- instances -------------------------------------------------------------

bool CipClass::InstanceInsert(CipInstance* aInstance)
{
    // Id 0 is excluded because it stands for the class itself.
    TESSEL_ASSERT(aInstance->Id() > 0 && aInstance->Id() <= 65535);

    // An instance belongs to one class at a time, as two owners would both delete it. On each
    // false return the instance remains the caller's to delete.
    if (aInstance->owning_class) {
        TESSEL_TRACE_ERR("%s: aInstance id:%d is already owned\n", "InstanceInsert", aInstance->Id());
        return false;
    }
    // One search serves both the duplicate test and the insertion. With ids 1, 2 and 5, adding 3
    // stops at 5; the ids differ, so 3 goes in before it and the order holds.
    auto it = vec_search_gte(instances, aInstance->Id());
    if (it != instances.end() && (*it)->Id() == aInstance->Id()) {
        TESSEL_TRACE_ERR("class '%s' already has instance %d\n", class_name.c_str(), aInstance->Id());
        return false;
    }
    instances.insert(it, aInstance);
    aInstance->setClass(this);
    return true;
}

CipInstance* CipClass::InstanceRemove(int aInstanceId)
{
    auto it = vec_search(instances, aInstanceId);
    if (it == instances.end()) {
        return nullptr;
    }
    TESSEL_TRACE_INFO("%s: removing instance '%d'.\n", "InstanceRemove", aInstanceId);
    CipInstance* instance = *it;
    instances.erase(it);
    // Clearing the class allows the instance to be inserted again. Ownership passes to the caller,
    // since the destructor no longer finds it.
    instance->setClass(nullptr);
    return instance;
}

CipInstance* CipClass::Instance(int aInstanceId) const
{
    if (aInstanceId == 0) {
        // Instance 0 is the class. The cast is needed because this method is const but hands out a
        // modifiable object.
        return const_cast<CipClass*>(this);
    }
    auto it = vec_search(instances, aInstanceId);
    if (it == instances.end()) {
        TESSEL_TRACE_WARN("instance %d not in class '%s'\n", aInstanceId, class_name.c_str());
        return nullptr;
    }
    return *it;
}

CipInstances::const_iterator CipClass::InstanceNext(int aInstanceId) const
{
    // Finds the first instance whose id is equal or greater, so a caller stepping through the
    // instances passes the last id plus 1. The result is the end iterator when there is none.
    return vec_search_gte(instances, aInstanceId);
}

// Returns the lowest unused id by looking for the first gap in the sorted list. With 1, 2 and 5,
// last reaches 2, then 5 > 3 ends the loop and the result is 3. Without instances it is 1, and
// with 1 to 3 taken it is 4. The id is not reserved; it stays free until an instance is inserted.
int CipClass::FindUniqueFreeId() const
{
    int last = 0;
    for (CipInstance* instance : instances) {
        if (instance->Id() > last + 1) {
            break;
        }
        last = instance->Id();
    }
    return last + 1;
}

//----- services --------------------------------------------------------------

bool CipClass::ServiceInsert(Level aCI, CipService* aService)
{
    // The table takes ownership of aService. A service with the same id is deleted, so pointers to
    // the old one must not be kept.
    CipServices& table = services[aCI];
    auto it = vec_search_gte(table, aService->Id());
    if (it != table.end() && (*it)->Id() == aService->Id()) {
        TESSEL_TRACE_ERR("%s: class '%s' already has service %d, overriding.\n", "ServiceInsert",
                         class_name.c_str(), aService->Id());
        delete *it;
        // erase invalidates the iterator and returns the position after the gap, which is where
        // the new service belongs.
        it = table.erase(it);
    }
    table.insert(it, aService);
    return true;
}

CipService* CipClass::ServiceInsert(Level aCI, int aServiceId, CipServiceFunction aServiceFunction,
                                    const char* aServiceName)
{
    CipService* service = new CipService(aServiceName, aServiceId, aServiceFunction);
    if (!ServiceInsert(aCI, service)) {
        delete service;
        return nullptr;
    }
    return service;
}

CipService* CipClass::ServiceRemove(Level aCI, int aServiceId)
{
    CipServices& table = services[aCI];
    auto it = vec_search(table, aServiceId);
    if (it == table.end()) {
        return nullptr;
    }
    CipService* service = *it;
    TESSEL_TRACE_INFO("%s: removing service '%s' from class '%s'.\n", "ServiceRemove",
                      service->service_name.c_str(), class_name.c_str());
    table.erase(it);
    // The service is out of the table but not deleted; the caller now owns it.
    return service;
}

CipService* CipClass::Service(Level aCI, int aServiceId) const
{
    const CipServices& table = services[aCI];
    auto it = vec_search(table, aServiceId);
    if (it == table.end()) {
        TESSEL_TRACE_WARN("service %d not defined\n", aServiceId);
        return nullptr;
    }
    return *it;
}

//----- attributes ------------------------------------------------------------

bool CipClass::AttributeInsert(Level aCI, CipAttribute* aAttribute)
{
    // An attribute records one owning class, which deletes it, so it must not be inserted twice.
    TESSEL_ASSERT(!aAttribute->owning_class);

    CipAttributes& table = attributes[aCI];
    auto it = vec_search_gte(table, aAttribute->Id());
    if (it != table.end() && (*it)->Id() == aAttribute->Id()) {
        TESSEL_TRACE_ERR("%s: class '%s' already has %s attribute %d, overriding\n", "AttributeInsert",
                         class_name.c_str(), aCI == kClassLevel ? "a class" : "an instance",
                         aAttribute->Id());
        // As with services, the newcomer replaces and deletes the old attribute, and erase
        // supplies the sorted position for it.
        delete *it;
        it = table.erase(it);
    }
    table.insert(it, aAttribute);
    aAttribute->owning_class = this;

    // Notes the attribute for GetAttributeAll: id 3 sets bit 3, value 0x08, in the mask of its
    // level. An id above 31 has no bit in the mask and is therefore left out of that service,
    // though it can still be read singly.
    if (aAttribute->Id() <= 31 && aAttribute->IsGetableAll()) {
        int& mask = aCI == kClassLevel ? clss_getable_all_mask : inst_getable_all_mask;
        mask |= 1 << aAttribute->Id();
    }
    return true;
}

CipAttribute* CipClass::AttributeInsert(Level aCI, int aAttributeId, CipDataType aCipType, void* aCookie,
                                        bool isGetableSingle, bool isGetableAll, bool isSetableSingle)
{
    // The flags become function pointers, and a null one makes Get or Set refuse the access. The
    // false marks aCookie as an absolute address, so the variable must outlive the attribute.
    return AttributeInsert(aCI, aAttributeId, isGetableSingle ? CipAttribute::GetAttrData : nullptr,
                           isGetableAll, isSetableSingle ? CipAttribute::SetAttrData : nullptr,
                           reinterpret_cast<uintptr_t>(aCookie), false, aCipType);
}

CipAttribute* CipClass::AttributeInsert(Level aCI, int aAttributeId, CipDataType aCipType, uint16_t aCookie,
                                        bool isGetableSingle, bool isGetableAll, bool isSetableSingle)
{
    // Here the cookie is an offset, so one descriptor serves the same member in every instance of
    // the class.
    return AttributeInsert(aCI, aAttributeId, isGetableSingle ? CipAttribute::GetAttrData : nullptr,
                           isGetableAll, isSetableSingle ? CipAttribute::SetAttrData : nullptr, aCookie,
                           true, aCipType);
}

CipAttribute* CipClass::AttributeInsert(Level aCI, int aAttributeId, AttributeFunc aGetter, bool isGetableAll,
                                        AttributeFunc aSetter, uintptr_t aCookie,
                                        bool isCookieAnInstanceOffset, CipDataType aDataType)
{
    // The other creating overloads end here. The constructor asserts the id range and that the
    // cookie suits its kind.
    CipAttribute* attribute = new CipAttribute(aAttributeId, aDataType, aGetter, aSetter, aCookie,
                                               isGetableAll, isCookieAnInstanceOffset);
    if (!AttributeInsert(aCI, attribute)) {
        delete attribute;
        return nullptr;
    }
    return attribute;
}

CipAttribute* CipClass::Attribute(Level aCI, int aAttributeId) const
{
    const CipAttributes& table = attributes[aCI];
    auto it = vec_search(table, aAttributeId);
    if (it == table.end()) {
        TESSEL_TRACE_WARN("attribute %d not defined\n", aAttributeId);
        return nullptr;
    }
    return *it;
}

//----- common services -------------------------------------------------------

CipStatus CipClass::GetAttributeSingle(CipInstance* aInstance, CipMessageRouterRequest* aRequest,
                                       CipMessageRouterResponse* aResponse)
{
    CipAttribute* attribute = aInstance->Attribute(aRequest->Path().GetAttribute());
    if (!attribute) {
        return CipStatus(kCipErrorAttributeNotSupported);
    }
    return attribute->Get(aInstance, aRequest, aResponse);
}

CipStatus CipClass::SetAttributeSingle(CipInstance* aInstance, CipMessageRouterRequest* aRequest,
                                       CipMessageRouterResponse* aResponse)
{
    CipAttribute* attribute = aInstance->Attribute(aRequest->Path().GetAttribute());
    if (!attribute) {
        return CipStatus(kCipErrorAttributeNotSupported);
    }
    return attribute->Set(aInstance, aRequest, aResponse);
}

CipStatus CipClass::GetAttributeAll(CipInstance* aInstance, CipMessageRouterRequest* aRequest,
                                    CipMessageRouterResponse* aResponse)
{
    BufWriter start = aResponse->Writer();

    CipService* get_single = aInstance->Service(kGetAttributeSingle);
    if (!get_single) {
        return CipStatus();
    }
    const CipAttributes& level = aInstance->Attributes();
    if (level.empty()) {
        return CipStatus(kCipErrorServiceNotSupported);
    }

    CipClass* clazz = aInstance->Class();
    int mask = aInstance->CI_() == kClassLevel ? clazz->clss_getable_all_mask : clazz->inst_getable_all_mask;
    for (CipAttribute* attribute : level) {
        int id = attribute->Id();
        if (id > 31 || !(mask & (1 << id))) {
            continue;
        }
        aRequest->SetPathAttribute(id);
        // The attribute's own status is not the reply's: a refusal adds
        // what it wrote (nothing, as a rule) and is left out.
        CipStatus result = get_single->service_function(aInstance, aRequest, aResponse);
        if (result.IsNoReply()) {
            aResponse->SetWriter(start);
            return result;
        }
        aResponse->WriterAdvance(aResponse->WrittenSize());
        aResponse->SetWrittenSize(0);
    }

    aResponse->SetWrittenSize(int(aResponse->Writer().data() - start.data()));
    TESSEL_TRACE_INFO("%s: response->WrittenSize():%d\n", "GetAttributeAll", aResponse->WrittenSize());
    aResponse->SetWriter(start);
    return CipStatus();
}

CipStatus CipClass::Reset(CipInstance* aInstance, CipMessageRouterRequest* aRequest,
                          CipMessageRouterResponse*)
{
    (void) aInstance;
    if (aRequest->Data().size() > 0) {
        return CipStatus(kCipErrorInvalidParameter);
    }
    return CipStatus();
}

//----- standard class attributes ---------------------------------------------

CipStatus CipClass::getInstanceCount(CipInstance*, CipAttribute* aAttribute, CipMessageRouterRequest*,
                                     CipMessageRouterResponse* aResponse)
{
    return putClassUint(aAttribute, aResponse, [](CipClass* aClass) { return aClass->InstanceCount(); });
}

CipStatus CipClass::getLargestInstanceId(CipInstance*, CipAttribute* aAttribute, CipMessageRouterRequest*,
                                         CipMessageRouterResponse* aResponse)
{
    return putClassUint(aAttribute, aResponse, [](CipClass* aClass) {
        return aClass->instances.empty() ? 0 : aClass->instances.back()->Id();
    });
}

CipStatus CipClass::getLargestInstanceAttributeId(CipInstance*, CipAttribute* aAttribute,
                                                  CipMessageRouterRequest*,
                                                  CipMessageRouterResponse* aResponse)
{
    return putClassUint(aAttribute, aResponse,
                        [](CipClass* aClass) { return largestId(aClass->attributes[kInstanceLevel]); });
}

CipStatus CipClass::getLargestClassAttributeId(CipInstance*, CipAttribute* aAttribute,
                                               CipMessageRouterRequest*, CipMessageRouterResponse* aResponse)
{
    return putClassUint(aAttribute, aResponse,
                        [](CipClass* aClass) { return largestId(aClass->attributes[kClassLevel]); });
}
