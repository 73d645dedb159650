#ifndef STATUSPAGE_HTTP_SERVER_H_
#define STATUSPAGE_HTTP_SERVER_H_

/// The status page's HTTP side, through cpp-httplib: the page and its
/// script and style, /api/status (JSON) and /metrics (Prometheus text).
/// Read-only: a method other than GET and HEAD gets 405, an unknown path
/// 404, a path that climbs out of the root ("..") 400, and a request line
/// or header line over 8 KB 431. With a user and password set, every
/// request must carry them (HTTP basic authentication), else 401.

#include <memory>
#include <string>

#include "status_model.h"

struct HttpConfig {
    std::string address;
    int port = 8080;
    std::string user;
    std::string password;  ///< secret
};

class StatusHttp {
public:
    StatusHttp(StatusModel& aModel, const HttpConfig& aConfig);
    ~StatusHttp();

    /// Binds the listener; false with the reason in *aError.
    bool Bind(std::string* aError);
    /// Serves until Stop(); false when serving failed.
    bool Run();
    /// Ends Run(), from any thread.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

/// aText decoded from base64; false when it is not base64.
bool DecodeBase64(const std::string& aText, std::string* aOut);

#endif  // STATUSPAGE_HTTP_SERVER_H_
