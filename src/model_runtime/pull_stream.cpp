/*
 * Runs one model download in two requests: a short version probe, then a streamed pull whose lines
 * feed parse_ollama_pull_line. The probe must give a non-blank version before the pull is sent.
 * Both requests share one stop reason, written by their polling callback, and the pull's line
 * callback records the ending it reads and closes the transfer. The result is then chosen by rank:
 * a success read, an outside stop, a failure read in the stream, a refused status, a client error,
 * and last a stream that ended without success.
 */
#include "model_runtime/pull_stream.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/french_figures.hpp"
#include "core/http_stream.hpp"
#include "core/json_records.hpp"
#include "core/text.hpp"
#include "model_runtime/install_progress.hpp"

namespace korvanta::model_runtime {
namespace {

using nlohmann::json;

constexpr std::chrono::milliseconds kPullConnectLimit{2'000};
// Set on the probe alone. The pull is given no total limit here, so a caller bounds a long
// download through its stop check.
constexpr std::chrono::milliseconds kPullProbeLimit{3'000};

bool is_2xx(long status) { return status >= 200 && status <= 299; }

std::string pull_error_text(const core::HttpError& error) {
    return error.detail.empty() ? core::describe(error) : error.detail;
}

// The client settings every request of an attempt shares: no proxy, no
// redirect, 2 seconds to connect, stopped at once from outside.
core::HttpStreamRequest pull_attempt_request(std::string method, std::string url, const PullStopCheck& stop,
                                             PullStop& stopped) {
    core::HttpStreamRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.connect_timeout = kPullConnectLimit;
    request.on_status = is_2xx;
    // Captures both by reference, so the check and the stop reason must outlive the request. The
    // first reason is kept: once it is set, `stop` is not called again, and a cancel cannot turn
    // into a time-out. An empty check never stops anything.
    request.should_stop = [&stop, &stopped] {
        if (stopped == PullStop::none && stop) stopped = stop();
        return stopped != PullStop::none;
    };
    return request;
}

// The peer's own words in a refusal's body: the "error" member of a JSON
// body, the text of a body that is not JSON; empty when it says nothing.
std::string refusal_words(std::string_view body) {
    const std::string_view text = core::trim_unicode_white_space(body);
    // With exceptions off, text that is not JSON gives a discarded value. A body of {"error":"
    // busy "} gives "busy", a plain "Bad Gateway" is kept whole, and valid JSON such as [] or
    // {"error":5} gives an empty text.
    const json value = json::parse(text, nullptr, false);
    if (value.is_object()) {
        const auto error = value.find("error");
        if (error == value.end() || !error->is_string()) return "";
        return std::string(core::trim_unicode_white_space(error->get_ref<const std::string&>()));
    }
    if (!value.is_discarded()) return "";
    return std::string(text);
}

// HEAD + " : " and the peer's words, or " sans message." when it gave none;
// of the kind its words give.
PullFailed with_peer_words(std::string head, std::string_view body) {
    const std::string words = refusal_words(body);
    const auto kind = ollama_fault_kind({.peer_text = words});
    if (words.empty()) return PullFailed{head + " sans message.", kind};
    return PullFailed{head + " : " + core::echoed_text(words), kind};
}

// "Ollama a refusé le téléchargement (HTTP N)" and the peer's words.
PullFailed refusal_text(long status, std::string_view body) {
    return with_peer_words("Ollama a refusé le téléchargement (HTTP " + std::to_string(status) + ")", body);
}

// "Sonde Ollama refusée (HTTP N)" and the peer's words.
PullFailed probe_refusal_text(long status, std::string_view body) {
    return with_peer_words("Sonde Ollama refusée (HTTP " + std::to_string(status) + ")", body);
}

// A failure of the client itself, of the kind its fault gives.
PullFailed client_failure(std::string message, const core::HttpError& error) {
    return PullFailed{std::move(message), ollama_fault_kind({.http = error.fault})};
}

// The attempt's percentage: completed / total, at most 100, half to even.
std::optional<long long> pull_percent(const json& line) {
    const auto completed = line.find("completed");
    const auto total = line.find("total");
    if (completed == line.end() || total == line.end()) return std::nullopt;
    if (!completed->is_number_unsigned() || !total->is_number_unsigned()) return std::nullopt;
    const auto total_bytes = total->get<std::uint64_t>();
    if (total_bytes == 0) return std::nullopt;
    const double ratio = std::min(
        100.0, static_cast<double>(completed->get<std::uint64_t>()) / static_cast<double>(total_bytes) * 100.0);
    // In the default rounding mode 1 of 8 bytes is 12.5 and gives 12, while 3 of 8 is 37.5 and
    // gives 38.
    return std::llrint(std::nearbyint(ratio));
}

}  // namespace

PullLineResult parse_ollama_pull_line(std::string_view line, std::string& last_emitted,
                                      const std::function<void(const std::string&)>& emit) {
    const auto start = line.find_first_not_of(" \t\n\f\r");
    // A blank line is skipped here, since the parser would refuse it as invalid JSON and end the
    // pull.
    if (start == std::string_view::npos) return PullLineState::not_yet;
    const json value = json::parse(line.substr(start), nullptr, false);
    if (value.is_discarded()) return std::unexpected("Progression Ollama illisible (JSON invalide).");
    if (value.is_object()) {
        // Tested before the status, so a line holding both counts as a failure. An error that is
        // not a string is passed over.
        if (const auto error = value.find("error"); error != value.end() && error->is_string()) {
            const std::string& words = error->get_ref<const std::string&>();
            return std::unexpected(OllamaFailure(std::string(kPullRefusedByPeer) + core::echoed_text(words),
                                                 ollama_fault_kind({.peer_text = words})));
        }
        if (const auto status = value.find("status"); status != value.end() && status->is_string()) {
            const auto& text = status->get_ref<const std::string&>();
            std::string message(core::utf8_prefix(text, 200));
            if (const auto percent = pull_percent(value))
                message += " · " + core::french_percent(static_cast<double>(*percent), 0);
            // The percentage is part of the comparison: with the same status, 412 then 414 of 1000
            // bytes both read 41, so the second line sends nothing. The text is remembered even
            // when `emit` is empty.
            if (message != last_emitted) {
                if (emit) emit(message);
                last_emitted = std::move(message);
            }
            return text == "success" ? PullLineState::installed : PullLineState::not_yet;
        }
    }
    return std::unexpected("Progression Ollama sans statut.");
}

PullAttemptResult read_ollama_pull_stream(std::string_view base, std::string_view model, core::AppHandle& app,
                                          const PullStopCheck& stop) {
    const std::string name(model);
    auto failed = [](PullFailed failure) -> PullAttemptResult { return PullAttemptOutcome{std::move(failure)}; };
    PullStop stopped = PullStop::none;

    // The version probe: a real Ollama must answer before anything is pulled.
    core::HttpStreamRequest probe = pull_attempt_request("GET", std::string(base) + "/api/version", stop, stopped);
    probe.total_timeout = kPullProbeLimit;
    probe.max_body_bytes = kPullProbeMaxBytes;
    // A refusal's body is kept too: it holds the peer's reason.
    probe.on_status = [](long) { return true; };
    const auto probed = core::http_stream_request(probe);
    // Looked at before the result, so that a stop is returned as such and not reported as a
    // failure of the connection.
    if (stopped != PullStop::none) return stopped;
    if (!probed) {
        const core::HttpError& error = probed.error();
        if (error.status != 0 && !is_2xx(error.status) && error.kind != core::HttpErrorKind::too_large)
            return failed(probe_refusal_text(error.status, ""));
        // A status or an oversized body means that something answered, so the attempt fails
        // instead of counting as unreachable.
        if (error.status != 0 || error.kind == core::HttpErrorKind::too_large) {
            return failed({"Sonde Ollama illisible ou trop volumineuse."});
        }
        // A time-out may strike before or after the connection, so `connected` separates them.
        // Only a failure before it gives PullUnreachable; a server that accepted and then stayed
        // silent is a failed attempt.
        const bool at_connection = !error.connected && (error.kind == core::HttpErrorKind::connect ||
                                                        error.kind == core::HttpErrorKind::timeout);
        if (at_connection) return PullAttemptOutcome{PullUnreachable{}};
        return failed(client_failure("Serveur Ollama inaccessible: " + pull_error_text(error), error));
    }
    if (!is_2xx(probed->status)) return failed(probe_refusal_text(probed->status, probed->body));
    const json version = json::parse(probed->body, nullptr, false);
    // The tests must stay in this order: operator[] on a constant JSON object requires the key to
    // exist, and get_ref requires a string.
    const bool has_version = version.is_object() && version.contains("version") && version["version"].is_string() &&
                             !core::trim_unicode_white_space(version["version"].get_ref<const std::string&>()).empty();
    if (!has_version) return failed({"Le service local ne fournit pas une version Ollama valide."});

    emit_install_progress(app.events(), name, "ollama", "Serveur Ollama local connecté · téléchargement via API", false,
                          false);

    // The pull itself, read line by line until its "success" status.
    std::string last_emitted;
    std::optional<PullAttemptOutcome> ended;
    const auto emit = [&](const std::string& message) {
        emit_install_progress(app.events(), name, "ollama", message, false, false);
    };
    nlohmann::ordered_json body;
    body["model"] = name;
    body["stream"] = true;
    core::HttpStreamRequest pull = pull_attempt_request("POST", std::string(base) + "/api/pull", stop, stopped);
    pull.headers = {{"Content-Type", "application/json"}};
    pull.body = body.dump();
    pull.max_line_bytes = kPullLineMaxBytes;
    pull.keep_body = false;
    // A refusal's body is read too: it holds the peer's reason.
    long answered = 0;
    std::string refusal;
    pull.on_status = [&answered](long status) {
        answered = status;
        return true;
    };
    pull.on_line = [&](std::string_view line) {
        if (!is_2xx(answered)) {
            // The size is tested before the line is added, so the last line kept may pass the
            // bound. Reading goes on after that without storing more.
            if (refusal.size() < kPullProbeMaxBytes) refusal.append(line).push_back('\n');
            return true;
        }
        const auto read = parse_ollama_pull_line(line, last_emitted, emit);
        if (!read) {
            ended = PullFailed{read.error().message, read.error().kind};
        } else if (*read == PullLineState::installed) {
            ended = PullInstalled{std::string(kPullInstalledMessage)};
        }
        // False ends the transfer as soon as a result is set, so that nothing after a success or
        // an error is waited for.
        return !ended;
    };
    const auto pulled = core::http_stream_request(pull);
    // A success that was read stands whatever came after it: the model is
    // installed.
    if (ended && std::holds_alternative<PullInstalled>(*ended)) return *ended;
    if (stopped != PullStop::none) return stopped;
    if (ended) return *ended;
    if (answered != 0 && !is_2xx(answered)) return failed(refusal_text(answered, refusal));
    if (!pulled) {
        const core::HttpError& error = pulled.error();
        if (error.status != 0 && !is_2xx(error.status)) return failed(refusal_text(error.status, refusal));
        if (error.kind == core::HttpErrorKind::too_large) return failed({"Événement Ollama trop volumineux."});
        // Without a status the pull never got an answer; with a 2xx one the stream broke partway.
        // The two messages differ, while the kind comes from the client's fault in both.
        if (error.status == 0) {
            return failed(client_failure(
                "Téléchargement Ollama indisponible : " + core::echoed_text(pull_error_text(error)), error));
        }
        return failed(client_failure("Flux Ollama interrompu : " + core::echoed_text(pull_error_text(error)), error));
    }
    if (!is_2xx(pulled->status)) return failed(refusal_text(pulled->status, refusal));
    // A stream that closes normally is still a failure unless "success" was read, so a cut
    // download is not taken for an installed model.
    if (last_emitted.empty()) return failed({"Flux Ollama terminé sans confirmation d'installation ni statut."});
    return failed({"Flux Ollama terminé sans confirmation d'installation ; dernier statut d'Ollama : " +
                   core::echoed_text(last_emitted)});
}

}  // namespace korvanta::model_runtime
