/*
 * Serves the status page through cpp-httplib, whose worker threads run the handlers. A request
 * first passes a gate that counts it and checks its method, credentials and path, and only then
 * reaches a route: a fixed asset, or a text that StatusModel builds at that moment. An error
 * handler gives a body to answers that have none. The constructor installs all of this; the owner
 * then calls Bind(), then Run(), and ends it with Stop() from another thread.
 */
#include "http_server.h"

#include <string.h>

#include <set>

#include <httplib.h>

#include "page_assets.h"
#include "snapshot.h"

namespace {

const char* const kRealm = "Basic realm=\"Kestrel gateway\", charset=\"UTF-8\"";

/// Equal texts, in a time that depends on their lengths only.
bool sameSecret(const std::string& a, const std::string& b)
{
    // The lengths go into the result first: "ab" and "ab" followed by a zero byte differ in no
    // compared byte, since a missing character counts as 0. Bits set in diff are never cleared, so
    // the loop needs no early exit.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const std::string& longer = a.size() >= b.size() ? a : b;
    for (size_t i = 0; i < longer.size(); ++i) {
        unsigned char x = i < a.size() ? (unsigned char)a[i] : 0;
        unsigned char y = i < b.size() ? (unsigned char)b[i] : 0;
        diff |= (unsigned char)(x ^ y);
    }
    return diff == 0;
}

/// True when the decoded path names a place outside the page's root.
bool climbsOut(const std::string& aPath)
{
    if (aPath.empty() || aPath[0] != '/' || aPath.find('\\') != std::string::npos ||
        aPath.find('\0') != std::string::npos)
        return true;
    size_t from = 0;
    // The walk includes an empty last segment, where from equals the size. "/a/../b" gives "",
    // "a", ".." and is refused; "/..a" passes, because only a whole segment counts.
    while (from <= aPath.size()) {
        size_t slash = aPath.find('/', from);
        std::string segment = aPath.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        if (segment == "..")
            return true;
        if (slash == std::string::npos)
            break;
        from = slash + 1;
    }
    return false;
}

void plain(httplib::Response& aRes, int aStatus, const char* aText)
{
    aRes.status = aStatus;
    aRes.set_content(std::string(aText) + "\n", "text/plain; charset=utf-8");
}

}  // namespace

// Works in groups of four characters, each worth 6 bits, and writes *aOut only after the last
// group, so a refused text leaves it untouched. Empty text decodes to empty; line breaks and
// spaces are refused.
bool DecodeBase64(const std::string& aText, std::string* aOut)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    if (aText.size() % 4 != 0)
        return false;
    std::string out;
    for (size_t i = 0; i < aText.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = aText[i + k];
            // Padding is accepted only as the third or fourth character of the last group, and
            // nothing but padding may follow it, so "TQ=x" fails.
            if (c == '=' && i + 4 == aText.size() && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0)
                return false;
            v[k] = value(c);
            if (v[k] < 0)
                return false;
        }
        // "TWE=" gives 19, 22, 4 and 0, so n is 0x4d6100; with one pad character two bytes come
        // out, 0x4d and 0x61, the text "Ma".
        uint32_t n = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        out += char(n >> 16);
        if (pad < 2)
            out += char((n >> 8) & 0xff);
        if (pad < 1)
            out += char(n & 0xff);
    }
    *aOut = out;
    return true;
}

struct StatusHttp::Impl {
    // Held by reference: the model must outlive the server, whose handlers use it. The handlers
    // also capture this, so an Impl must stay at its address.
    StatusModel& model;
    HttpConfig config;
    httplib::Server server;

    Impl(StatusModel& aModel, const HttpConfig& aConfig) : model(aModel), config(aConfig) {}

    bool authorised(const httplib::Request& aReq) const
    {
        if (config.user.empty())
            return true;
        const std::string header = aReq.get_header_value("Authorization");
        const char* const kScheme = "Basic ";
        if (header.compare(0, strlen(kScheme), kScheme) != 0)
            return false;
        std::string decoded;
        if (!DecodeBase64(header.substr(strlen(kScheme)), &decoded))
            return false;
        return sameSecret(decoded, config.user + ":" + config.password);
    }

    void setUp()
    {
        // A browser that refreshes the page every 2 s keeps its connection,
        // and with it one of these threads; a few pages and a Prometheus fit.
        server.new_task_queue = [] { return new httplib::ThreadPool(8); };
        // Headers and body go out in two writes: without this the second
        // waits for the client's delayed acknowledgement (40 ms).
        server.set_tcp_nodelay(true);
        // A worker stays with its connection, so these limits return it to the pool when a client
        // stalls or goes quiet: 5 s for each wait, and 100 requests per connection.
        server.set_read_timeout(5, 0);
        server.set_write_timeout(5, 0);
        server.set_keep_alive_timeout(5);
        server.set_keep_alive_max_count(100);
        server.set_payload_max_length(8192);
        // The content policy fits a page whose script, style and data come from this server;
        // inline script or a foreign source would be blocked until the policy names it.
        server.set_default_headers({
            {"X-Content-Type-Options", "nosniff"},
            {"Cache-Control", "no-store"},
            {"Referrer-Policy", "no-referrer"},
            {"X-Frame-Options", "DENY"},
            {"Content-Security-Policy",
             "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
             "img-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
        });

        // The order matters: a request is counted even when it is refused below, and a wrong
        // method is refused before credentials are asked for. Handled ends the request here,
        // Unhandled passes it on to the routes.
        server.set_pre_routing_handler([this](const httplib::Request& aReq, httplib::Response& aRes) {
            model.CountRequest();
            if (aReq.method != "GET" && aReq.method != "HEAD") {
                aRes.set_header("Allow", "GET, HEAD");
                plain(aRes, 405, "Method not allowed: this page is read-only.");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (!authorised(aReq)) {
                aRes.set_header("WWW-Authenticate", kRealm);
                plain(aRes, 401, "Authentication required.");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (climbsOut(aReq.path)) {
                plain(aRes, 400, "Bad path.");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });

        server.Get("/", [](const httplib::Request&, httplib::Response& aRes) {
            aRes.set_content(assets::kPageHtml, "text/html; charset=utf-8");
        });
        server.Get("/app.js", [](const httplib::Request&, httplib::Response& aRes) {
            aRes.set_content(assets::kAppJs, "text/javascript; charset=utf-8");
        });
        server.Get("/app.css", [](const httplib::Request&, httplib::Response& aRes) {
            aRes.set_content(assets::kAppCss, "text/css; charset=utf-8");
        });
        server.Get("/api/status", [this](const httplib::Request&, httplib::Response& aRes) {
            aRes.set_content(model.Json(snapshot::NowMs()), "application/json");
        });
        server.Get("/metrics", [this](const httplib::Request&, httplib::Response& aRes) {
            aRes.set_content(model.Metrics(snapshot::NowMs()), "text/plain; version=0.0.4; charset=utf-8");
        });

        // The library's own refusals: a request line over its limit (414)
        // or a header line over it (the request line was read, the headers
        // were not: 400) are answered 431, a method it does not know 405;
        // other errors keep their status.
        // Responses of the handlers above already have a body.
        server.set_error_handler(httplib::Server::HandlerWithResponse(
            [](const httplib::Request& aReq, httplib::Response& aRes) {
            if (!aRes.body.empty())
                return httplib::Server::HandlerResponse::Unhandled;
            static const std::set<std::string> kMethods = {"GET", "HEAD", "POST", "PUT", "DELETE",
                                                           "CONNECT", "OPTIONS", "TRACE", "PATCH"};
            // A known version shows that the request line was read, so the method can tell two
            // kinds of 400 apart: "BREW / HTTP/1.1" becomes 405, a GET with an oversized header
            // 431. Other 400s keep their status.
            const bool http1 = aReq.version == "HTTP/1.1" || aReq.version == "HTTP/1.0";
            if (aRes.status == 400 && !aReq.method.empty() && http1 && !kMethods.count(aReq.method)) {
                aRes.set_header("Allow", "GET, HEAD");
                plain(aRes, 405, "Method not allowed: this page is read-only.");
            }
            else if (aRes.status == 414 || (aRes.status == 400 && http1 && kMethods.count(aReq.method))) {
                aRes.status = 431;
                plain(aRes, 431, "Request line or header too large.");
            }
            else if (aRes.status == 404) {
                plain(aRes, 404, "Not found.");
            }
            else {
                aRes.set_content(std::to_string(aRes.status) + "\n", "text/plain; charset=utf-8");
            }
            return httplib::Server::HandlerResponse::Handled;
        }));
    }
};

StatusHttp::StatusHttp(StatusModel& aModel, const HttpConfig& aConfig)
    : m_impl(std::make_unique<Impl>(aModel, aConfig))
{
    m_impl->setUp();
}

// Defined here because unique_ptr can delete an Impl only where the type is complete.
StatusHttp::~StatusHttp() = default;

// Separate from Run() so that a port in use is found before the caller starts its threads.
bool StatusHttp::Bind(std::string* aError)
{
    if (!m_impl->server.bind_to_port(m_impl->config.address, m_impl->config.port)) {
        if (aError)
            *aError = "cannot listen on " + m_impl->config.address + ":" + std::to_string(m_impl->config.port) +
                      ": " + strerror(errno);
        return false;
    }
    return true;
}

bool StatusHttp::Run()
{
    return m_impl->server.listen_after_bind();
}

void StatusHttp::Stop()
{
    m_impl->server.stop();
}
