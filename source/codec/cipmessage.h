#ifndef TESSEL_CODEC_CIPMESSAGE_H_
#define TESSEL_CODEC_CIPMESSAGE_H_

/// Request and response of every explicit CIP message (the message-router
/// request and response), for both sides: the adapter decodes requests and
/// encodes responses, a client does the reverse.

#include <stdint.h>

#include <vector>

#include "byte_bufs.h"
#include "cipepath.h"
#include "ciperror.h"
#include "ciptypes.h"
#include "typedefs.h"

class Cpf;

/// A message-router request: service, request path and a view of the
/// request data inside the received message.
class CipMessageRouterRequest : public Serializeable {
public:
    CipMessageRouterRequest() : service(CIPServiceCode(0)) {}
    CipMessageRouterRequest(CIPServiceCode aService, const CipAppPath& aPath,
                            const BufReader& aData = BufReader())
        : service(aService), path(aPath), data(aData) {}

    CIPServiceCode Service() const { return service; }
    void SetService(CIPServiceCode aService) { service = aService; }
    const CipAppPath& Path() const { return path; }
    CipAppPath& Path() { return path; }
    void SetPath(const CipAppPath& aPath) { path = aPath; }
    void SetPathAttribute(int aAttributeId) { path.SetAttribute(aAttributeId); }
    const BufReader& Data() const { return data; }
    void SetData(const BufReader& aData) { data = aData; }

    /// Decodes service, path size, optional electronic key and application
    /// path; the rest of aRequest becomes the data. Returns the bytes
    /// consumed up to the data, or a negative value when the request cannot
    /// be decoded (never reads past aRequest).
    int DeserializeMRReq(BufReader aRequest);

    /// Client side: service, path size in words, path (padded to an even
    /// count), data.
    int Serialize(BufWriter aOutput, int aCtl = 0) const override;
    int SerializedCount(int aCtl = 0) const override;

    CIPServiceCode service;
    CipAppPath path;
    BufReader data;
};

/// A message-router response. Services write their data through Writer()
/// into the area `data` and record its length with SetWrittenSize().
class CipMessageRouterResponse : public Serializeable {
public:
    CipMessageRouterResponse(Cpf* aCpf, BufWriter aData) : data(aData), cpf(aCpf) { Clear(); }

    void Clear()
    {
        reply_service = CIPServiceCode(0);
        general_status = kCipErrorSuccess;
        size_of_additional_status = 0;
        additional_status[0] = 0;
        additional_status[1] = 0;
        written_size = 0;
    }

    Cpf* CPF() const { return cpf; }
    void SetCPF(Cpf* aCpf) { cpf = aCpf; }
    void SetService(CIPServiceCode aService) { reply_service = aService; }
    CIPServiceCode Service() const { return reply_service; }
    void SetGenStatus(CipError aStatus) { general_status = aStatus; }
    CipError GenStatus() const { return general_status; }

    /// Appends an additional status word while fewer than 2 are held.
    void AddAdditionalSts(CipUint aStatus)
    {
        if (size_of_additional_status < 2) {
            additional_status[size_of_additional_status++] = aStatus;
        }
    }
    int AdditionalStsCount() const { return size_of_additional_status; }
    CipUint AdditionalSts(int aIndex) const { return additional_status[aIndex]; }

    /// A writer over the response data area.
    BufWriter Writer() const { return BufWriter(data); }
    /// Moves the start of the data area forward by aCount bytes (checked).
    void WriterAdvance(int aCount) { data = ByteBuf(BufWriter(data) + size_t(aCount)); }
    /// The data area becomes the writer's window.
    void SetWriter(const BufWriter& aWriter) { data = ByteBuf(aWriter); }
    /// The data area becomes the reader's bytes, all of them written.
    void SetReader(const BufReader& aReader)
    {
        data = ByteBuf(aReader);
        written_size = int(aReader.size());
    }
    /// The written response data.
    BufReader Reader() const { return BufReader(data.data(), size_t(written_size)); }
    void SetWrittenSize(int aSize) { written_size = aSize; }
    int WrittenSize() const { return written_size; }

    int Serialize(BufWriter aOutput, int aCtl = 0) const override;
    int SerializedCount(int aCtl = 0) const override
    {
        (void) aCtl;
        return written_size + 2 * size_of_additional_status + 4;
    }

    /// Client side: decodes a reply; returns the bytes consumed. More than 2
    /// additional status words throw std::invalid_argument.
    int DeserializeMRRes(BufReader aInput);

    CIPServiceCode reply_service;
    CipError general_status;
    CipInt size_of_additional_status;
    CipUint additional_status[2];
    ByteBuf data;
    int written_size;
    Cpf* cpf;
};

#endif  // TESSEL_CODEC_CIPMESSAGE_H_
