// Interim discovery handlers: no reply body is written yet (0 bytes, so a
// datagram gets no reply) and nothing is queued for delayed sending. The
// discovery replies replace this file and keep these names.

#include "discovery.h"

#include "encap.h"

int Encapsulation::handleReceivedListServicesCommand(BufWriter aReply)
{
    (void)aReply;
    return 0;
}

int Encapsulation::handleReceivedListIdentityCommandImmediate(BufWriter aReply)
{
    (void)aReply;
    return 0;
}

int Encapsulation::handleReceivedListInterfacesCommand(BufWriter aReply)
{
    (void)aReply;
    return 0;
}

int Encapsulation::handleReceivedListIdentityCommandDelayed(int aSocket, const SockAddr& aFromAddress,
                                                            unsigned aMSecDelay, BufReader aCommand)
{
    (void)aSocket;
    (void)aFromAddress;
    (void)aMSecDelay;
    (void)aCommand;
    return 0;
}

unsigned determineDelayTimeMSecs(unsigned aMaxMSecs)
{
    (void)aMaxMSecs;
    return 0;
}

void ManageEncapsulationMessages()
{
}
