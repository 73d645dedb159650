/*
 * Builds a service and asserts an id below 0x80, the bit that marks replies.
 */
#include "cipservice.h"

#include "config.h"
#include "trace.h"

CipService::CipService(const char* aServiceName, int aServiceId, CipServiceFunction aServiceFunction)
    : service_function(aServiceFunction), service_name(aServiceName), service_id(aServiceId)
{
    TESSEL_ASSERT(aServiceId > 0 && aServiceId < 0x80);
}
