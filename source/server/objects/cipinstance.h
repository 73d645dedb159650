#ifndef TESSEL_SERVER_OBJECTS_CIPINSTANCE_H_
#define TESSEL_SERVER_OBJECTS_CIPINSTANCE_H_

#include <stdint.h>

#include <vector>

class CipClass;
class CipAttribute;
class CipService;

typedef std::vector<CipAttribute*> CipAttributes;
typedef std::vector<CipService*> CipServices;

/// An instance of a CIP class; also the base of CipClass, which is instance
/// 0 of itself. Instances are created on the heap and belong to their class
/// once inserted.
class CipInstance {
public:
    /// Selects a level of a class's tables.
    enum Level {
        kInstanceLevel = 0,  ///< the tables of the class's instances
        kClassLevel = 1,     ///< the tables of the class object itself
    };

    explicit CipInstance(int aInstanceId) : instance_id(aInstanceId), owning_class(nullptr) {}
    virtual ~CipInstance();

    int Id() const { return instance_id; }
    CipClass* Class() const { return owning_class; }

    /// kClassLevel for the class object itself, kInstanceLevel for an
    /// ordinary instance.
    Level CI_() const;

    /// Lookups in the tables of this object's level.
    CipAttribute* Attribute(int aAttributeId) const;
    const CipAttributes& Attributes() const;
    CipService* Service(int aServiceId) const;

    /// The address of an attribute's value for this instance.
    void* Data(const CipAttribute* aAttribute);

    /// Used by CipClass::InstanceInsert().
    void setClass(CipClass* aClass) { owning_class = aClass; }

    int instance_id;
    CipClass* owning_class;

private:
    CipInstance(const CipInstance&) = delete;
    CipInstance& operator=(const CipInstance&) = delete;
};

#endif  // TESSEL_SERVER_OBJECTS_CIPINSTANCE_H_
