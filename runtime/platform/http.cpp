// HTTP requests through libcurl's easy interface: one handle per request, redirects followed,
// TLS checked against the system's certificate store (libcurl's default), the transfer polled
// for a stop request through the progress callback.
//
// A server that accepts and then says nothing must not hold a script for ever: the connection
// phase has libcurl's own limit, and the progress callback (called about once a second even
// when nothing moves) ends a connected transfer that saw no byte for the idle limit. The idle
// clock runs only while a connection stands: libcurl asks the socket-option callback for
// every new socket (connecting from then on) and the pre-request callback once a connection,
// new or reused, is ready. Nor may one that keeps talking without ever ending its headers (a
// header line each second never lets the idle clock run out): the headers of the answers to
// a request must end within the connect limit of the request, counted from when its last
// body byte went out, and their text must stay within a size (an interim answer, 1xx, is
// one more block of them, each line of it checked). Once they have ended, a body may come as
// slowly as the idle limit lets it.
//
// libcurl is opened on the first request, not linked: it brings libssl, libcrypto and a dozen
// other libraries whose relocations and initialisers cost every start-up about 13 million
// instructions (more than half of one), while most programs never make a request. The
// functions are typed from the library's own header, so a signature change fails to compile.
// CURL_DISABLE_TYPECHECK: the header's checking macro for curl_easy_setopt would otherwise
// swallow calls through the function pointer of the same name.
#define CURL_DISABLE_TYPECHECK 1
#include "runtime/platform/http.h"

#include <strings.h>

#include <cctype>
#include <chrono>
#include <string_view>

#include <curl/curl.h>

#include "runtime/platform/shared_library.h"

namespace kov::os::http {

namespace {

#define KOV_CURL_FUNCTIONS(X)                                                                 \
    X(curl_global_init) X(curl_easy_init) X(curl_easy_cleanup) X(curl_easy_setopt)            \
    X(curl_easy_perform) X(curl_easy_getinfo) X(curl_slist_append) X(curl_slist_free_all)

// The library's functions, or null when it cannot be opened, lacks one of them or does not
// start (asked once).
KOV_LAZY_LIBRARY_PREPARED("libcurl.so.4", KOV_CURL_FUNCTIONS, start_curl)
bool start_curl(Library& lib) { return lib.curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }

using Clock = std::chrono::steady_clock;

struct Transfer {
    Response* out;
    bool (*stop)();
    bool stopped = false;
    bool connected = false;       // a connection stands for the current request
    bool headers_ended = false;   // the last header block came to its empty line
    long header_bytes = 0;        // header text received for the current request
    curl_off_t sent = 0;          // bytes of the body sent at the last look
    Clock::time_point last_byte;  // when a byte last came or went, or the connection was made
    Clock::time_point requested;  // when the current request was made, or its body last moved
};

// The current request's headers are late: a connection stands and they have not ended
// within the limit.
bool headers_late(const Transfer& t, Clock::time_point now) {
    return t.connected && !t.headers_ended && now - t.requested >= std::chrono::milliseconds(limits.connect_ms);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->last_byte = Clock::now();
    t->out->body.append(data, size * count);
    return size * count;
}

// Every answer of a redirect chain sends its own header block, each opened by a status line:
// only the last block is kept. Answering with a count other than n stops the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    Clock::time_point now = Clock::now();
    t->last_byte = now;
    t->header_bytes += long(n);
    if (t->header_bytes > limits.header_bytes || headers_late(*t, now)) return 0;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        t->out->header_text.clear();
        t->headers_ended = false;
    }
    if (line == "\r\n" || line == "\n") t->headers_ended = true;
    t->out->header_text.append(data, n);
    return n;
}

int on_socket(void* user, curl_socket_t, curlsocktype) {
    static_cast<Transfer*>(user)->connected = false;
    return CURL_SOCKOPT_OK;
}

int on_connected(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    t->connected = true;
    t->last_byte = t->requested = Clock::now();
    // A new request (a redirect's, say): its answer's headers are still to come.
    t->headers_ended = false;
    t->header_bytes = 0;
    return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    auto* t = static_cast<Transfer*>(user);
    if (t->stop && t->stop()) {
        t->stopped = true;
        return 1;
    }
    Clock::time_point now = Clock::now();
    if (sent != t->sent) {
        t->sent = sent;
        t->last_byte = now;
        if (!t->headers_ended) t->requested = now;
    } else if (t->connected && now - t->last_byte >= std::chrono::milliseconds(limits.idle_ms)) {
        return 1;
    }
    return headers_late(*t, now) ? 1 : 0;
}

// The URL as it goes out. A url's text holds what its percent escapes stand for (a space for
// %20), and libcurl refuses a URL with a space or a control character in it, while a NUL would
// end the URL early; so those bytes, and only those, are percent-encoded again here. Bytes of
// 128 and up, and every other character, go as they are given.
std::string wire_url(const std::string& url) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(url.size());
    for (char ch : url) {
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// The scheme, host and port of a URL, lower case, the port given or the scheme's own: where
// an Authorization or Cookie header the caller named may go.
std::string origin_of(std::string_view url) {
    size_t sep = url.find("://");
    if (sep == std::string_view::npos) return {};
    std::string scheme(url.substr(0, sep));
    std::string_view rest = url.substr(sep + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    size_t at = rest.rfind('@');
    if (at != std::string_view::npos) rest = rest.substr(at + 1);
    std::string host(rest);
    if (host.find(':', host.rfind(']') == std::string::npos ? 0 : host.rfind(']')) == std::string::npos)
        host += scheme == "https" ? ":443" : ":80";
    std::string out = scheme + "://" + host;
    for (char& c : out) c = char(tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Limits limits;

Outcome request(const Request& req, Response& out) {
    out = Response{};
    const Library* lib = library();
    if (!lib) return Outcome::no_library;
    CURL* h = lib->curl_easy_init();
    if (!h) return Outcome::no_connect;
    Transfer t{&out, req.stop};
    // The header lines; credentials only for the origin of the first request (a redirect to
    // another host gets none of them, as libcurl's own following gives it).
    auto header_list = [&](bool credentials) {
        curl_slist* list = nullptr;
        bool has_accept = false, has_type = false;
        for (const auto& [name, value] : req.headers) {
            if (!credentials && (strcasecmp(name.c_str(), "Authorization") == 0 ||
                                 strcasecmp(name.c_str(), "Cookie") == 0))
                continue;
            // "Name;" is how libcurl sends a header whose value is empty.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            list = lib->curl_slist_append(list, line.c_str());
            if (strcasecmp(name.c_str(), "Accept") == 0) has_accept = true;
            if (strcasecmp(name.c_str(), "Content-Type") == 0) has_type = true;
        }
        // No header the caller did not ask for, beyond what HTTP itself needs (Host, the length).
        if (!has_accept) list = lib->curl_slist_append(list, "Accept:");
        if (!has_type) list = lib->curl_slist_append(list, "Content-Type:");
        return lib->curl_slist_append(list, "Expect:");
    };
    curl_slist* list = header_list(true);

    auto set = lib->curl_easy_setopt;
    std::string url = wire_url(req.url);
    // A verb of the caller's own (PUT, PATCH, DELETE...) follows its redirects here: libcurl
    // sends such a verb again on every redirect, without the body a 301 or 302 drops, and
    // even to a 303's See Other address, where a GET belongs. So a 303 turns it into a GET
    // without a body, and 301, 302, 307 and 308 send it again with its body. GET, HEAD and
    // POST keep libcurl's following (POST becomes GET on 301, 302 and 303).
    bool own_verb = req.verb != "GET" && req.verb != "HEAD" && req.verb != "POST";
    long max_redirects = 20;
    set(h, CURLOPT_URL, url.c_str());
    set(h, CURLOPT_NOSIGNAL, 1L);
    set(h, CURLOPT_FOLLOWLOCATION, own_verb ? 0L : 1L);
    set(h, CURLOPT_MAXREDIRS, max_redirects);
    // Only the web: neither the URL nor a redirect may reach a file or another protocol.
    set(h, CURLOPT_PROTOCOLS_STR, "http,https");
    set(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(h, CURLOPT_HTTPHEADER, list);
    set(h, CURLOPT_WRITEFUNCTION, on_body);
    set(h, CURLOPT_WRITEDATA, &t);
    set(h, CURLOPT_HEADERFUNCTION, on_header);
    set(h, CURLOPT_HEADERDATA, &t);
    set(h, CURLOPT_NOPROGRESS, 0L);
    set(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    set(h, CURLOPT_XFERINFODATA, &t);
    set(h, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_ms);
    set(h, CURLOPT_SOCKOPTFUNCTION, on_socket);
    set(h, CURLOPT_SOCKOPTDATA, &t);
    set(h, CURLOPT_PREREQFUNCTION, on_connected);
    set(h, CURLOPT_PREREQDATA, &t);
    if (req.verb == "GET") {
        set(h, CURLOPT_HTTPGET, 1L);
    } else if (req.verb == "HEAD") {
        set(h, CURLOPT_NOBODY, 1L);
    } else {
        if (req.verb == "POST" || req.has_body) {
            set(h, CURLOPT_POST, 1L);
            set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
            set(h, CURLOPT_POSTFIELDS, req.body.data());
        }
        // Kept for every verb after a redirect too, as the caller named it.
        if (req.verb != "POST") set(h, CURLOPT_CUSTOMREQUEST, req.verb.c_str());
    }
    CURLcode rc = lib->curl_easy_perform(h);
    std::string origin = origin_of(url);
    bool credentials = true;
    for (long hops = 0; own_verb && rc == CURLE_OK && !t.stopped;) {
        long status = 0;
        char* location = nullptr;
        lib->curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (!is_redirect(status)) break;
        lib->curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        if (!location) break;  // no Location: the redirect is the answer
        if (++hops > max_redirects) {
            rc = CURLE_TOO_MANY_REDIRECTS;
            break;
        }
        url = location;  // copied: the next request frees libcurl's text
        if (bool home = origin_of(url) == origin; home != credentials) {
            credentials = home;
            lib->curl_slist_free_all(list);
            list = header_list(credentials);
            set(h, CURLOPT_HTTPHEADER, list);
        }
        set(h, CURLOPT_URL, url.c_str());
        if (status == 303) {
            // A GET from here on, followed as any GET is.
            set(h, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
            set(h, CURLOPT_HTTPGET, 1L);
            set(h, CURLOPT_FOLLOWLOCATION, 1L);
            set(h, CURLOPT_MAXREDIRS, max_redirects - hops);
            own_verb = false;
        }
        out.body.clear();  // the redirect's own body
        rc = lib->curl_easy_perform(h);
    }
    if (rc == CURLE_OK) lib->curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
    lib->curl_easy_cleanup(h);
    lib->curl_slist_free_all(list);
    if (t.stopped) return Outcome::stopped;
    return rc == CURLE_OK && t.headers_ended ? Outcome::done : Outcome::no_connect;
}

}  // namespace kov::os::http
