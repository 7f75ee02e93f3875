/*
 * Keeps the server's route tables and answers the transport's calls from them. State implements
 * the transport's routes interface: the transport passes it a parsed head through admit() before
 * it waits for the body, then calls get() or post(), which look the path up again. The public
 * methods fill the tables or forward to the transport. Workers read the tables without a lock, so
 * routes must be complete before run().
 */
#include "shell/loopback_server.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>

#include "core/json_records.hpp"
#include "core/small_file.hpp"
#include "core/try.hpp"

namespace korvanta::shell {

// Named, not anonymous: the server state below holds these types.
namespace route_detail {

// The raw value of query parameter `name`, or nullopt.
std::optional<std::string_view> query_value(std::string_view query, std::string_view name) {
    // The first pair with that name wins, and a pair without "=" is skipped. The value starts
    // after the first "=" and is not percent-decoded: in "a&token=x%3D=y", "token" gives "x%3D=y".
    while (!query.empty()) {
        std::size_t cut = query.find('&');
        std::string_view pair = query.substr(0, cut);
        // The npos test matters: npos + 1 wraps to 0, so substr would return the same text and the
        // loop would not end.
        query = cut == std::string_view::npos ? std::string_view{} : query.substr(cut + 1);
        std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    }
    return std::nullopt;
}

// An event or session route leaves `get` empty, so State::get tests both flags before it calls the
// handler; calling an empty std::function throws.
struct Route {
    Access access = Access::open;
    LoopbackServer::GetHandler get;
    LoopbackServer::DeferredJsonHandler post;
    bool events = false;
    bool session = false;  // the session entry
};

// The session page: its script only, which the policy lets run from here.
constexpr std::string_view kSessionPage =
    "<!DOCTYPE html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Ouverture de la session</title>"
    "<script src=\"SCRIPT\"></script></head><body></body></html>\n";

// The session page's script: the token from the address, into this
// origin's session storage, then the page it leads to in its place (so
// the address with the token leaves the history).
std::string session_script(const std::string& key, const std::string& then) {
    // dump() turns both values into quoted, escaped literals, so a quote or backslash in them
    // cannot end the string early. The token is not part of this text: the browser reads it from
    // its own address.
    return "(function () {\n"
           "  'use strict';\n"
           "  const token = new URLSearchParams(window.location.search).get('token') || '';\n"
           "  try { window.sessionStorage.setItem(" +
           nlohmann::json(key).dump() +
           ", token); } catch (error) { /* storage refused: the page opens without the core */ }\n"
           "  window.location.replace(" +
           nlohmann::json(then).dump() + ");\n})();\n";
}

}  // namespace route_detail

struct LoopbackServer::State final : LoopbackRoutes {
    using Route = route_detail::Route;

    LoopbackOptions options;
    // The whole expected header value, so the scheme and token are compared in one go; "bearer" in
    // lower case does not match.
    std::string bearer;
    std::map<std::string, Route, std::less<>> get_routes;
    std::map<std::string, Route, std::less<>> post_routes;
    GetHandler fallback;
    // Last: it stops serving before the routes go.
    std::unique_ptr<LoopbackTransport> transport;

    bool authorized(const HttpRequest& req, Access access) const {
        // A missing header reads as "", which cannot match: `bearer` has at least 8 characters.
        return access == Access::open || equal_constant_time(req.header("Authorization"), bearer);
    }

    // Runs on the head alone, so a refused POST is answered without its body being waited for.
    // nullopt lets the request go on.
    std::optional<HttpAnswer> admit(const HttpRequest& req) const override {
        const Route* route = nullptr;
        if (req.method == "POST") {
            auto found = post_routes.find(req.path);
            if (found == post_routes.end()) return HttpAnswer::text(404, "Route inconnue.");
            route = &found->second;
        } else if (req.method == "GET" || req.method == "HEAD") {
            if (auto found = get_routes.find(req.path); found != get_routes.end()) route = &found->second;
            if (route == nullptr && !fallback) return HttpAnswer::text(404, "Route inconnue.");
        } else {
            return HttpAnswer::text(405, "Méthode refusée.");
        }
        // The route is null here only for a GET or HEAD that the fallback will serve, and that is
        // open.
        if (!authorized(req, route != nullptr ? route->access : Access::open)) {
            HttpAnswer answer = HttpAnswer::text(401, "Jeton absent ou invalide.");
            answer.headers.emplace_back("WWW-Authenticate", "Bearer");
            return answer;
        }
        return std::nullopt;
    }

    HttpAnswer get(const HttpRequest& req) override {
        auto found = get_routes.find(req.path);
        // Calling the fallback unchecked relies on admit(), which already answered 404 when there
        // was neither a route nor a fallback.
        if (found == get_routes.end()) return fallback(req);
        const Route& route = found->second;
        if (route.events) return HttpAnswer::events();
        if (route.session) return session(req);
        return route.get(req);
    }

    void post(const HttpRequest& req, std::string text, AnswerSink answer) override {
        auto found = post_routes.find(req.path);
        if (found == post_routes.end()) return answer(HttpAnswer::text(404, "Route inconnue."));
        auto body = core::parse_json_strict(text);
        if (!body) return answer(HttpAnswer::text(400, "Corps JSON illisible : " + core::echoed_text(body.error())));
        // `req` belongs to the transport's current step and is gone soon after this call returns,
        // so a handler that answers later must copy what it needs. The connection stays parked
        // until `answer` is called; the reaper closes only idle ones.
        found->second.post(req, std::move(*body), std::move(answer));
    }

    HttpAnswer session(const HttpRequest& req) const {
        auto given = route_detail::query_value(req.query, "token");
        if (!given || !equal_constant_time(*given, options.token)) {
            return HttpAnswer::text(401, "Jeton absent ou invalide.");
        }
        std::string page(route_detail::kSessionPage);
        // "/open" loads "/open.js", the path session_entry registers. The placeholder must stay in
        // the page: without it find() gives npos and replace() throws.
        page.replace(page.find("SCRIPT"), 6, req.path + ".js");
        HttpAnswer answer = HttpAnswer::text(200, std::move(page));
        answer.content_type = "text/html; charset=utf-8";
        // The transport appends its own directive, giving "default-src 'none'; script-src 'self';
        // frame-ancestors 'none'".
        answer.csp = "default-src 'none'; script-src 'self'";
        answer.headers.emplace_back("Cache-Control", "no-store");
        // Without this the script request could carry the page's address, token included, as its
        // Referer.
        answer.headers.emplace_back("Referrer-Policy", "no-referrer");
        return answer;
    }
};

std::pair<int, int> ephemeral_port_range() {
    const std::optional<std::string> text = core::read_small_file("/proc/sys/net/ipv4/ip_local_port_range", 64);
    int low = 0;
    int high = 0;
    // A partial, reversed or out-of-range pair falls through to the defaults below.
    if (text && std::sscanf(text->c_str(), "%d %d", &low, &high) == 2 && 0 < low && low <= high && high <= 65535)
        return {low, high};
    return {32768, 60999};
}

// For {32768, 60999} the candidates are 61000 to 65535, 4536 ports. If the range ends at 65535,
// those from 1024 up to its start are used instead, and {1024, 65535} gives an empty list.
std::vector<int> ports_outside(std::pair<int, int> range, std::uint64_t seed, std::size_t count) {
    std::vector<int> ports;
    for (int port = range.second + 1; port <= 65535; ++port) ports.push_back(port);
    if (ports.empty()) {
        for (int port = 1024; port < range.first; ++port) ports.push_back(port);
    }
    std::mt19937_64 mix(seed);
    std::shuffle(ports.begin(), ports.end(), mix);
    // Cut after the shuffle, so the kept ports are spread over all candidates instead of being the
    // lowest ones.
    if (ports.size() > count) ports.resize(count);
    return ports;
}

LoopbackServer::LoopbackServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined here because unique_ptr needs the complete State to delete it.
LoopbackServer::~LoopbackServer() = default;

std::expected<std::unique_ptr<LoopbackServer>, std::string> LoopbackServer::bind(LoopbackOptions options) {
    // With an empty token, "?token=" would equal it in the session check.
    if (options.token.empty()) return std::unexpected(std::string("jeton du serveur local absent"));
    auto state = std::make_unique<State>();
    state->options = std::move(options);
    state->bearer = "Bearer " + state->options.token;
    if (state->options.port == 0 && state->options.outside_ephemeral_range) {
        // A port taken meanwhile gives way to the next.
        const auto ports = ports_outside(ephemeral_port_range(), std::random_device{}(), 64);
        // The transport keeps a reference to *state. State lives on the heap, so that reference
        // holds when the pointer moves into the server below.
        state->transport = KVH_TRY(LoopbackTransport::bind_first_free(ports, state->options.limits, *state));
    } else {
        state->transport = KVH_TRY(LoopbackTransport::bind(state->options.port, state->options.limits, *state));
    }
    return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(state)));
}

int LoopbackServer::port() const { return state_->transport->port(); }

std::string LoopbackServer::origin() const { return state_->transport->origin(); }

void LoopbackServer::get(std::string path, Access access, GetHandler handler) {
    State::Route route;
    route.access = access;
    route.get = std::move(handler);
    state_->get_routes[std::move(path)] = std::move(route);
}

void LoopbackServer::get_fallback(GetHandler handler) { state_->fallback = std::move(handler); }

void LoopbackServer::post_json(std::string path, JsonHandler handler) {
    // The handler answers before the call returns, so it holds its worker for as long as it runs.
    post_json_deferred(std::move(path), [handler = std::move(handler)](const HttpRequest& req, nlohmann::json body,
                                                                       AnswerSink answer) {
        answer(handler(req, std::move(body)));
    });
}

void LoopbackServer::post_json_deferred(std::string path, DeferredJsonHandler handler) {
    State::Route route;
    route.access = Access::bearer;
    route.post = std::move(handler);
    state_->post_routes[std::move(path)] = std::move(route);
}

void LoopbackServer::event_stream(std::string path) {
    State::Route route;
    route.access = Access::bearer;
    route.events = true;
    state_->get_routes[std::move(path)] = std::move(route);
}

void LoopbackServer::session_entry(std::string path, std::string then) {
    State::Route route;
    // Open because a browser opening an address sends no bearer header; session() checks the token
    // from the query itself.
    route.access = Access::open;
    route.session = true;
    // `path` is copied, not moved, as the script route below still needs it.
    state_->get_routes[path] = std::move(route);
    const std::string script = route_detail::session_script(state_->options.session_key, then);
    get(path + ".js", Access::open, [script](const HttpRequest&) {
        HttpAnswer answer = HttpAnswer::text(200, script);
        answer.content_type = "text/javascript; charset=utf-8";
        answer.headers.emplace_back("Cache-Control", "no-store");
        return answer;
    });
}

void LoopbackServer::broadcast(std::string_view data) { state_->transport->broadcast(data); }

std::size_t LoopbackServer::open_streams() const { return state_->transport->open_streams(); }

// Returns true at once if stop() came first; the stop flag is not reset, so a stopped server does
// not serve again.
bool LoopbackServer::run() { return state_->transport->run(); }

void LoopbackServer::serve_connection(int fd) { state_->transport->serve_connection(fd); }

void LoopbackServer::stop() { state_->transport->stop(); }

}  // namespace korvanta::shell
