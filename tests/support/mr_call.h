#ifndef TESTS_SUPPORT_MR_CALL_H_
#define TESTS_SUPPORT_MR_CALL_H_

#include <stdint.h>

#include <vector>

#include "cipmessagerouter.h"

/// The outcome of one request routed through NotifyMR.
struct MrResult {
    EipStatus result;
    CipError status;
    std::vector<uint8_t> data;
};

/// Routes one request to the registered classes, the way the packet layer does.
inline MrResult RouteRequest(CIPServiceCode aService, const CipAppPath& aPath,
                             const std::vector<uint8_t>& aData = {})
{
    CipMessageRouterRequest request(aService, aPath, BufReader(aData.data(), aData.size()));
    std::vector<uint8_t>& area = CipMessageRouterClass::mmr_temp;
    CipMessageRouterResponse response(nullptr, BufWriter(area.data(), area.size()));
    MrResult r;
    r.result = CipMessageRouterClass::NotifyMR(&request, &response);
    r.status = response.GenStatus();
    BufReader out = response.Reader();
    r.data.assign(out.data(), out.end());
    return r;
}

inline CipAppPath Path(int aClass, int aInstance, int aAttribute = -1)
{
    CipAppPath p;
    p.SetClass(aClass).SetInstance(aInstance);
    if (aAttribute >= 0) {
        p.SetAttribute(aAttribute);
    }
    return p;
}

#endif  // TESTS_SUPPORT_MR_CALL_H_
