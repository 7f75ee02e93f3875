/*
 * Performs one HTTP or HTTPS request on a libcurl handle and follows redirects in its own loop,
 * one transfer per hop. http_request sets the options that last for the whole call, then for each
 * hop sets the method, headers and remaining time and runs the transfer with a new Hop. The Hop
 * receives header lines and body chunks through the callbacks and leaves its outcome in
 * redirect_to, failure or resp, which the loop reads in that order before trusting libcurl's own
 * result code. Handle, method, headers and the list of requested addresses carry over from hop to
 * hop.
 */
#include "core/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>

#include "core/call_waits.hpp"
#include "core/curl_transfer.hpp"
#include "core/text.hpp"

namespace korvanta::core {

namespace {

// Put in front of the user's own exclusions by no_proxy_list, so that requests to this machine do
// not go through a proxy whatever the environment says.
constexpr std::string_view kLoopbackNoProxy = "127.0.0.1,localhost,::1";

// unique_ptr does not call its deleter on a null pointer, so a handle or list that could not be
// created needs no special case.
struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Optional white space of a header line: blanks before, blanks and line ends after.
std::string_view trim(std::string_view s) { return trim_right_of(trim_left_of(s, " \t"), " \t\r\n"); }

// Copies one part out of the parsed address. libcurl allocates the text it hands back, so it is
// freed with curl_free once copied. A part that is absent or cannot be read comes back empty.
std::string url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(u, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
    std::string out(value);
    curl_free(value);
    return out;
}

struct ParsedUrl {
    std::string url;  // normalised absolute form
    std::string scheme;
    std::string host;    // lower case
    std::string origin;  // scheme://host:port
};

// Parses `text`, relative to `base` when given. Only http and https pass.
std::optional<ParsedUrl> parse_http_url(std::string_view text, const std::string* base = nullptr) {
    Url u(curl_url());
    if (!u) return std::nullopt;
    // Setting the base first makes the second curl_url_set resolve a relative address against it,
    // as a Location header may hold just a path.
    if (base && curl_url_set(u.get(), CURLUPART_URL, base->c_str(), 0) != CURLUE_OK) return std::nullopt;
    std::string owned(text);
    if (curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return std::nullopt;
    ParsedUrl p;
    p.scheme = url_part(u.get(), CURLUPART_SCHEME);
    if (p.scheme != "http" && p.scheme != "https") return std::nullopt;
    p.host = ascii_lower(url_part(u.get(), CURLUPART_HOST));
    if (p.host.empty()) return std::nullopt;
    p.url = url_part(u.get(), CURLUPART_URL);
    // The default port is filled in, so an http address with port 80 written out and one without
    // it have the same origin. http_request compares these strings to decide whether credentials
    // may follow a redirect.
    p.origin = p.scheme + "://" + p.host + ":" + url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    return p;
}

// Setting CURLOPT_NOPROXY makes libcurl ignore the environment's own list, so that list has to be
// merged in here. The lower-case variable wins, and the upper-case one is read when the first is
// unset or empty.
std::string no_proxy_list() {
    std::string list(kLoopbackNoProxy);
    const char* env = std::getenv("no_proxy");
    if (env == nullptr || *env == '\0') env = std::getenv("NO_PROXY");
    if (env != nullptr && *env != '\0') {
        // libcurl takes the star as "no proxy for any host" when it stands alone; appended to the
        // loopback names it would lose that meaning.
        if (std::string_view(env) == "*") return "*";
        list += ',';
        list += env;
    }
    return list;
}

// State of one hop (one request/response on the wire). Raw chunks for
// `on_data` are not counted against the cap.
struct Hop final : CurlBodySink {
    // The request, the handle and the address list are borrowed from http_request and must outlive
    // the hop. The list grows only after the hop's transfer has ended.
    const HttpRequest& req;
    CURL* handle;
    const std::vector<std::string>& requested;
    std::string host;  // of this hop's address
    int redirects_followed;
    bool nobody;

    Hop(const HttpRequest& r, CURL* h, const std::vector<std::string>& urls, std::string hop_host, int followed,
        bool no_body)
        : CurlBodySink(h, r.on_data ? 0 : r.max_response_bytes),
          req(r),
          handle(h),
          requested(urls),
          host(std::move(hop_host)),
          redirects_followed(followed),
          nobody(no_body),
          lines(r.max_line_bytes) {}

    HttpResponse resp;
    bool headers_done = false;
    bool connected = false;
    std::optional<std::string> redirect_to;
    std::optional<HttpError> failure;
    CurlLineSplitter lines;

    // Records the failure and answers false, so a callback can stop the transfer with one return
    // statement. The status is 0 until the headers are complete, which keeps an interim 100 from
    // being reported as the answer's status.
    bool fail(HttpFault fault) {
        failure = http_error(host, fault, headers_done ? resp.status : 0, connected);
        return false;
    }

    std::string current_url() const {
        char* eff = nullptr;
        curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &eff);
        return eff ? std::string(eff) : requested.back();
    }

    bool header_line(std::string_view line) {
        // Trailers arrive through the same callback after the body and must not change a response
        // already handed to on_headers.
        if (headers_done) return true;  // trailers
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            // A status line opens a new header block: what an interim answer such as 100 or 103
            // left behind is dropped, so the response holds the final block only.
            resp.headers.clear();
            resp.content_length.reset();
            resp.status = 0;
            auto sp = line.find(' ');
            if (sp != std::string_view::npos) {
                // Takes the three characters after the first space: "HTTP/1.1 404 Not Found" gives
                // 404. When they are not digits the status stays 0.
                auto code = line.substr(sp + 1, 3);
                std::from_chars(code.data(), code.data() + code.size(), resp.status);
            }
            return true;
        }
        if (line.empty()) {
            // The blank line ends the interim block only; the final status line is still to come,
            // so headers_done must stay false.
            if (resp.status >= 100 && resp.status < 200) return true;  // interim answer
            return end_of_headers();
        }
        // A line that begins with a blank continues the header before it and is joined to that
        // value with one space.
        if ((line.front() == ' ' || line.front() == '\t') && !resp.headers.empty()) {
            resp.headers.back().second += ' ';
            resp.headers.back().second += trim(line);
            return true;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return true;
        std::string name = ascii_lower(trim(line.substr(0, colon)));
        std::string value(trim(line.substr(colon + 1)));
        if (name == "content-length") {
            std::uint64_t n = 0;
            // The whole value must be a number that fits in 64 bits. "12, 12" or an overflowing
            // figure leaves content_length unset, though the text is still kept among the headers.
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (ec == std::errc() && end == value.data() + value.size() && !value.empty()) resp.content_length = n;
        }
        resp.headers.emplace_back(std::move(name), std::move(value));
        return true;
    }

    // Runs once per hop, at the blank line that ends the final header block. The redirect is
    // settled first, so on_headers is not called for a hop that is about to be followed, nor is
    // its size judged.
    bool end_of_headers() {
        headers_done = true;
        resp.effective_url = current_url();
        // With max_redirects 2, hops 0 and 1 may redirect and the third answer is returned as it
        // is, even if it is a 3xx. The same happens when Location is missing, unusable or refused
        // by allow_redirect: the 3xx becomes the caller's response.
        if (req.follow_redirects && resp.status >= 300 && resp.status < 400 && resp.status != 304 &&
            redirects_followed < req.max_redirects) {
            if (auto location = resp.header("location")) {
                auto next = parse_http_url(*location, &resp.effective_url);
                if (next && (!req.allow_redirect || req.allow_redirect(next->url, requested))) {
                    redirect_to = next->url;
                    return false;  // end this hop without reading its body
                }
            }
        }
        // Refuses an oversized body before reading it, when its length is announced. HEAD is left
        // out because its Content-Length describes a body that is not sent, and a
        // max_response_bytes of 0 means no limit.
        if (!nobody && !req.on_data && req.max_response_bytes != 0 && resp.content_length &&
            *resp.content_length > req.max_response_bytes)
            return fail(HttpFault::too_large);
        if (req.on_headers && !req.on_headers(resp)) return fail(HttpFault::stopped);
        return true;
    }

    bool deliver_line(std::string_view line) {
        // One carriage return is removed, so lines ended by CRLF and by LF reach on_line alike.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!req.on_line(line)) return fail(HttpFault::stopped);
        return true;
    }

    bool feed_lines(std::string_view chunk) {
        const auto fed = lines.feed(chunk, [this](std::string_view line) { return deliver_line(line); });
        if (fed == CurlLineSplitter::Feed::too_long) return fail(HttpFault::too_large);
        // Any other outcome than "more" ends the transfer; when on_line asked to stop,
        // deliver_line has already recorded the failure.
        return fed == CurlLineSplitter::Feed::more;
    }

    // The status comes from the header lines.
    bool accept_status(long) override { return true; }

    bool over_cap() override { return fail(HttpFault::too_large); }

    bool failed() override { return fail(HttpFault::other); }

    bool accept(std::string_view chunk) override {
        // on_data takes precedence: the chunk goes to it alone, and neither keep_body nor on_line
        // has any effect. Without on_data, the body can be both kept and split into lines.
        if (req.on_data) {
            if (!req.on_data(chunk)) return fail(HttpFault::stopped);
            return true;
        }
        if (req.keep_body) resp.body.append(chunk);
        if (req.on_line) return feed_lines(chunk);
        return true;
    }

    // Flushes the line splitter at the end of the stream. http_request calls it only after a
    // transfer that succeeded, so a connection cut midway does not pass its unfinished last line
    // off as a whole one.
    bool finish_lines() {
        if (req.on_data || !req.on_line) return true;
        return lines.finish([this](std::string_view line) { return deliver_line(line); });
    }
};

// Callbacks: libcurl is C, so nothing may be thrown through it.
template <typename F>
bool guarded(Hop& hop, F&& f) {
    try {
        return f();
    } catch (...) {
        // An exception from one of the caller's callbacks ends here and is reported as
        // HttpFault::other; its own message is not kept.
        return hop.fail(HttpFault::other);
    }
}

size_t header_cb(char* data, size_t size, size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    size_t len = size * count;
    // Any count other than the length received makes libcurl abort the transfer. That is how a
    // failure, and also a followed redirect, ends the hop.
    return guarded(hop, [&] { return hop.header_line({data, len}); }) ? len : 0;
}

int progress_cb(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& hop = *static_cast<Hop*>(user);
    if (!hop.req.is_cancelled) return 0;
    // libcurl also calls this while no data is moving, so a request that waits on a silent server
    // can still be cancelled. A nonzero answer aborts the transfer.
    bool keep = guarded(hop, [&] {
        if (hop.req.is_cancelled()) return hop.fail(HttpFault::stopped);
        return true;
    });
    return keep ? 0 : 1;
}

int prereq_cb(void* user, char*, char*, int, int) {
    // libcurl calls this once the connection is up, TLS included, and before the request is sent.
    // An error with connected false therefore means that this hop's request never left.
    static_cast<Hop*>(user)->connected = true;
    return CURL_PREREQFUNC_OK;
}

// A POST without a body gets no Content-Type of libcurl's own.
Slist build_headers(const std::vector<std::pair<std::string, std::string>>& headers, bool bodyless_post) {
    curl_slist* list = nullptr;
    bool has_expect = false;
    bool has_type = false;
    auto add = [&](const std::string& line) {
        // curl_slist_append returns null on failure and leaves the list as it was, so the pointer
        // is replaced only on success and the earlier entries are not leaked.
        if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
    };
    for (const auto& [name, value] : headers) {
        if (ascii_lower(name) == "expect") has_expect = true;
        if (ascii_lower(name) == "content-type") has_type = true;
        // libcurl reads "Name:" with nothing after it as an order to remove that header; "Name;"
        // is its way to send one with an empty value.
        add(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!has_expect) add("Expect:");  // no 100-continue round trip
    if (bodyless_post && !has_type) add("Content-Type:");
    return Slist(list);
}

// The headers that http_request drops when a redirect leaves the first origin. A new header that
// carries a secret has to be added here, or it will follow the redirect.
bool is_credential_header(std::string_view name) {
    std::string n = ascii_lower(name);
    return n == "authorization" || n == "cookie" || n == "proxy-authorization";
}

// What holds for every hop beside the shared transfer options.
void set_common_options(CURL* h, const HttpRequest& req, const std::string& no_proxy) {
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Without this, the blank line after a proxy's CONNECT answer would set headers_done, and the
    // real server's headers would then be skipped as trailers.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, req.decompress ? "" : "identity");
    if (!req.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, req.user_agent.c_str());
    if (req.idle_timeout.count() > 0) {
        // Rounded up to whole seconds, the unit libcurl takes: 1500 ms gives 2, and 1 ms gives 1
        // rather than 0, which would turn the check off. The transfer is given up when it stays
        // below one byte per second for that long.
        long seconds = static_cast<long>((req.idle_timeout.count() + 999) / 1000);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds);
    }
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress_cb);
    // The progress callback is silent by default, and is switched on only when there is a
    // cancellation to poll.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, req.is_cancelled ? 0L : 1L);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, prereq_cb);
    if (!req.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, req.ca_file.c_str());
}

// A null token clears what an earlier hop set, since the handle keeps its options between
// transfers.
void set_bearer(CURL* h, const std::string* token) {
    curl_easy_setopt(h, CURLOPT_XOAUTH2_BEARER, token ? token->c_str() : static_cast<const char*>(nullptr));
    curl_easy_setopt(h, CURLOPT_HTTPAUTH,
                     token ? static_cast<long>(CURLAUTH_BEARER) : static_cast<long>(CURLAUTH_NONE));
}

// Method and body of one hop.
void set_method(CURL* h, const std::string& method, const std::string* body) {
    // Undoes the previous hop's method first, because the handle is reused: without it, a POST
    // turned into a GET by a redirect would still go out as a POST.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        return;
    }
    if (method == "GET" && (body == nullptr || body->empty())) return;
    // POSTFIELDS makes the request a POST, and the custom name below then replaces the verb for
    // PUT and others. A POST with an empty body still takes this path, so it is sent as a POST of
    // length 0.
    if (body != nullptr && (!body->empty() || method == "POST")) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        // libcurl keeps this pointer without copying, so the body must stay unchanged until the
        // transfer ends. The size given above lets it contain zero bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    }
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
}

}  // namespace

// Compares exactly. header_line stores names in lower case, so `name` must be lower case too; the
// first of several equal headers is returned.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (n == name) return std::string_view(v);
    return std::nullopt;
}

HttpErrorKind http_error_kind(HttpFault fault) {
    switch (fault) {
        case HttpFault::name_not_found:
        case HttpFault::refused: return HttpErrorKind::connect;
        case HttpFault::timed_out: return HttpErrorKind::timeout;
        case HttpFault::tls: return HttpErrorKind::tls;
        case HttpFault::too_large: return HttpErrorKind::too_large;
        case HttpFault::stopped: return HttpErrorKind::aborted;
        case HttpFault::invalid_address: return HttpErrorKind::invalid_url;
        case HttpFault::interrupted:
        case HttpFault::other: break;
    }
    return HttpErrorKind::other;
}

HttpError http_error(std::string_view host, HttpFault fault, long status, bool connected) {
    return HttpError{http_error_kind(fault), http_fault_text(host, fault), status, connected, fault};
}

// Depends on the kind alone: an unknown name and a refused connection are both
// HttpErrorKind::connect and read the same here, while the error's own text is made from the finer
// fault.
std::string describe(const HttpError& error) {
    switch (error.kind) {
        case HttpErrorKind::invalid_url: return "adresse invalide";
        case HttpErrorKind::connect: return "connexion impossible";
        case HttpErrorKind::timeout: return "délai dépassé";
        case HttpErrorKind::too_large: return "réponse trop volumineuse";
        case HttpErrorKind::aborted: return "transfert interrompu";
        case HttpErrorKind::tls: return "échec de la connexion sécurisée";
        case HttpErrorKind::other: break;
    }
    return "erreur de transfert HTTP";
}

std::expected<HttpResponse, HttpError> http_request(const HttpRequest& req) {
    note_wait();
    using Clock = std::chrono::steady_clock;
    const HttpError unavailable{HttpErrorKind::other, std::string(kHttpClientUnavailable)};
    // Comes before every other libcurl call of the request, the address parser's included.
    if (curl_library_init() != CURLE_OK) return std::unexpected(unavailable);
    auto first = parse_http_url(req.url);
    if (!first) return std::unexpected(http_error({}, HttpFault::invalid_address));
    Easy easy(curl_easy_init());
    if (!easy) return std::unexpected(unavailable);
    CURL* h = easy.get();

    const std::string no_proxy = no_proxy_list();
    set_common_options(h, req, no_proxy);
    std::string range;
    if (req.range_from) {
        range = std::to_string(*req.range_from) + "-";
        curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
    }
    curl_slist* resolve_list = nullptr;
    for (const std::string& entry : req.resolve)
        if (curl_slist* next = curl_slist_append(resolve_list, entry.c_str())) resolve_list = next;
    Slist resolve(resolve_list);
    if (resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
    if (!req.bearer_token.empty()) set_bearer(h, &req.bearer_token);

    // One deadline for the whole chain: each hop gets what the earlier ones left, so redirects
    // cannot stretch the total.
    const auto deadline = Clock::now() + req.total_timeout;
    std::vector<std::string> requested{first->url};
    std::string method = req.method.empty() ? "GET" : req.method;
    bool send_body = true;
    bool credentials_kept = true;
    Slist headers = build_headers(req.headers, method == "POST" && req.body.empty());
    // Fixed for all hops, because the redirect rules below never turn a HEAD into another method,
    // nor another method into a HEAD.
    const bool nobody = method == "HEAD";

    for (int followed = 0;; ++followed) {
        const std::string& url = requested.back();
        const auto parsed = parse_http_url(url);
        const std::string host = parsed ? parsed->host : first->host;
        set_method(h, method, send_body ? &req.body : nullptr);
        // The handle holds the list's address, not a copy. It is set again on each hop because a
        // redirect may have replaced, and so freed, the former list.
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        std::chrono::milliseconds left{0};
        if (req.total_timeout.count() > 0) {
            // Rounded up: a limit that a caller cut to its own deadline
            // must not fire a part of a millisecond before it.
            left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            // A `left` of 0 stands for "no limit" when no total is set, so time that has run out
            // must end here and not be passed on.
            if (left.count() <= 0) return std::unexpected(http_error(host, HttpFault::timed_out, 0, true));
        }

        // Made anew for each hop, so no header, failure or half line carries over. The handle's
        // callback pointers are aimed at it again below, before the transfer starts.
        Hop hop(req, h, requested, host, followed, nobody);
        set_curl_transfer_options(h, {.url = url.c_str(),
                                      .connect_timeout = std::max(req.connect_timeout, std::chrono::milliseconds{0}),
                                      .total_timeout = left,
                                      .body = &hop,
                                      .no_proxy = !req.use_proxy});
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &hop);
        curl_easy_setopt(h, CURLOPT_PREREQDATA, &hop);
        CURLcode rc = curl_easy_perform(h);

        // Looked at before the result code: the hop was cut short on purpose in the header
        // callback, so libcurl reports a write error for it.
        if (hop.redirect_to) {
            long status = hop.resp.status;
            // A 303 turns everything but HEAD into a GET without a body; 301 and 302 do so for
            // POST only. A PUT answered with 302 is sent again as a PUT with its body, and 307 and
            // 308 change nothing.
            if (status == 303 && method != "HEAD") {
                method = "GET";
                send_body = false;
            } else if ((status == 301 || status == 302) && method == "POST") {
                method = "GET";
                send_body = false;
            }
            auto next = parse_http_url(*hop.redirect_to);
            // Compared with the first origin, so going from https to http on the same host counts
            // as leaving. Credentials are dropped once and for good: a later redirect back to the
            // first origin does not restore them.
            if (credentials_kept && next && next->origin != first->origin) {
                std::vector<std::pair<std::string, std::string>> kept;
                for (const auto& hd : req.headers)
                    if (!is_credential_header(hd.first)) kept.push_back(hd);
                headers = build_headers(kept, method == "POST" && (!send_body || req.body.empty()));
                if (!req.bearer_token.empty()) set_bearer(h, nullptr);
                credentials_kept = false;
            }
            requested.push_back(*hop.redirect_to);
            continue;
        }
        // The hop's own failure says more than the result code, which would only tell that a
        // callback stopped the transfer.
        if (hop.failure) return std::unexpected(std::move(*hop.failure));
        if (rc != CURLE_OK)
            return std::unexpected(
                http_error(host, curl_http_fault(rc), hop.headers_done ? hop.resp.status : 0, hop.connected));
        // A false answer must come with `failure` set, since it is dereferenced at once;
        // deliver_line and guarded both set it before answering false.
        if (!guarded(hop, [&] { return hop.finish_lines(); })) return std::unexpected(std::move(*hop.failure));
        if (!hop.headers_done) {  // no blank line seen (HTTP/0.9 style): take curl's view
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &hop.resp.status);
            hop.resp.effective_url = hop.current_url();
        }
        return std::move(hop.resp);
    }
}

std::expected<HttpResponse, HttpError> http_get(std::string url, std::chrono::milliseconds connect_timeout,
                                                std::chrono::milliseconds total_timeout) {
    HttpRequest req;
    req.url = std::move(url);
    req.connect_timeout = connect_timeout;
    req.total_timeout = total_timeout;
    return http_request(req);
}

std::expected<HttpResponse, HttpError> http_post_json(std::string url, std::string body,
                                                      std::chrono::milliseconds connect_timeout,
                                                      std::chrono::milliseconds total_timeout) {
    HttpRequest req;
    req.method = "POST";
    req.url = std::move(url);
    req.body = std::move(body);
    // Content-Type is given explicitly, since libcurl would otherwise label the body as a form.
    // The body is sent as received, without a check that it is JSON.
    req.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    req.connect_timeout = connect_timeout;
    req.total_timeout = total_timeout;
    return http_request(req);
}

std::string http_status_text(long status) {
    static constexpr std::pair<long, std::string_view> kPhrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    // A plain scan, so the table's order does not matter. 404 gives "404 Not Found"; a code
    // outside the table, such as 299 or the 0 of a missing status, keeps its number before the
    // fallback text.
    for (const auto& [code, phrase] : kPhrases) {
        if (code == status) return std::to_string(status) + " " + std::string(phrase);
    }
    return std::to_string(status) + " <unknown status code>";
}

}  // namespace korvanta::core
