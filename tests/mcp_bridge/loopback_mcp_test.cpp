/*
 * Checks the loopback HTTP helpers as plain functions, with no socket involved. The first tests
 * cover the rules for Host, Origin and bearer token; the next read a pending request whose body
 * comes from a callback, so a test can see whether and how far the body was read. The last ones
 * compare the raw text written by json_response and turn such text back into the transport's
 * answer. Limits are tried on both sides of the boundary.
 */
#include "shell/loopback_mcp.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/expect_answer.hpp"

namespace korvanta::shell {
namespace {

TEST(LoopbackHost, AcceptsOnlyTheLoopbackNamesWithAValidPort) {
    // The name is trimmed and compared without regard to case. A port is optional, but after a
    // colon there must be a number from 0 to 65535; one leading plus sign and leading zeros are
    // accepted, so "00065535" passes and 65536 does not. IPv6 loopback is refused with or without
    // a port.
    const std::pair<std::string_view, bool> cases[] = {
        {"127.0.0.1", true},
        {"localhost", true},
        {"  LOCALHOST:8080 \t", true},
        {"localhost:+80", true},
        {"127.0.0.1:0", true},
        {"127.0.0.1:00065535", true},
        {"127.0.0.1:", false},
        {"127.0.0.1:65536", false},
        {"127.0.0.1:-1", false},
        {"127.0.0.2", false},
        {"localhost.", false},
        {"[::1]", false},
        {"[::1]:8080", false},
        {"localhost:8 0", false},
        {"localhost:++80", false},
        {"example.org", false},
        {"", false},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(is_loopback_host(value), expected) << value;
}

TEST(LoopbackOrigin, IsExactCaseAndTrimSensitive) {
    // Stricter than the Host check: no trimming, no case folding, http only, and nothing after the
    // port, not even a slash.
    const std::pair<std::string_view, bool> cases[] = {
        {"http://localhost:5173", true},
        {"http://127.0.0.1", true},
        {"http://localhost", true},
        {"HTTP://LOCALHOST:5173", false},
        {"http://localhost:5173/", false},
        {"https://localhost:5173", false},
        {"null", false},
        {" http://localhost:5173", false},
        {"http://[::1]:5173", false},
        {"http://127.0.0.1:70000", false},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(is_loopback_origin(value), expected) << value;
}

TEST(LoopbackBearer, NeedsTheExactSchemeAndTheWholeToken) {
    const std::string token(64, 'b');
    // Differs from the token in the last character only, so a comparison that stops early would
    // accept it.
    std::string last_differs = token;
    last_differs.back() = 'c';
    const std::pair<std::string, bool> cases[] = {
        {"Bearer " + token, true},
        {"bearer " + token, false},
        {"Bearer  " + token, false},
        {"Bearer " + token + " ", false},
        {"Bearer " + last_differs, false},
        {"Basic " + token, false},
        {token, false},
    };
    for (const auto& [value, expected] : cases) {
        LoopbackHttpRequest request;
        // Header names are looked up in lower case, the form in which read_http_request stores
        // them.
        request.headers["authorization"] = value;
        EXPECT_EQ(has_bearer_token(request, token), expected) << value;
    }
    EXPECT_FALSE(has_bearer_token(LoopbackHttpRequest{}, token));
}

TEST(LoopbackRead, LastHeaderWinsAndCodingIsRefusedBeforeTheSize) {
    // The two names differ only in case, so they fall on one key and the later value replaces the
    // earlier.
    PendingHttpRequest pending{"POST", "/mcp", {{"Authorization", "first"}, {"AUTHORIZATION", "second"}}, 0, {}, {}};
    auto read = read_http_request(pending, 65536);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->headers.at("authorization"), "second");

    // Even "identity" is refused. The declared length of 1073741824 is far above the limit too, so
    // the answer shows that the coding is checked first.
    pending.headers = {{"Transfer-Encoding", "identity"}};
    pending.declared_length = 1u << 30;
    EXPECT_EQ(test::refusal_of(read_http_request(pending, 65536)), kTransferEncodingNotSupported);
}

TEST(LoopbackRead, LimitCountsTheHeadAndTheDeclaredLengthBeforeAnyBodyByte) {
    // Method 4 + target 4 + ("Host" 4 + "x" 1 + 4) = 17 bytes of head.
    for (const auto& [declared, accepted] : {std::pair<std::uint64_t, bool>{65536 - 17, true}, {65536 - 16, false}}) {
        std::size_t body_reads = 0;
        PendingHttpRequest pending{"POST", "/mcp", {{"Host", "x"}}, declared, {}, [&](std::string& out, std::size_t) {
                                       ++body_reads;
                                       out.append(static_cast<std::size_t>(declared), 'a');
                                       return true;
                                   }};
        auto read = read_http_request(pending, 65536);
        EXPECT_EQ(read.has_value(), accepted) << declared;
        // On refusal the callback must not have been called at all.
        EXPECT_EQ(body_reads, accepted ? 1u : 0u) << declared;
        if (!accepted) EXPECT_EQ(test::refusal_of(read), kRequestTooLarge);
    }
}

TEST(LoopbackRead, ABodyLongerThanDeclaredIsCutAfterTheLimitAndRefused) {
    std::size_t asked = 0;
    // The declared 10 bytes plus a head of 8 fit within 100, so reading begins. The callback then
    // delivers as much as it is allowed.
    PendingHttpRequest pending{"POST", "/mcp", {}, 10, {}, [&](std::string& out, std::size_t max) {
                                   asked = max;
                                   out.append(max, 'a');
                                   return true;
                               }};
    EXPECT_EQ(test::refusal_of(read_http_request(pending, 100)), kRequestTooLarge);
    // The reader asks for one byte more than the limit; receiving 101 bytes is how it learns that
    // the body is too long without taking in the rest.
    EXPECT_EQ(asked, 101u);
    pending.read_body = [](std::string&, std::size_t) { return false; };
    EXPECT_EQ(test::refusal_of(read_http_request(pending, 100)), kRequestBodyUnreadable);
}

// Private network access is always allowed here, so when its header is missing from an answer, the
// origin rule has left it out.
LoopbackResponsePolicy policy_with(std::optional<std::string> origin, bool null_origin = false) {
    LoopbackResponsePolicy policy;
    policy.origin = std::move(origin);
    policy.allow_methods = "GET, POST, OPTIONS";
    policy.allow_headers = "Authorization";
    policy.allow_null_origin = null_origin;
    policy.allow_private_network = true;
    return policy;
}

TEST(LoopbackResponse, WritesTheHardenedHeadInOrder) {
    LoopbackResponsePolicy policy = policy_with("http://localhost:5173");
    policy.protocol_version_header = "2025-11-25";
    policy.bearer_realm = "R";
    const std::string raw = json_response(401, "Unauthorized", nlohmann::json{{"error", "x"}}, policy);
    // The whole text is compared, so the order of the header lines counts too. Content-Length is
    // 13, the size of {"error":"x"}.
    EXPECT_EQ(raw,
              "HTTP/1.1 401 Unauthorized\r\n"
              "Content-Type: application/json; charset=utf-8\r\n"
              "Content-Length: 13\r\n"
              "Connection: close\r\n"
              "Cache-Control: no-store, max-age=0\r\n"
              "Pragma: no-cache\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n"
              "Referrer-Policy: no-referrer\r\n"
              "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
              "Access-Control-Allow-Headers: Authorization\r\n"
              "Access-Control-Max-Age: 60\r\n"
              "Vary: Origin\r\n"
              "Access-Control-Allow-Origin: http://localhost:5173\r\n"
              "Access-Control-Allow-Private-Network: true\r\n"
              "MCP-Protocol-Version: 2025-11-25\r\n"
              "Access-Control-Expose-Headers: MCP-Protocol-Version\r\n"
              "WWW-Authenticate: Bearer realm=\"R\"\r\n"
              "\r\n"
              "{\"error\":\"x\"}");
}

TEST(LoopbackResponse, OriginLinesNoContentAndUnwritableValues) {
    // A foreign origin is not an error for the writer: the answer is still written, but without
    // the two lines that would let that origin read it.
    const std::string foreign = json_response(200, "OK", nlohmann::json::object(), policy_with("http://evil.test"));
    EXPECT_EQ(foreign.find("Access-Control-Allow-Origin"), std::string::npos);
    EXPECT_EQ(foreign.find("Private-Network"), std::string::npos);
    // With the null origin allowed, the header says "null" even though a loopback origin was
    // given, and the private network line is left out.
    const std::string null_origin = json_response(200, "OK", nullptr, policy_with("http://localhost", true));
    EXPECT_NE(null_origin.find("Access-Control-Allow-Origin: null\r\n"), std::string::npos);
    EXPECT_EQ(null_origin.find("Private-Network"), std::string::npos);
    // A 204 drops the body it was given and declares a length of zero.
    const std::string empty = json_response(204, "No Content", nlohmann::json{{"a", 1}}, policy_with(std::nullopt));
    EXPECT_NE(empty.find("Content-Length: 0\r\n"), std::string::npos);
    EXPECT_TRUE(empty.ends_with("\r\n\r\n"));
    // The byte 0xff is not valid UTF-8, so the JSON library cannot write it out; a fixed error
    // body takes its place.
    const std::string bad = json_response(200, "OK", nlohmann::json("\xff"), policy_with(std::nullopt));
    EXPECT_TRUE(bad.ends_with("\r\n\r\n{\"error\":\"serialization\"}"));
}

TEST(LoopbackResponse, RawTextBecomesATransportAnswer) {
    HttpAnswer answer = response_from_raw_http(
        json_response(421, "Misdirected Request", nlohmann::json{{"error", "e"}}, policy_with(std::nullopt)));
    EXPECT_EQ(answer.status, 421);
    EXPECT_EQ(answer.body, "{\"error\":\"e\"}");
    EXPECT_EQ(answer.content_type, "application/json; charset=utf-8");
    // Shorter than the policy in the raw text, which also carries frame-ancestors.
    EXPECT_EQ(answer.csp, "default-src 'none'");
    // Connection and Content-Length are not passed on among the headers.
    for (const auto& [name, value] : answer.headers) {
        EXPECT_NE(name, "Connection");
        EXPECT_NE(name, "Content-Length");
    }
    // A status line with no code, or with one that is not a number, becomes a 500.
    EXPECT_EQ(response_from_raw_http("HTTP/1.1\r\nA: b\r\n\r\nbody").status, 500);
    EXPECT_EQ(response_from_raw_http("HTTP/1.1 abc OK\r\n\r\n").status, 500);
    // A line without a colon and a name containing a space are dropped one by one; the valid
    // header after them is kept.
    const HttpAnswer dropped = response_from_raw_http("HTTP/1.1 200 OK\r\nno colon\r\nBad Name: x\r\nGood: y\r\n\r\n");
    ASSERT_EQ(dropped.headers.size(), 1u);
    EXPECT_EQ(dropped.headers[0], (std::pair<std::string, std::string>{"Good", "y"}));
}

}  // namespace
}  // namespace korvanta::shell
