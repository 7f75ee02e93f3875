/*
 * Checks and bounds the HTTP requests of a loopback server and builds or takes apart its raw
 * responses. A request is read head first, then body, each step returning an error code that
 * read_refusal_status turns into a status line. Host, origin and bearer checks are separate calls
 * left to the caller. On the way out, json_response serializes a value and hands it to
 * write_hardened_response, while response_from_raw_http splits such a text into the fields of an
 * HttpAnswer.
 */
#include "shell/loopback_mcp.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace korvanta::shell {

namespace {

// Comparing against the room left avoids the wrap: a huge declared length sticks at the maximum
// instead of turning into a small sum that passes the limit.
std::size_t saturating_add(std::size_t a, std::uint64_t b) {
    constexpr auto kMax = std::numeric_limits<std::size_t>::max();
    return b > kMax - a ? kMax : a + static_cast<std::size_t>(b);
}

// The character after the name must be a colon, so "localhost:8080" passes while
// "localhost.example" and "localhost:" do not.
bool loopback_with_port(std::string_view value, std::string_view ip, std::string_view name) {
    if (value == ip || value == name) return true;
    for (std::string_view base : {ip, name}) {
        if (value.size() > base.size() && value.starts_with(base) && value[base.size()] == ':') {
            return is_port_text(value.substr(base.size() + 1));
        }
    }
    return false;
}

// A header line's value as the transport would take it: OWS trimmed.
std::string_view trim_ows(std::string_view text) { return core::trim_right_of(core::trim_left_of(text, " \t"), " \t"); }

}  // namespace

// One leading plus sign and leading zeros are accepted, and so is 0. The range is tested after
// each digit, so a long run of digits stops before value can overflow: "65536" fails on its last
// digit.
bool is_port_text(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    std::uint32_t value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return false;
    }
    return true;
}

// Case and surrounding white space are ignored here, unlike for origins.
bool is_loopback_host(std::string_view value) {
    const std::string host = core::ascii_lower(core::trim_unicode_white_space(value));
    return loopback_with_port(host, "127.0.0.1", "localhost");
}

bool is_loopback_origin(std::string_view value) {
    return loopback_with_port(value, "http://127.0.0.1", "http://localhost");
}

// read_http_head stores names in lower case, so name must be given that way to be found.
std::optional<std::string> header_value(const LoopbackHttpRequest& request, const std::string& name) {
    const auto found = request.headers.find(name);
    if (found == request.headers.end()) return std::nullopt;
    return found->second;
}

HttpStatus read_refusal_status(std::string_view error_code) {
    if (error_code == kRequestTooLarge) return {413, "Payload Too Large"};
    return {400, "Bad Request"};
}

// The scheme must be written exactly so, with one space. The token goes through
// equal_constant_time because a plain comparison would stop at the first difference and let timing
// tell how much matched.
bool has_bearer_token(const LoopbackHttpRequest& request, std::string_view token) {
    const auto found = request.headers.find("authorization");
    if (found == request.headers.end()) return false;
    const std::string& value = found->second;
    constexpr std::string_view kScheme = "Bearer ";
    return value.starts_with(kScheme) &&
           core::equal_constant_time(std::string_view(value).substr(kScheme.size()), token);
}

std::expected<LoopbackHttpRequest, std::string> read_http_head(const PendingHttpRequest& pending, std::size_t limit) {
    LoopbackHttpRequest request;
    for (const auto& [name, value] : pending.headers) request.headers[core::ascii_lower(name)] = value;
    // The size check below rests on the declared length, which a transfer-encoded body does not
    // give.
    if (request.headers.contains("transfer-encoding")) {
        return std::unexpected(std::string(kTransferEncodingNotSupported));
    }
    // The estimate is made before the body is read. "POST" to "/mcp" with one header "host:
    // localhost" and a declared length of 100 counts 4 + 4 + (4 + 9 + 4) + 100 = 125. Repeated
    // headers each count, though the request keeps only the last value.
    std::size_t estimate = saturating_add(pending.method.size(), pending.target.size());
    for (const auto& [name, value] : pending.headers) {
        estimate = saturating_add(estimate, name.size());
        estimate = saturating_add(estimate, value.size());
        estimate = saturating_add(estimate, 4);
    }
    estimate = saturating_add(estimate, pending.declared_length);
    if (estimate > limit) return std::unexpected(std::string(kRequestTooLarge));
    request.method = pending.method;
    request.target = pending.target;
    return request;
}

std::expected<void, std::string> read_http_body(const PendingHttpRequest& pending, std::size_t limit,
                                                LoopbackHttpRequest& request) {
    request.body.clear();
    // The reservation is capped by limit, so a large declared length cannot by itself claim
    // memory.
    request.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(pending.declared_length, limit)));
    // Asking for one byte beyond the limit tells a body that just fits from one that is too long:
    // with a limit of 100, a size of 101 is refused below. Without a reader the body stays empty
    // and the call succeeds.
    if (pending.read_body && !pending.read_body(request.body, saturating_add(limit, 1))) {
        return std::unexpected(std::string(kRequestBodyUnreadable));
    }
    if (request.body.size() > limit) return std::unexpected(std::string(kRequestTooLarge));
    return {};
}

std::expected<LoopbackHttpRequest, std::string> read_http_request(const PendingHttpRequest& pending,
                                                                  std::size_t limit) {
    // The head goes first, so a request whose declared length is too large is refused before its
    // body is read.
    LoopbackHttpRequest request = KVH_TRY(read_http_head(pending, limit));
    KVH_TRY(read_http_body(pending, limit, request));
    return request;
}

std::string json_response(std::uint16_t status, std::string_view reason, const nlohmann::json& value,
                          const LoopbackResponsePolicy& policy) {
    std::string body;
    if (status != 204) {
        body.reserve(128);
        try {
            // The strict handler throws on invalid UTF-8; the catch then sends a fixed body, so
            // the client still gets valid JSON.
            body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        } catch (const nlohmann::json::exception&) {
            body = R"({"error":"serialization"})";
        }
    }
    return write_hardened_response(status, reason, body, policy);
}

std::string write_hardened_response(std::uint16_t status, std::string_view reason, std::string_view body,
                                    const LoopbackResponsePolicy& policy) {
    std::string out;
    out.reserve(768 + body.size());
    const auto line = [&out](std::string_view a, std::string_view b = {}) {
        out.append(a);
        out.append(b);
        out.append("\r\n");
    };
    line("HTTP/1.1 " + std::to_string(status) + " ", reason);
    line("Content-Type: application/json; charset=utf-8");
    // Counted in bytes, as the header requires, not in characters.
    line("Content-Length: ", std::to_string(body.size()));
    line("Connection: close");
    line("Cache-Control: no-store, max-age=0");
    line("Pragma: no-cache");
    line("X-Content-Type-Options: nosniff");
    line("Content-Security-Policy: default-src 'none'; frame-ancestors 'none'");
    line("Referrer-Policy: no-referrer");
    line("Access-Control-Allow-Methods: ", policy.allow_methods);
    line("Access-Control-Allow-Headers: ", policy.allow_headers);
    line("Access-Control-Max-Age: 60");
    // The allowed origin below depends on the request, so a cache must not reuse one origin's
    // response for another.
    line("Vary: Origin");
    // The null origin wins over policy.origin when both are set. The private network line is
    // written only beside an echoed loopback origin; with any other origin no allowing line goes
    // out at all.
    if (policy.allow_null_origin) {
        line("Access-Control-Allow-Origin: null");
    } else if (policy.origin && policy.origin->size() <= core::kEchoedScalars && is_loopback_origin(*policy.origin)) {
        // Sent back whole or not at all: a cut origin would name another.
        line("Access-Control-Allow-Origin: ", *policy.origin);
        if (policy.allow_private_network) line("Access-Control-Allow-Private-Network: true");
    }
    if (policy.protocol_version_header) {
        line("MCP-Protocol-Version: ", *policy.protocol_version_header);
        line("Access-Control-Expose-Headers: MCP-Protocol-Version");
    }
    if (policy.bearer_realm) line("WWW-Authenticate: Bearer realm=\"" + *policy.bearer_realm + "\"");
    out.append("\r\n");
    out.append(body);
    return out;
}

HttpAnswer response_from_raw_http(std::string_view raw) {
    HttpAnswer answer;
    // Stays 500 unless the first line yields a number that is_port_text accepts.
    answer.status = 500;
    const std::size_t end = raw.find("\r\n\r\n");
    // A text without a head end is all head.
    const std::string head = core::utf8_lossy(raw.substr(0, end));
    answer.body = end == std::string_view::npos ? std::string() : std::string(raw.substr(end + 4));
    bool first = true;
    for (std::string_view line : core::split_fields(head, '\n')) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (first) {
            first = false;
            // In "HTTP/1.1 404 Not Found" the first blank ends the version, and the token up to
            // the next blank is 404.
            const std::size_t a = line.find_first_of(" \t");
            if (a == std::string_view::npos) continue;
            std::string_view rest = core::trim_ascii_white_space(line.substr(a));
            const std::string_view token = rest.substr(0, rest.find_first_of(" \t"));
            if (is_port_text(token)) {
                // from_chars does not take a plus sign, which is_port_text lets through.
                std::string_view digits = token.starts_with('+') ? token.substr(1) : token;
                int status = 0;
                std::from_chars(digits.data(), digits.data() + digits.size(), status);
                answer.status = status;
            }
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name(core::trim_unicode_white_space(line.substr(0, colon)));
        const std::string value(core::trim_unicode_white_space(line.substr(colon + 1)));
        const std::string key = core::ascii_lower(name);
        // These two describe the raw text's own framing, and the body now travels separately in
        // answer.body.
        if (key == "connection" || key == "content-length") continue;
        // What the transport cannot carry as a header line.
        const bool token_name = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
                   std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        });
        // Tab is the one control character allowed; a carriage return left inside a line makes the
        // header be dropped.
        const bool clean_value = std::none_of(value.begin(), value.end(), [](char c) {
            return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F;
        });
        if (!token_name || !clean_value) continue;
        // The transport writes these lines itself, from the answer's fields.
        if (key == "content-type") {
            answer.content_type = value;
        } else if (key == "content-security-policy") {
            constexpr std::string_view kFraming = "frame-ancestors 'none'";
            std::string_view own = trim_ows(value);
            // "default-src 'none'; frame-ancestors 'none'" becomes "default-src 'none'". The
            // directive is cut only at the very end of the value, together with the separators
            // before it.
            if (own.ends_with(kFraming)) own = core::trim_right_of(own.substr(0, own.size() - kFraming.size()), " ;");
            answer.csp = std::string(own);
        } else if (key != "x-content-type-options") {
            // The remaining headers keep their order, the spelling of their names and their
            // repeats.
            answer.headers.emplace_back(name, value);
        }
    }
    return answer;
}

}  // namespace korvanta::shell
