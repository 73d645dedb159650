#ifndef TESSEL_SERVER_OBJECTS_CIPSERVICE_H_
#define TESSEL_SERVER_OBJECTS_CIPSERVICE_H_

#include <string>

#include "ciperror.h"

class CipInstance;
class CipMessageRouterRequest;
class CipMessageRouterResponse;

/// A service: writes the reply data into the response (through
/// response->Writer() and SetWrittenSize()) and returns the reply's status,
/// or CipStatus::NoReply() when no CIP reply can be given. The message router
/// writes that status into the response: the general status and, where it is
/// not 0, the extended status as the first additional status word (ahead of
/// any further words the service added with AddAdditionalSts()).
typedef CipStatus (*CipServiceFunction)(CipInstance* aInstance, CipMessageRouterRequest* aRequest,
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

#endif  // TESSEL_SERVER_OBJECTS_CIPSERVICE_H_
