/*
 * Reads one board from a Planka instance with a single HTTP request and turns the answer into the
 * observer result. The key, board id and address are trimmed and checked before a request is
 * built; two callbacks then judge the status and gather the body under the size cap, and the body
 * is hashed, parsed and handed to observe_planka_board_body. A step that fails ends the call with
 * its French text. The callbacks write to locals of observe_planka_board_with, which are read once
 * http_request has returned.
 */
#include "agent_policy/board_observer.hpp"

#include <array>
#include <chrono>
#include <utility>

#include "agent_policy/board_mapping.hpp"
#include "core/document_checks.hpp"
#include "core/http_client.hpp"
#include "core/json_records.hpp"
#include "core/record_fields.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "core/web_url.hpp"

namespace korvanta::agent_policy {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

using RQ = ObservePlankaBoardRequest;
// The order of rows is part of the input format, because a request may also arrive as an array of
// values: moving a row changes what each position means. Only timeout_seconds may be left out.
constexpr std::array kRequestFields = {
    core::field<&RQ::schema>("schema"),
    core::field<&RQ::adapter>("adapter"),
    core::field<&RQ::instance_url>("instance_url"),
    core::field<&RQ::board_id>("board_id"),
    core::field<&RQ::api_key>("api_key"),
    core::field<&RQ::timeout_seconds>("timeout_seconds", core::Presence::optional),
};
constexpr core::RecordFields<RQ> kRequest{"ObservePlankaBoardRequest", kRequestFields};

constexpr std::string_view kConnectionFailed = "Connexion au board Planka impossible.";
// Used both for a declared Content-Length above the cap and for a body that grows past it.
constexpr std::string_view kTooLarge = "Board Planka trop volumineux pour l'observation locale.";
constexpr std::string_view kUnreadable = "Reponse Planka illisible.";

// Decides where plain HTTP is accepted. For IPv4 the whole loopback block counts: 0x7F000001
// shifted right by 24 leaves 0x7F, which is 127. IPv6 loopback is matched only in its short
// bracketed spelling.
bool is_local_host(const core::WebUrl& url) {
    if (core::ascii_lower(url.host) == "localhost") return true;
    if (url.host == "[::1]") return true;
    if (auto address = core::web_url_ipv4(url.host)) return (*address >> 24) == 127;
    return false;
}

// A header value libcurl would send as given: no control byte.
bool is_header_value(std::string_view value) {
    for (char c : value) {
        // char may be signed; without the cast a UTF-8 byte such as 0xC3 would be negative,
        // compare below 0x20 and be refused.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

// "/planka//" gives "/planka", and "/" gives an empty text, which the address code takes as having
// no base path.
std::string strip_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

std::expected<ObservePlankaBoardRequest, std::string> read_observe_planka_board_request(const json& value) {
    return core::read_fields_whole(value, kRequest);
}

// The limit counts bytes after trimming: 1024 pass, 1025 do not. A line break around the key is
// trimmed away, but one inside it is refused, as it would end the header line early. Other control
// bytes pass here and are caught by is_header_value before the request.
std::expected<std::string, std::string> validate_planka_api_key(std::string_view key) {
    const std::string_view trimmed = core::trim_unicode_white_space(key);
    if (trimmed.empty() || trimmed.size() > 1024 || trimmed.find_first_of("\r\n") != std::string_view::npos)
        return std::unexpected("Cle API Planka invalide.");
    return std::string(trimmed);
}

// The id goes into the request path without escaping, so this character set is what keeps a slash,
// dot, percent or question mark from changing the address.
std::expected<std::string, std::string> validate_planka_board_id(std::string_view board_id) {
    const std::string_view trimmed = core::trim_unicode_white_space(board_id);
    bool ok = !trimmed.empty() && trimmed.size() <= 128;
    for (char c : trimmed)
        ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-');
    if (!ok) return std::unexpected("Identifiant de board Planka invalide.");
    return std::string(trimmed);
}

std::expected<PlankaTarget, std::string> normalize_planka_instance_url(std::string_view instance_url,
                                                                       std::string_view board_id) {
    // An id that was already trimmed and checked comes back unchanged, so the second check made
    // through the observer is harmless.
    const std::string id = KVH_TRY(validate_planka_board_id(board_id));
    auto url = core::parse_web_url(core::trim_unicode_white_space(instance_url));
    if (!url) return std::unexpected("Adresse de l'instance Planka invalide.");
    if (url->host.empty()) return std::unexpected("Hote Planka manquant.");
    if (url->scheme != "https" && !(url->scheme == "http" && is_local_host(*url)))
        return std::unexpected("Planka exige HTTPS; HTTP est accepte uniquement sur la machine locale.");
    if (url->has_credentials()) return std::unexpected("Les credentials sont interdits dans l'URL Planka.");
    // Refused rather than silently dropped: the addresses below are built from the origin and path
    // alone.
    if (url->query || url->fragment) return std::unexpected("Query et fragment sont interdits dans l'URL Planka.");

    // For id "b1", the path "/planka/api/" gives a request path of "/planka/api/boards/b1" and an
    // instance path of "/planka". The path "/planka" gives the same two results, and "/" gives
    // "/api/boards/b1" with the bare origin as instance.
    const std::string base_path = strip_trailing_slashes(url->path);
    const std::string api_base = base_path.empty()             ? std::string("/api")
                                 : base_path.ends_with("/api") ? base_path
                                                               : base_path + "/api";
    std::string instance_path = base_path;
    // Four is the length of "/api"; a base path of just "/api" becomes empty.
    if (instance_path.ends_with("/api")) instance_path.resize(instance_path.size() - 4);
    return PlankaTarget{
        .request_url = url->origin() + api_base + "/boards/" + id,
        .instance_url = strip_trailing_slashes(url->origin() + (instance_path.empty() ? "/" : instance_path)),
    };
}

std::uint64_t planka_timeout_seconds(std::optional<std::uint64_t> requested) {
    if (!requested) return 12;
    // Values out of range are clamped, not refused: 0 becomes 3 and 300 becomes 30.
    return std::max<std::uint64_t>(std::min<std::uint64_t>(*requested, 30), 3);
}

ordered_json board_observer_result_json(const ObservePlankaBoardResult& result) {
    // ordered_json keeps insertion order, so the order of these assignments is the key order of
    // the answer.
    ordered_json out = ordered_json::object();
    out["schema"] = result.schema;
    out["contract_version"] = result.contract_version;
    out["adapter"] = result.adapter;
    out["adapter_profile"] = result.adapter_profile;
    out["read_only"] = result.read_only;
    out["credential_persisted"] = result.credential_persisted;
    out["raw_payload_returned"] = result.raw_payload_returned;
    out["snapshot"] = ordered_json(result.snapshot);
    return out;
}

std::expected<std::string, std::string> serialize_board_observer_result(const ObservePlankaBoardResult& result) {
    // dump() throws on a string that is not valid UTF-8; the catch turns that into an error text.
    try {
        return board_observer_result_json(result).dump();
    } catch (const std::exception& error) {
        return std::unexpected(core::json_parse_error_text(error));
    }
}

std::expected<ordered_json, std::string> observe_planka_board_with(const ObservePlankaBoardRequest& request,
                                                                   const BoardObserverEndpoints& endpoints) {
    if (request.schema != kBoardObserverRequestSchema || request.adapter != kPlankaAdapter)
        return std::unexpected("Contrat Board Observer invalide.");
    const std::string key = KVH_TRY(validate_planka_api_key(request.api_key));
    const std::string board_id = KVH_TRY(validate_planka_board_id(request.board_id));
    const PlankaTarget target = KVH_TRY(normalize_planka_instance_url(request.instance_url, board_id));
    const auto timeout = std::chrono::seconds(planka_timeout_seconds(request.timeout_seconds));
    // A key libcurl could not send as one header value never leaves.
    if (!is_header_value(key)) return std::unexpected(std::string(kConnectionFailed));

    core::HttpRequest http;
    http.url = target.request_url;
    http.headers = {{"X-Api-Key", key}};
    http.connect_timeout = timeout;
    http.total_timeout = timeout;
    // Following a redirect could carry the key to another host. The 3xx answer therefore reaches
    // on_headers, which refuses it.
    http.follow_redirects = false;
    http.user_agent = std::string(kBoardObserverUserAgent);
    http.use_proxy = endpoints.use_proxy;
    http.ca_file = endpoints.ca_file;
    http.resolve = endpoints.resolve;

    std::string body;
    std::optional<std::string> refusal;
    bool head_seen = false;
    http.on_headers = [&](const core::HttpResponse& head) {
        head_seen = true;
        const long status = head.status;
        // The specific statuses come before the general test for anything outside 2xx, which would
        // otherwise swallow them. The declared length is looked at only for a 2xx answer.
        if (status >= 300 && status <= 399) refusal = "Redirection Planka refusee pour proteger la cle API.";
        else if (status == 401 || status == 403)
            refusal = "Acces Planka refuse: verifier la cle API et les droits du board.";
        else if (status == 404) refusal = "Board Planka introuvable.";
        else if (status < 200 || status > 299)
            refusal = "Planka a refuse la lecture du board (" + core::http_status_text(status) + ").";
        else if (head.content_length && *head.content_length > kBoardObserverMaxBodyBytes)
            refusal = std::string(kTooLarge);
        if (refusal) return false;
        // The cap was checked just above, so a declared length can reserve at most 8 MiB.
        if (head.content_length) body.reserve(static_cast<std::size_t>(*head.content_length));
        return true;
    };
    http.on_data = [&](std::string_view chunk) {
        // Content-Length may be absent, so the bytes received are counted as well. A body of
        // exactly 8388608 bytes is accepted; one more stops the transfer.
        if (body.size() + chunk.size() > kBoardObserverMaxBodyBytes) {
            refusal.emplace(kTooLarge);
            return false;
        }
        body.append(chunk);
        return true;
    };

    auto response = core::http_request(http);
    // Tested before the response, so that a transfer stopped by a callback reports its own reason
    // and not a connection or read failure.
    if (refusal) return std::unexpected(std::move(*refusal));
    if (!response) return std::unexpected(std::string(head_seen ? kUnreadable : kConnectionFailed));

    // The digest covers the bytes as received, so it must be taken before the body is cleared.
    const std::string digest = core::sha256_hex(body);
    auto parsed = core::parse_json_strict(body);
    body.clear();
    body.shrink_to_fit();
    if (!parsed) return std::unexpected("Reponse Planka invalide: JSON attendu.");
    // No observation time is passed, so the mapping reads the clock.
    json snapshot = KVH_TRY(observe_planka_board_body(*parsed, board_id, target.instance_url, digest));

    // The command channel writes the answer and answers a writer failure
    // with its text.
    ObservePlankaBoardResult result;
    // Only the snapshot is filled in; the other fields keep the defaults of the struct.
    result.snapshot = std::move(snapshot);
    return board_observer_result_json(result);
}

// The form bound as a page command: the page supplies the request but has no say over the
// endpoints.
std::expected<ordered_json, std::string> observe_planka_board(const ObservePlankaBoardRequest& request) {
    return observe_planka_board_with(request, BoardObserverEndpoints{});
}

}  // namespace korvanta::agent_policy
