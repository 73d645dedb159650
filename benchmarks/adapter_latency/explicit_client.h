#ifndef BENCHMARKS_ADAPTER_LATENCY_EXPLICIT_CLIENT_H_
#define BENCHMARKS_ADAPTER_LATENCY_EXPLICIT_CLIENT_H_

// A blocking explicit-messaging client of one encapsulation session: it
// registers a session and then repeats one unconnected Get_Attribute_Single,
// built once with the stack's codecs (encapsulation header, CPF, message
// router request), reading each reply before it sends the next request.

#include <stddef.h>
#include <stdint.h>

#include <string>

class ExplicitClient {
public:
    ExplicitClient() = default;
    ~ExplicitClient();
    ExplicitClient(const ExplicitClient&) = delete;
    ExplicitClient& operator=(const ExplicitClient&) = delete;

    /// Connects to aIp:44818 and registers a session; false with the reason in *aWhy.
    bool Open(const std::string& aIp, std::string* aWhy);
    /// Builds the request for class/instance/attribute once.
    void Prepare(int aClass, int aInstance, int aAttribute);
    /// One request and its reply; false when the reply is missing or not a success.
    bool Exchange();
    void Close();

private:
    bool receiveReply();

    int fd_ = -1;
    uint32_t session_ = 0;
    uint8_t request_[128];
    size_t request_size_ = 0;
    uint8_t reply_[2048];
};

#endif  // BENCHMARKS_ADAPTER_LATENCY_EXPLICIT_CLIENT_H_
