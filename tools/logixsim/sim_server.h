#ifndef LOGIXSIM_SIM_SERVER_H_
#define LOGIXSIM_SIM_SERVER_H_

/// The simulated controller on TCP: encapsulation sessions, class-3
/// connections to the message router through route 1,0, connected and
/// unconnected explicit messages, and the fault options.

#include <stdint.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tag_store.h"

struct SimOptions {
    std::string address = "127.0.0.1";
    int port = 44818;
    int delay_ms = 0;           ///< every reply waits this long
    int close_after = -1;       ///< requests served per TCP connection before it is closed
    int mute_after = -1;        ///< requests answered per TCP connection, then none
    bool large_forward_open = true;
    bool connected = true;      ///< Forward Open accepted at all
    bool zero_context = false;  ///< RegisterSession and SendRRData replies carry a zero sender context
    bool reply_with_ot_id = false;  ///< connected replies name the O->T id, not the T->O id
    uint32_t last_connection_id = 0;  ///< O->T ids count up from this one; 0: a random start
};

struct SimCounts {
    int tcp_connections = 0;
    int sessions = 0;
    int forward_opens = 0;
    int forward_closes = 0;
    int requests = 0;
};

class SimServer {
public:
    SimServer(const SimOptions& aOptions, TagStore* aTags);
    ~SimServer();

    /// Binds and listens; false with the reason.
    bool Listen(std::string* aWhy);
    /// The port actually bound.
    int Port() const { return port_; }
    /// One pass: waits at most aMaxWaitMs for sockets, serves them.
    void Serve(int aMaxWaitMs);

    const SimCounts& Counts() const { return counts_; }

private:
    using Clock = std::chrono::steady_clock;

    struct Connection {
        uint32_t ot_id;
        uint32_t to_id;
        uint16_t serial;
        uint16_t vendor;
        uint32_t originator_serial;
        uint64_t timeout_usecs;
        int reply_limit;  ///< message-router bytes a reply may carry
        Clock::time_point last_seen;
    };
    struct Delayed {
        Clock::time_point due;
        std::vector<uint8_t> bytes;
    };
    struct Client {
        int fd = -1;
        std::vector<uint8_t> rx;
        uint32_t session = 0;
        int requests = 0;
        std::vector<Connection> connections;
        std::deque<Delayed> replies;
        bool closing = false;
    };

    void accept_();
    void receive(Client* aClient);
    void handleMessage(Client* aClient, const uint8_t* aMsg, int aLength);
    void reply(Client* aClient, std::vector<uint8_t> aBytes);
    void flushDue(Clock::time_point aNow);
    void expireConnections(Clock::time_point aNow);
    void drop(Client* aClient);

    void unconnected(Client* aClient, const uint8_t* aMr, int aSize, std::vector<uint8_t>* aOut);
    /// A request to the controller (directly, routed or connected); the
    /// reply holds at most aLimit bytes.
    void serve(const uint8_t* aMr, int aSize, int aLimit, std::vector<uint8_t>* aOut);
    void tagService(const uint8_t* aMr, int aSize, int aLimit, std::vector<uint8_t>* aOut);
    void multipleServices(const uint8_t* aData, int aSize, int aLimit, std::vector<uint8_t>* aOut);
    /// Requests to the controller's objects by class and instance.
    void objects(uint8_t aService, const uint8_t* aPath, int aWords, const uint8_t* aData, int aSize, int aLimit,
                 std::vector<uint8_t>* aOut);
    void symbolList(uint32_t aFirst, const uint8_t* aData, int aSize, int aLimit, std::vector<uint8_t>* aOut);
    void forwardOpen(Client* aClient, uint8_t aService, const uint8_t* aData, int aSize,
                     std::vector<uint8_t>* aOut);
    void forwardClose(Client* aClient, const uint8_t* aData, int aSize, std::vector<uint8_t>* aOut);

    SimOptions options_;
    TagStore* tags_;
    int listener_ = -1;
    int port_ = 0;
    std::vector<std::unique_ptr<Client>> clients_;
    SimCounts counts_;
    uint32_t next_session_ = 0x1000;
    uint32_t next_conn_id_;
};

#endif  // LOGIXSIM_SIM_SERVER_H_
