/*
 * Connects an object to the tables of its class: lookups go to owning_class at the level CI_()
 * picks, so setClass() must come first.
 */
#include "cipinstance.h"

#include "cipattribute.h"
#include "cipclass.h"
#include "config.h"
#include "trace.h"

CipInstance::~CipInstance()
{
    // The class object has id 0 and is skipped, as its name is already destroyed here.
    if (instance_id && owning_class) {
        TESSEL_TRACE_INFO("deleting instance %d of class '%s'\n", instance_id,
                          owning_class->ClassName().c_str());
    }
}

CipInstance::Level CipInstance::CI_() const
{
    return static_cast<const CipInstance*>(owning_class) == this ? kClassLevel : kInstanceLevel;
}

CipAttribute* CipInstance::Attribute(int aAttributeId) const
{
    TESSEL_ASSERT(owning_class);
    return owning_class->Attribute(CI_(), aAttributeId);
}

const CipAttributes& CipInstance::Attributes() const
{
    TESSEL_ASSERT(owning_class);
    return owning_class->attributes[CI_()];
}

CipService* CipInstance::Service(int aServiceId) const
{
    TESSEL_ASSERT(owning_class);
    return owning_class->Service(CI_(), aServiceId);
}

void* CipInstance::Data(const CipAttribute* aAttribute)
{
    // Per-instance members are stored as offsets, statics as absolute addresses.
    if (aAttribute->is_offset_from_instance_start) {
        return reinterpret_cast<uint8_t*>(this) + aAttribute->where;
    }
    return reinterpret_cast<void*>(aAttribute->where);
}
