#ifndef TESSEL_SERVER_OBJECTS_CIPATTRIBUTE_H_
#define TESSEL_SERVER_OBJECTS_CIPATTRIBUTE_H_

#include <stddef.h>
#include <stdint.h>

#include "ciperror.h"
#include "ciptypes.h"

class CipClass;
class CipInstance;
class CipAttribute;
class CipMessageRouterRequest;
class CipMessageRouterResponse;

/// Reads (getter) or writes (setter) one attribute of one instance: a
/// getter writes the value into the response; both return the reply's
/// status, or CipStatus::NoReply() when no CIP reply can be given (as a
/// service does, see CipServiceFunction).
typedef CipStatus (*AttributeFunc)(CipInstance* aInstance, CipAttribute* aAttribute,
                                   CipMessageRouterRequest* aRequest, CipMessageRouterResponse* aResponse);

/// The byte offset of Member inside INSTANCE_CLASS, the instance type of the
/// source unit that uses it (instance types are polymorphic, hence the
/// silenced offsetof warning).
#define memb_offs(Member) ([]() -> uint16_t {                          \
    _Pragma("GCC diagnostic push")                                     \
    _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")           \
    return uint16_t(offsetof(INSTANCE_CLASS, Member));                 \
    _Pragma("GCC diagnostic pop")                                      \
}())

/// One attribute descriptor: where the value lives (an absolute address or
/// an offset inside the instance object), how it is encoded, and who may
/// read and write it.
class CipAttribute {
public:
    /// An offset must fit in 16 bits and an address must not (asserted).
    CipAttribute(int aAttributeId, CipDataType aType, AttributeFunc aGetter, AttributeFunc aSetter,
                 uintptr_t aData, bool isGetableAll, bool isDataAnInstanceOffset);
    virtual ~CipAttribute() {}

    int Id() const { return attribute_id; }
    CipDataType Type() const { return type; }

    bool IsGetableSingle() const { return getter != nullptr; }
    bool IsSetableSingle() const { return setter != nullptr; }
    bool IsGetableAll() const { return is_getable_all; }

    /// Called by the Get_Attribute_Single / Get_Attribute_All services: the
    /// getter's status, kCipErrorAttributeNotGettable without one.
    CipStatus Get(CipInstance* aInstance, CipMessageRouterRequest* aRequest,
                  CipMessageRouterResponse* aResponse);
    /// Called by the Set_Attribute_Single service: the setter's status,
    /// kCipErrorAttributeNotSetable without one.
    CipStatus Set(CipInstance* aInstance, CipMessageRouterRequest* aRequest,
                  CipMessageRouterResponse* aResponse);

    /// Generic getter: the value encoded by type into the response.
    static CipStatus GetAttrData(CipInstance* aInstance, CipAttribute* aAttribute,
                                 CipMessageRouterRequest* aRequest, CipMessageRouterResponse* aResponse);
    /// Generic setter: the value decoded by type from the request data.
    /// Too little data is answered with kCipErrorNotEnoughData (too much for
    /// a byte array with kCipErrorTooMuchData) and leaves the value as it was;
    /// a type without a decoder gets no CIP reply.
    static CipStatus SetAttrData(CipInstance* aInstance, CipAttribute* aAttribute,
                                 CipMessageRouterRequest* aRequest, CipMessageRouterResponse* aResponse);

    int attribute_id;
    CipDataType type;
    bool is_getable_all;
    bool is_offset_from_instance_start;
    uintptr_t where;
    CipClass* owning_class;
    const AttributeFunc getter;
    const AttributeFunc setter;

private:
    CipAttribute(const CipAttribute&) = delete;
    CipAttribute& operator=(const CipAttribute&) = delete;
};

#endif  // TESSEL_SERVER_OBJECTS_CIPATTRIBUTE_H_
