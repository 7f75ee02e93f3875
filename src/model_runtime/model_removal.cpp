/*
 * Deletes a model from disk or unloads it from memory, and reports what Ollama answered. Deletion
 * sends a DELETE to each API base until one gives an answer; it goes to the command line on the
 * blocking pool when none could be connected to, or at once for WSL. Unloading builds one generate
 * request and sends it through curl inside WSL or over HTTP, and both roads have the reply judged
 * by the same function. The HTTP calls use no proxy and follow no redirect, so a request goes to
 * the given base itself.
 */
#include "model_runtime/model_removal.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/curl_transfer.hpp"
#include "core/http_client.hpp"
#include "core/process_runner.hpp"
#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/wsl.hpp"
#include "model_runtime/install_operations.hpp"
#include "model_runtime/install_progress.hpp"
#include "model_runtime/model_names.hpp"
#include "model_runtime/ollama_answers.hpp"
#include "model_runtime/runtime_detection.hpp"
#include "core/try.hpp"

namespace korvanta::model_runtime {
namespace {

using nlohmann::json;

// Bounds the connection alone: a base that does not accept one gives way to the next after 2 s,
// while the removal itself may use the whole limit.
constexpr std::chrono::milliseconds kRemovalConnectLimit{2'000};
constexpr std::chrono::seconds kUnloadCurlMaxTime{30};
constexpr std::chrono::milliseconds kUnloadHttpLimit{30'000};
constexpr std::chrono::milliseconds kUnloadWslLimit{12'000};

// Prefers the error's own detail and falls back to the general description when that detail is
// empty.
std::string removal_error_text(const core::HttpError& error) {
    return error.detail.empty() ? core::describe(error) : error.detail;
}

// How one DELETE ended: Ollama's answer (its text and whether it removed
// the model), or no connection.
struct RemovalAnswer {
    bool removed = false;
    std::string text;
    std::optional<std::string> kind = std::nullopt;
};

// nullopt sends the caller on to the next base. Each other outcome, a refusal included, ends the
// search.
std::optional<RemovalAnswer> delete_at(const std::string& base, const std::string& model,
                                       std::chrono::milliseconds limit) {
    core::HttpRequest request;
    request.method = "DELETE";
    request.url = base + "/api/delete";
    request.headers = {{"Content-Type", "application/json"}};
    nlohmann::ordered_json body;
    body["model"] = model;
    request.body = body.dump();
    request.use_proxy = false;
    request.follow_redirects = false;
    request.connect_timeout = kRemovalConnectLimit;
    request.total_timeout = limit;
    request.max_response_bytes = kOllamaApiMaxBodyBytes;
    // Only the status counts: the body is not read.
    request.keep_body = false;
    // Returning false ends the transfer once the headers are in, so the call may come back as an
    // error that still carries a status. This is why the status is read from either side below.
    request.on_headers = [](const core::HttpResponse&) { return false; };
    const auto reply = core::http_request(request);
    long status = reply ? reply->status : reply.error().status;
    if (status == 0) {
        const core::HttpError& error = reply.error();
        // A timeout counts as no connection only while the connection had not been made. Once
        // connected, the DELETE may have reached Ollama, so the failure is reported and the
        // request is not sent to another base.
        const bool at_connection = !error.connected && (error.kind == core::HttpErrorKind::connect ||
                                                        error.kind == core::HttpErrorKind::timeout);
        if (at_connection) return std::nullopt;
        return RemovalAnswer{false, "Suppression Ollama indisponible: " + removal_error_text(error),
                             ollama_fault_kind_text({.http = error.fault})};
    }
    if (status >= 200 && status <= 299) return RemovalAnswer{true, model + " supprimé via API Ollama."};
    if (status == 404) return RemovalAnswer{false, model + " est absent de ce serveur Ollama."};
    return RemovalAnswer{false, "Suppression refusée par Ollama: HTTP " + core::http_status_text(status)};
}

// The answer of an unload: JSON whose string `error` is a refusal.
std::expected<void, std::string> judge_unload_answer(std::string_view text, std::string_view unreadable,
                                                     std::string_view refused) {
    json value;
    try {
        // parse throws on malformed text; the exception's message is appended to the caller's
        // `unreadable` prefix.
        value = json::parse(text);
    } catch (const json::exception& error) {
        return std::unexpected(std::string(unreadable) + error.what());
    }
    if (value.is_object()) {
        if (const auto it = value.find("error"); it != value.end() && it->is_string()) {
            return std::unexpected(std::string(refused) + it->get<std::string>());
        }
    }
    // Valid JSON without a string `error` counts as unloaded, whatever else it holds.
    return {};
}

}  // namespace

std::chrono::seconds removal_time_limit(std::optional<std::uint64_t> timeout_seconds) {
    if (!timeout_seconds) return std::chrono::seconds(120);
    // A request of 5 s becomes 10 s and one of 3600 s becomes 600 s. A given 0 also becomes 10 s:
    // the default is for an absent value.
    return std::chrono::seconds(std::clamp<std::uint64_t>(*timeout_seconds, 10, 600));
}

std::expected<InstallModelResult, OllamaFailure> delete_ollama_model(core::AppHandle& app, const InstallCall& call,
                                                                     const PullRoutes& routes) {
    const std::string model = KVH_TRY(call.model).str();
    const bool in_wsl = call.runtime.in_wsl();
    const std::chrono::milliseconds limit = removal_time_limit(call.request.timeout_seconds);
    const auto started = std::chrono::steady_clock::now();

    if (!in_wsl) {
        emit_install_progress(app.events(), model, "cmd", "API Ollama : suppression", false, false);
        for (const std::string& base : routes.api_bases) {
            const auto answer = delete_at(base, model, limit);
            if (!answer) continue;
            // The closing event goes out at most once on this road: a base without a connection is
            // skipped above, and one that answered returns below.
            emit_install_progress(app.events(), model, answer->removed ? "ok" : "erreur",
                                  answer->removed ? "Modèle supprimé." : "Suppression incomplète.", true,
                                  answer->removed);
            InstallModelResult result;
            result.model = model;
            result.success = answer->removed;
            result.elapsed_ms = static_cast<core::u128>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                    .count());
            // The preview is bounded at 900, while `error` below keeps the whole text.
            result.output_preview = std::string(core::utf8_prefix(answer->text, 900));
            if (!answer->removed) {
                result.error = answer->text;
                result.error_kind = answer->kind;
            }
            result.created_at_ms = core::now_ms();
            return result;
        }
    }
    // Reached for WSL, or when no base could be connected to. `started` dates from before the API
    // attempts, while `limit` is handed over whole, not reduced by the time they took.
    return KVH_TRY_PREFIXED("Worker Ollama interrompu: ",
                            core::TaskRuntime::instance().block_on(
                                [&app, name = model, in_wsl, limit, started, endpoints = routes.endpoints] {
                                    return remove_model_via_cli(app, name, in_wsl, limit, started, endpoints);
                                }));
}

std::expected<nlohmann::ordered_json, std::string> unload_ollama_model(const std::string& model,
                                                                       const std::optional<std::string>& runtime,
                                                                       const Endpoints& endpoints) {
    // The validated, trimmed name goes into both the request body and the answer, not the text
    // received.
    auto name = KVH_TRY(validate_ollama_model_name(model));
    const bool in_wsl = is_wsl_runtime(runtime);
    const std::string body = build_ollama_unload_request(name).dump();
    if (in_wsl) {
        // The body goes to curl on standard input, never into the script.
        platform::ProcessCommand command;
        command.program = endpoints.wsl_program;
        command.args = core::wsl_curl_arguments({.url = endpoints.wsl_api_base_url + "/api/generate",
                                                 .max_time = kUnloadCurlMaxTime,
                                                 .body = core::WslCurlCall::Body::standard_input});
        command.stdin_mode = platform::ProcessCommand::Stdin::piped;
        command.stdin_data = body;
        command.no_window = true;
        constexpr std::string_view kSilent = "Ollama WSL ne répond pas au déchargement";
        const auto output = core::run_child_process(std::move(command), kUnloadWslLimit, endpoints.wsl_program);
        // A run that could not be made and one that passed its time limit are told alike, as
        // silence.
        if (!output || output->timed_out) return std::unexpected(std::string(kSilent) + ".");
        if (output->exit_code != 0) {
            // curl's exit status, never its standard error.
            const std::string reason =
                core::curl_exit_text(core::curl_url_host(endpoints.wsl_api_base_url), output->exit_code);
            // curl ends with this code when it was told to fail on an HTTP error status, so Ollama
            // did answer: this is a refusal, not silence.
            if (output->exit_code == CURLE_HTTP_RETURNED_ERROR) {
                return std::unexpected("Ollama WSL a refusé le déchargement: " + reason + ".");
            }
            return std::unexpected(std::string(kSilent) + ": " + reason + ".");
        }
        const auto text = core::decode_command_output(output->stdout_bytes);
        // Output that cannot be decoded is treated as empty, and both count as no answer.
        const std::string_view answer = text ? core::trim_unicode_white_space_strict(*text) : std::string_view();
        if (answer.empty()) return std::unexpected(std::string(kSilent) + ".");
        KVH_TRY(judge_unload_answer(
            answer, "Réponse de déchargement WSL illisible: ", "Ollama WSL a refusé le déchargement: "));
    } else {
        const std::string label(runtime_tag(false));
        core::HttpRequest request;
        request.method = "POST";
        request.url = endpoints.api_base_url + "/api/generate";
        request.headers = {{"Content-Type", "application/json"}};
        request.body = body;
        request.use_proxy = false;
        request.follow_redirects = false;
        request.total_timeout = kUnloadHttpLimit;
        request.max_response_bytes = kOllamaApiMaxBodyBytes;
        // Goes on to the body for a 2xx status only; any other ends the transfer at the headers.
        request.on_headers = [](const core::HttpResponse& head) { return head.status >= 200 && head.status <= 299; };
        const auto reply = core::http_request(request);
        const long status = reply ? reply->status : reply.error().status;
        // The order sorts the failures: first a refusing status, whether it came with a reply or
        // an error, then no status at all as silence. What is left is a 2xx whose body did not
        // come through.
        if (status != 0 && (status < 200 || status > 299)) {
            return std::unexpected(label + " a refusé le déchargement (HTTP " + std::to_string(status) + ").");
        }
        if (!reply && status == 0) return std::unexpected(label + " ne répond pas au déchargement.");
        if (!reply) return std::unexpected("Réponse de déchargement illisible: " + removal_error_text(reply.error()));
        KVH_TRY(judge_unload_answer(reply->body,
                                    "Réponse de déchargement illisible: ", "Ollama a refusé le déchargement: "));
    }
    nlohmann::ordered_json answer;
    answer["model"] = name;
    answer["unloaded"] = true;
    return answer;
}

}  // namespace korvanta::model_runtime
