#include "cpf.h"

namespace {
// Result of a packet that could not be processed; the encapsulation layer
// answers SendRRData with status 0x0003 and closes on SendUnitData.
const int kCpfCannotProcess = -3;
}  // namespace

Cpf::Cpf(const SockAddr& aTcpPeer, CipUdint aSessionHandle)
    : tcp_peer(aTcpPeer), session_handle(aSessionHandle)
{
}

int Cpf::NotifyCommonPacketFormat(BufReader aCommand, BufWriter aReply)
{
    (void)aCommand;
    (void)aReply;
    return kCpfCannotProcess;
}

int Cpf::NotifyConnectedCommonPacketFormat(BufReader aCommand, BufWriter aReply)
{
    (void)aCommand;
    (void)aReply;
    return kCpfCannotProcess;
}

int Cpf::SerializedCount(int aCtl) const
{
    (void)aCtl;
    return 2;
}

int Cpf::Serialize(BufWriter aOutput, int aCtl) const
{
    (void)aCtl;
    aOutput.put16(0);
    return 2;
}
