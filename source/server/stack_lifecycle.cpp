// The stack's start and end: the classes of the device in their fixed order,
// and everything closed and deleted again.

#include "appcontype.h"
#include "cipassembly.h"
#include "cipconnection.h"
#include "cipconnectionmanager.h"
#include "cipclass.h"
#include "cipethernetlink.h"
#include "cipidentity.h"
#include "cipmessagerouter.h"
#include "ciptcpipinterface.h"
#include "encap.h"
#include "tessel_api.h"
#include "trace.h"

namespace {

void initStep(EipStatus (*aInit)())
{
    EipStatus eip_status = aInit();
    TESSEL_ASSERT(kEipStatusOk == eip_status);
    (void) eip_status;
}

EipStatus initEncapsulation()
{
    EncapServer::Init();
    return kEipStatusOk;
}

}  // namespace

void CipStackInit(uint16_t unique_connection_id)
{
    // The order is fixed; each class's Init() returns at once when its class
    // is registered already.
    initStep(initEncapsulation);
    initStep(CipMessageRouterClass::Init);
    initStep(CipIdentityInit);
    initStep(CipTCPIPInterfaceClass::Init);
    initStep(CipEthernetLinkClass::Init);
    initStep(ConnectionManagerInit);
    EipStatus eip_status = CipConn::Init(unique_connection_id);
    TESSEL_ASSERT(kEipStatusOk == eip_status);
    (void) eip_status;
    initStep(CipAssemblyClass::Init);
}

void ShutdownCipStack()
{
    CloseAllConnections();
    ClearConnectionPoints();
    EncapServer::ShutDown();
    CipTCPIPInterfaceClass::Shutdown();
    CipClass::DeleteAll();
}
