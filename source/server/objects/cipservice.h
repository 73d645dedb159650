#ifndef TESSEL_CIP_CIPSERVICE_H_
#define TESSEL_CIP_CIPSERVICE_H_

#include <string>

#include "typedefs.h"

class CipInstance;
class CipMessageRouterRequest;
class CipMessageRouterResponse;

/// A service: fills the response (data through response->Writer() and
/// SetWrittenSize(), status through SetGenStatus()) and returns
/// kEipStatusOkSend when a reply is ready, kEipStatusError when no CIP reply
/// can be given.
typedef EipStatus (*CipServiceFunction)(CipInstance* aInstance, CipMessageRouterRequest* aRequest,
                                        CipMessageRouterResponse* aResponse);

/// One service of one level of a class.
class CipService {
public:
    CipService(const char* aServiceName, int aServiceId, CipServiceFunction aServiceFunction);
    virtual ~CipService() {}

    int Id() const { return service_id; }
    const std::string& ServiceName() const { return service_name; }

    CipServiceFunction service_function;
    std::string service_name;
    int service_id;
};

#endif  // TESSEL_CIP_CIPSERVICE_H_
