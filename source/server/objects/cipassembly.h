#ifndef TESSEL_SERVER_OBJECTS_CIPASSEMBLY_H_
#define TESSEL_SERVER_OBJECTS_CIPASSEMBLY_H_

/// The Assembly object (class 0x04): byte images exchanged with scanners.
/// An instance is a window onto a buffer of the application and never owns
/// it.

#include "app_hooks.h"
#include "byte_bufs.h"
#include "cipclass.h"
#include "typedefs.h"

/// One assembly: its data is the application's buffer `byte_array` (which
/// may be empty: a heartbeat connection point).
class AssemblyInstance : public CipInstance {
public:
    AssemblyInstance(int aInstanceId, ByteBuf aBuffer) : CipInstance(aInstanceId), byte_array(aBuffer) {}

    int SizeBytes() const { return int(byte_array.size()); }
    ByteBuf Buffer() const { return byte_array; }

    /// Stores I/O data consumed for this assembly. With a fixed consuming
    /// size the amount must equal the assembly's size, with a variable one it
    /// must not exceed it (else kEipStatusError, data unchanged); the bytes
    /// are copied to the start of the assembly and the result of
    /// AfterAssemblyDataReceived(this, aMode, amount) is returned.
    ///
    /// CipConn::RecvData of the connection objects calls this with the
    /// connection's consuming size kind (ConsumingNCP().IsFixed()) and its
    /// run/idle mode (Mode()).
    EipStatus StoreIoData(BufReader aData, bool isFixedSize, OpMode aMode);

    ByteBuf byte_array;
};

/// Class 0x04, class attributes 1 to 7; instance attributes 3 (the data,
/// get and set) and 4 (its size, get only).
class CipAssemblyClass : public CipClass {
public:
    CipAssemblyClass();

    /// Creates and registers the class, without instances, unless it is
    /// registered already.
    static EipStatus Init();

    /// Creates instance aInstanceId over aBuffer; null when the id is taken
    /// (the existing instance keeps its buffer). The class must exist.
    static AssemblyInstance* CreateInstance(int aInstanceId, ByteBuf aBuffer);

    /// Sets the check whether a connection produces from an assembly (the
    /// Connection Manager's IsConnectedInputAssembly, set at its start).
    /// Until one is set, no assembly counts as produced.
    static void SetConnectedInputCheck(bool (*aCheck)(int aInstanceId));

    /// Attribute 3 get: BeforeAssemblyDataSend, then the bytes as they are.
    static CipStatus get_assembly_data_attr(CipInstance* aInstance, CipAttribute* aAttribute,
                                            CipMessageRouterRequest* aRequest,
                                            CipMessageRouterResponse* aResponse);
    /// Attribute 3 set: exactly the assembly's size (0x13 / 0x15 otherwise),
    /// refused (0x0E) while a connection produces the assembly (the
    /// connected input check).
    static CipStatus set_assembly_data_attr(CipInstance* aInstance, CipAttribute* aAttribute,
                                            CipMessageRouterRequest* aRequest,
                                            CipMessageRouterResponse* aResponse);
};

#endif  // TESSEL_SERVER_OBJECTS_CIPASSEMBLY_H_
