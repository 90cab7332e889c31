// One HTTP request, made synchronously through libcurl. The runtime hands over the verb, URL,
// header lines and body as bytes and gets back the status, the raw header text of the final
// answer (after redirects) and the body bytes; it never sees a libcurl type.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kov::os::http {

struct Request {
    std::string verb;                                        // "GET", "HEAD", "POST", "PUT"...
    std::string url;                                         // UTF-8, any bytes
    std::vector<std::pair<std::string, std::string>> headers;
    bool has_body = false;
    std::string body;
    // Polled while the transfer runs; true stops it (the request then fails).
    bool (*stop)() = nullptr;
};

struct Response {
    long status = 0;
    std::string header_text;   // the final answer's header lines, CR LF ended, status line first
    std::string body;
};

enum class Outcome { done, no_connect, stopped, no_library };

// What a transfer may take before it fails as no_connect. connect_ms bounds its connection
// (the name looked up, the socket connected, TLS agreed) and then, for each request of it
// (a redirect makes another), the time from the request, its body sent, to the end of the
// answer's headers; idle_ms, once connected, the wait for a byte either way; header_bytes the
// header text of the answers to one request. The body has no limit but the idle one. One
// place for all, so that a test can shorten them.
struct Limits {
    long connect_ms = 60000;
    long idle_ms = 30000;
    long header_bytes = 256 * 1024;
};
extern Limits limits;

// An answer whose header block never ended (the connection closed first, or a limit above
// passed) fails as no_connect.
Outcome request(const Request& req, Response& out);

}  // namespace kov::os::http
