#ifndef TESSEL_SERVER_OBJECTS_CIPCLASS_H_
#define TESSEL_SERVER_OBJECTS_CIPCLASS_H_

/// The CIP object model: a class object owns its instances, its services and
/// its attribute descriptors, each kept sorted by id in two levels (class
/// and instance); the class object is its own instance 0. The registry maps
/// class ids to the registered classes and owns them.
///
/// An object is declared in its class's constructor, for example:
///
///     #define INSTANCE_CLASS CipEthernetLinkInstance   // for memb_offs()
///
///     CipEthernetLinkClass::CipEthernetLinkClass()
///         : CipClass(kCipEthernetLinkClass, "Ethernet Link", 0xFE, 1)
///     {
///         // value inside each instance object, generic get, in Get_Attribute_All
///         AttributeInsert(kInstanceLevel, 1, kCipUdint, memb_offs(interface_speed), true, true, false);
///         // value at a fixed address (a global)
///         AttributeInsert(kInstanceLevel, 5, kCipWord, static_cast<void*>(&status_), true, true, false);
///         // own accessor functions (either may be null)
///         AttributeInsert(kInstanceLevel, 4, get_attr_4, false, nullptr);
///         // services: replace or remove the common ones
///         ServiceInsert(kInstanceLevel, kGetAttributeAll, get_all, "GetAttributeAll");
///         delete ServiceRemove(kInstanceLevel, kSetAttributeSingle);
///     }
///
/// and its Init() registers the class once (CipClass::Register) and inserts
/// its instances (InstanceInsert; a refused instance stays with the caller).
/// Services and accessors write reply data through response->Writer(), set
/// its length with SetWrittenSize(), and return the reply's status (a
/// CipStatus; CipStatus() for success), which the message router writes into
/// the reply.

#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "cipattribute.h"
#include "ciperror.h"
#include "cipinstance.h"
#include "cipservice.h"
#include "ciptypes.h"
#include "typedefs.h"

class TargetConnectionData;
class Cpf;

typedef std::vector<CipInstance*> CipInstances;

/// Binary search over a vector of pointers sorted by Id(): the element with
/// aId, or end() when there is none.
/// Binary search over a vector of pointers sorted by Id(): where it ended,
/// the first element whose id is not below aId.
template <class T>
typename std::vector<T*>::const_iterator vec_search_gte(const std::vector<T*>& aVec, int aId)
{
    auto lo = aVec.begin();
    auto hi = aVec.end();
    while (lo < hi) {
        auto probe = lo + (hi - lo - 1) / 2;
        int id = (*probe)->Id();
        if (aId < id) {
            hi = probe;
        }
        else if (aId > id) {
            lo = probe + 1;
        }
        else {
            return probe;
        }
    }
    return lo;
}

/// The same search: the element with aId, or end() when there is none.
template <class T>
typename std::vector<T*>::const_iterator vec_search(const std::vector<T*>& aVec, int aId)
{
    auto it = vec_search_gte(aVec, aId);
    return it != aVec.end() && (*it)->Id() == aId ? it : aVec.end();
}

class CipClass : public CipInstance {
public:
    /// Inserts class attribute n for every bit n set in aClassAttributesMask
    /// (1 revision, 2 largest instance id, 3 instance count, 4 and 5 zero,
    /// 6 largest class attribute id, 7 largest instance attribute id) and
    /// the common services: class level GetAttributeSingle, GetAttributeAll,
    /// Reset; instance level GetAttributeSingle, SetAttributeSingle.
    CipClass(int aClassId, const char* aClassName, int aClassAttributesMask, int aRevision);
    /// Deletes the instances, services and attribute descriptors.
    ~CipClass() override;

    /// Forward Open target hook; this default refuses with 0x01 / 0x012F.
    virtual CipStatus OpenConnection(TargetConnectionData* aConnData, Cpf* aCpf);

    //----- registry -----
    /// kEipStatusError (registry unchanged) when the id is taken.
    static EipStatus Register(CipClass* aClass);
    static CipClass* Get(int aClassId);
    /// Registers a new T unless a class of aClassId is registered already;
    /// aSetUp(the new class) then gives the status (it adds the instances,
    /// say). kEipStatusError, the new class deleted, when it cannot be
    /// registered.
    template <class T, class SetUp>
    static EipStatus RegisterOnce(int aClassId, SetUp aSetUp)
    {
        if (Get(aClassId)) {
            return kEipStatusOk;
        }
        T* clazz = new T();
        if (Register(clazz) != kEipStatusOk) {
            delete clazz;
            return kEipStatusError;
        }
        return aSetUp(clazz);
    }
    template <class T>
    static EipStatus RegisterOnce(int aClassId)
    {
        return RegisterOnce<T>(aClassId, [](T*) { return kEipStatusOk; });
    }
    static void DeleteAll();

    //----- accessors -----
    int ClassId() const { return class_id; }
    const std::string& ClassName() const { return class_name; }
    const CipInstances& Instances() const { return instances; }
    int InstanceCount() const { return int(instances.size()); }
    const CipAttributes& AttributesI() const { return attributes[kInstanceLevel]; }
    const CipAttributes& AttributesC() const { return attributes[kClassLevel]; }
    const CipServices& ServicesI() const { return services[kInstanceLevel]; }
    const CipServices& ServicesC() const { return services[kClassLevel]; }

    //----- instances -----
    /// False when the instance is owned already or its id is taken (the
    /// caller keeps it then); on success the class owns it.
    bool InstanceInsert(CipInstance* aInstance);
    /// A new I(aArgs...) that the class owns; null, the instance deleted,
    /// when its id is taken.
    template <class I, class... Args>
    I* InsertNewInstance(Args... aArgs)
    {
        I* instance = new I(aArgs...);
        if (!InstanceInsert(instance)) {
            delete instance;
            return nullptr;
        }
        return instance;
    }
    /// Unlinks and returns (does not delete) the instance; null if absent.
    CipInstance* InstanceRemove(int aInstanceId);
    /// 0 is the class itself; null if absent.
    CipInstance* Instance(int aInstanceId) const;
    /// The first instance whose id is not below aInstanceId.
    CipInstances::const_iterator InstanceNext(int aInstanceId) const;
    /// The smallest id above 0 not used by an instance.
    int FindUniqueFreeId() const;

    //----- services -----
    /// Replaces (and deletes) a service with the same id.
    bool ServiceInsert(Level aCI, CipService* aService);
    CipService* ServiceInsert(Level aCI, int aServiceId, CipServiceFunction aServiceFunction,
                              const char* aServiceName);
    /// Unlinks and returns the service (the caller deletes it); null if absent.
    CipService* ServiceRemove(Level aCI, int aServiceId);
    CipService* Service(Level aCI, int aServiceId) const;
    CipService* ServiceI(int aServiceId) const { return Service(kInstanceLevel, aServiceId); }
    CipService* ServiceC(int aServiceId) const { return Service(kClassLevel, aServiceId); }
    using CipInstance::Service;

    //----- attributes -----
    /// Replaces (and deletes) an attribute with the same id.
    bool AttributeInsert(Level aCI, CipAttribute* aAttribute);
    /// Value at an absolute address, generic getter / setter.
    CipAttribute* AttributeInsert(Level aCI, int aAttributeId, CipDataType aCipType, void* aCookie,
                                  bool isGetableSingle, bool isGetableAll = true,
                                  bool isSetableSingle = false);
    /// Value at an offset inside the instance object (memb_offs), generic
    /// getter / setter.
    CipAttribute* AttributeInsert(Level aCI, int aAttributeId, CipDataType aCipType, uint16_t aCookie,
                                  bool isGetableSingle, bool isGetableAll = true,
                                  bool isSetableSingle = false);
    /// Explicit accessor functions (either may be null).
    CipAttribute* AttributeInsert(Level aCI, int aAttributeId, AttributeFunc aGetter, bool isGetableAll,
                                  AttributeFunc aSetter = nullptr, uintptr_t aCookie = 0,
                                  bool isCookieAnInstanceOffset = true, CipDataType aDataType = kCipAny);
    CipAttribute* Attribute(Level aCI, int aAttributeId) const;
    CipAttribute* AttributeI(int aAttributeId) const { return Attribute(kInstanceLevel, aAttributeId); }
    CipAttribute* AttributeC(int aAttributeId) const { return Attribute(kClassLevel, aAttributeId); }
    using CipInstance::Attribute;

    //----- common services -----
    /// The addressed attribute's Get; kCipErrorAttributeNotSupported without it.
    static CipStatus GetAttributeSingle(CipInstance* aInstance, CipMessageRouterRequest* aRequest,
                                        CipMessageRouterResponse* aResponse);
    /// The addressed attribute's Set; kCipErrorAttributeNotSupported without it.
    static CipStatus SetAttributeSingle(CipInstance* aInstance, CipMessageRouterRequest* aRequest,
                                        CipMessageRouterResponse* aResponse);
    /// The level's Get_Attribute_All attributes back to back, each through
    /// the level's Get_Attribute_Single: the status an attribute answers with
    /// is dropped (what it wrote stays), and one without a CIP reply leaves
    /// the whole request without one.
    static CipStatus GetAttributeAll(CipInstance* aInstance, CipMessageRouterRequest* aRequest,
                                     CipMessageRouterResponse* aResponse);
    static CipStatus Reset(CipInstance* aInstance, CipMessageRouterRequest* aRequest,
                           CipMessageRouterResponse* aResponse);

    //----- standard class attributes -----
    static CipStatus getInstanceCount(CipInstance* aInstance, CipAttribute* aAttribute,
                                      CipMessageRouterRequest* aRequest, CipMessageRouterResponse* aResponse);
    static CipStatus getLargestInstanceId(CipInstance* aInstance, CipAttribute* aAttribute,
                                          CipMessageRouterRequest* aRequest,
                                          CipMessageRouterResponse* aResponse);
    static CipStatus getLargestInstanceAttributeId(CipInstance* aInstance, CipAttribute* aAttribute,
                                                   CipMessageRouterRequest* aRequest,
                                                   CipMessageRouterResponse* aResponse);
    static CipStatus getLargestClassAttributeId(CipInstance* aInstance, CipAttribute* aAttribute,
                                                CipMessageRouterRequest* aRequest,
                                                CipMessageRouterResponse* aResponse);

    int revision;
    int class_id;
    std::string class_name;
    CipServices services[2];
    CipAttributes attributes[2];
    int inst_getable_all_mask;
    int clss_getable_all_mask;
    CipInstances instances;
};

/// The registry of classes; the only instance is CipClassRegistry::registry.
class CipClassRegistry {
public:
    ~CipClassRegistry() { DeleteAll(); }

    CipClass* FindClass(int aClassId) const;
    /// False (map unchanged) when the id is present already.
    bool RegisterClass(CipClass* aClass);
    /// Deletes every class and empties the map.
    void DeleteAll();

    static CipClassRegistry registry;

    std::unordered_map<int, CipClass*> container;
};

#endif  // TESSEL_SERVER_OBJECTS_CIPCLASS_H_
