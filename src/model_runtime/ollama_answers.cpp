/*
 * Turns Ollama's JSON into the program's records, and failed calls into French texts, with a fault
 * kind where one is known. A generation run in WSL goes from request body to curl, from reply text
 * to JSON, and then to parse_ollama_generation, which builds the BenchmarkResult; a later look at
 * /api/ps and /api/tags adds how much of the model sits in video memory. Other requests go over
 * HTTP and return the parsed JSON. No changing state is kept between calls, and a failed request
 * is not sent again here.
 */
#include "model_runtime/ollama_answers.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/curl_transfer.hpp"
#include "core/json_records.hpp"
#include "core/process_runner.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/wsl.hpp"
#include "model_runtime/cli_text.hpp"
#include "model_runtime/measurement.hpp"
#include "model_runtime/model_names.hpp"
#include "core/try.hpp"

namespace korvanta::model_runtime {
namespace {

using nlohmann::json;

// What a person reads when Ollama refuses or answers amiss.
constexpr std::string_view kGenerationRefusedText =
    "Ollama a refusé la génération : vérifie le modèle et la version du runtime. Aucune relance automatique.";
// Set as the error of a pass that is still returned as a result, while the other texts of this
// group go into failures.
constexpr std::string_view kNoFinalAnswerText =
    "Le modèle n'a donné aucune réponse finale : son raisonnement seul n'est pas un résultat.";
constexpr std::string_view kShowJsonText =
    "Détails du modèle illisibles : la réponse d'Ollama n'est pas un JSON valide.";
constexpr std::string_view kReplyTooLargeText = "Réponse d'Ollama trop volumineuse.";
constexpr std::string_view kReplyCutText =
    "Réponse d'Ollama interrompue avant sa fin (connexion coupée ou délai dépassé).";
constexpr std::string_view kReplyNotJsonText = "Réponse d'Ollama illisible : ce n'est pas un JSON valide.";

std::string ollama_refused_status_text(long status) {
    return "Ollama a refusé la requête (HTTP " + std::to_string(status) +
           ") : vérifie que le modèle est installé et que le runtime est à jour. Aucune relance automatique.";
}

// Saturates where a plain cast would wrap: 4294967296 becomes 4294967295, not 0.
std::uint32_t clamp_u32(std::uint64_t value) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 4294967295u));
}

// One decimal, halves away from zero: 12.25 gives 12.3.
double round_rate(double value) { return std::round(value * 10.0) / 10.0; }

// A size of 0 is treated as absent, so it cannot pass for a known size.
std::optional<std::uint64_t> positive_size(const json& entry, const char* key) {
    const auto value = core::json_unsigned(core::json_member(entry, key));
    if (!value || *value == 0) return std::nullopt;
    return value;
}

// `model` is read only when `name` is missing. A `name` that is there but is not a string gives an
// empty name.
std::string entry_name_lower(const json& entry) {
    std::string name;
    if (const auto it = entry.find("name"); it != entry.end()) {
        if (it->is_string()) name = it->get<std::string>();
    } else if (const auto m = entry.find("model"); m != entry.end() && m->is_string()) {
        name = m->get<std::string>();
    }
    return core::unicode_lower(core::trim_unicode_white_space(name));
}

// Without a ':' find gives npos and substr returns the whole text, so "llama3" and "llama3:8b"
// both give "llama3".
std::string_view before_colon(std::string_view name) { return name.substr(0, name.find(':')); }

// Absent, null and empty-string members count as no value. A member of another type counts,
// whatever it holds.
bool holds_value(const json& entry, const char* key) {
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) return false;
    return !(it->is_string() && it->get_ref<const std::string&>().empty());
}

std::optional<json> parse_json_text(std::string_view text) {
    // The last argument turns exceptions off: malformed text gives a discarded value, which
    // becomes nullopt here.
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// Ollama's own words in an answer: its string "error" member.
std::string ollama_error_words(const json& answer) {
    if (!answer.is_object()) return {};
    const auto it = answer.find("error");
    return it != answer.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

json build_ollama_unload_request(std::string_view model) {
    return json{{"model", std::string(model)}, {"prompt", ""}, {"stream", false}, {"keep_alive", 0}};
}

std::expected<BenchmarkResult, OllamaFailure> parse_ollama_generation(std::string model, std::string prompt,
                                                                      const json& answer,
                                                                      std::chrono::nanoseconds elapsed,
                                                                      std::string_view execution_mode) {
    // An `error` member of any type makes the generation a failure. Its words, when it is a
    // string, serve to choose the kind; the reader gets the fixed text.
    if (answer.is_object() && answer.contains("error")) {
        const std::string words = ollama_error_words(answer);
        return std::unexpected(
            OllamaFailure(std::string(kGenerationRefusedText), ollama_fault_kind({.refusal_words = words})));
    }
    // An answer that is not an object is read as an empty one, so the look-ups below stay valid
    // and the pass ends without success, with the no-final-answer error.
    static const json kEmpty = json::object();
    const json& a = answer.is_object() ? answer : kEmpty;
    std::string raw;
    const json::json_pointer content("/message/content");
    // The chat shape comes first, then the `response` member of a plain generation. With a JSON
    // pointer, contains() is false when `message` is missing, so at() is not reached and cannot
    // throw.
    if (a.contains(content) && a.at(content).is_string()) {
        raw = a.at(content).get<std::string>();
    } else if (const auto it = a.find("response"); it != a.end() && it->is_string()) {
        raw = it->get<std::string>();
    }
    const std::string text(core::trim_unicode_white_space(raw));
    const std::size_t chars = scalar_count(text);
    std::string done_reason;
    if (const auto it = a.find("done_reason"); it != a.end() && it->is_string()) {
        done_reason = std::string(core::trim_unicode_white_space(it->get<std::string>()));
    }
    const auto done_it = a.find("done");
    // A `done` that is absent or not a boolean sets neither flag: the pass cannot succeed then,
    // but this alone does not mark it truncated.
    const bool done_true = done_it != a.end() && done_it->is_boolean() && done_it->get<bool>();
    const bool done_false = done_it != a.end() && done_it->is_boolean() && !done_it->get<bool>();
    // One sign is enough: more characters than the 12000 that bound output_text below, a stop for
    // length, or a `done` of false.
    const bool truncated = chars > 12000 || done_reason == "length" || done_reason == "max_tokens" || done_false;

    const auto eval_count = core::uint_at(a, "/eval_count");
    const auto eval_duration = core::uint_at(a, "/eval_duration");
    const auto prompt_count = core::uint_at(a, "/prompt_eval_count");
    const auto prompt_cached = core::uint_at(a, "/prompt_eval_cached_count");
    const auto prompt_duration = core::uint_at(a, "/prompt_eval_duration");
    const auto total_duration = core::uint_at(a, "/total_duration");
    const auto load_duration = core::uint_at(a, "/load_duration");

    // Without eval_count the tokens are estimated at four characters each: 400 characters give 100
    // tokens. A reported 0 is kept as 0.
    const double tokens = eval_count ? static_cast<double>(*eval_count) : std::round(static_cast<double>(chars) * 0.25);
    const double elapsed_seconds = std::chrono::duration<double>(elapsed).count();
    // Ollama's durations are in nanoseconds, hence the 1e9. When eval_duration is missing or zero,
    // the caller's elapsed time stands in for it, which covers more than the generation of tokens.
    const double seconds =
        eval_duration && *eval_duration != 0 ? static_cast<double>(*eval_duration) / 1e9 : elapsed_seconds;
    const std::uint64_t count = prompt_count.value_or(0);
    const std::uint64_t cached = prompt_cached.value_or(0);
    // Cached prompt tokens are left out because the rate is about evaluated ones. The comparison
    // keeps the unsigned subtraction from wrapping when `cached` exceeds `count`.
    const std::uint64_t uncached = count > cached ? count - cached : 0;
    double prompt_rate = 0.0;
    // With fewer than 32 evaluated tokens the rate stays 0. For example, 500 prompt tokens with
    // 100 cached leave 400; evaluated in 200000000 ns, or 0.2 s, they give 2000.0 per second.
    if (uncached >= 32 && prompt_duration && *prompt_duration != 0) {
        prompt_rate = round_rate(static_cast<double>(uncached) / (static_cast<double>(*prompt_duration) / 1e9));
    }

    BenchmarkResult pass;
    pass.model = std::move(model);
    pass.prompt = std::move(prompt);
    pass.elapsed_ms = static_cast<core::u128>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    pass.output_chars = chars;
    pass.estimated_tokens = clamp_u32(static_cast<std::uint64_t>(tokens));
    // Holds the estimate when Ollama gave no count; measurement_source, set below, tells the two
    // cases apart.
    pass.eval_count = pass.estimated_tokens;
    // The floor of 1 ms keeps the division finite. 50 tokens in 2 s give 25.0; with a time of zero
    // they would give 50000.0.
    pass.estimated_tokens_per_second = round_rate(tokens / std::max(seconds, 0.001));
    pass.prompt_eval_count = clamp_u32(count);
    pass.prompt_eval_cached_count = clamp_u32(cached);
    pass.prompt_tokens_per_second = prompt_rate;
    // Integer division drops the fraction: 1999999 ns becomes 1 ms. An absent duration reads as 0,
    // like a real zero.
    pass.total_duration_ms = total_duration.value_or(0) / 1'000'000;
    pass.load_duration_ms = load_duration.value_or(0) / 1'000'000;
    pass.prompt_eval_duration_ms = prompt_duration.value_or(0) / 1'000'000;
    pass.eval_duration_ms = eval_duration.value_or(0) / 1'000'000;
    // Both the counter and the duration must be present and non-zero for the rate to count as
    // measured; if either is not, the pass carries the estimate label and its note.
    if (eval_count && *eval_count != 0 && eval_duration && *eval_duration != 0) {
        pass.measurement_source = "ollama_api";
    } else {
        pass.measurement_source = "ollama_api_estimate";
        pass.measurement_note =
            "Métriques Ollama incomplètes ou nulles : compteur ou durée estimés, débit non qualifié comme mesure "
            "exacte.";
    }
    pass.output_text = std::string(core::utf8_prefix(text, 12000));
    pass.output_preview = std::string(core::utf8_prefix(text, 700));
    pass.output_truncated = truncated;
    pass.done_reason = std::move(done_reason);
    // A truncated answer can still be a success: `done` true and some text are enough, even when
    // the stop reason is "length".
    pass.success = done_true && !text.empty();
    if (text.empty()) {
        pass.error = std::string(kNoFinalAnswerText);
    }
    pass.execution_mode = std::string(execution_mode);
    // Stays so unless apply_ollama_placement later replaces it.
    pass.runtime_processor = "unknown";
    pass.created_at_ms = core::now_ms();
    return pass;
}

std::optional<std::uint64_t> find_ollama_model_size(const json& models_answer, std::string_view model) {
    if (!models_answer.is_object()) return std::nullopt;
    const auto models = models_answer.find("models");
    if (models == models_answer.end() || !models->is_array()) return std::nullopt;
    for (const json& entry : *models) {
        if (!entry.is_object()) continue;
        bool match = false;
        // Names are compared in their normal form, so a request for "llama3" finds "llama3:latest"
        // but not "llama3:8b". `model` is tried when `name` does not match.
        if (const auto it = entry.find("name");
            it != entry.end() && it->is_string() && same_ollama_model(it->get<std::string>(), model)) {
            match = true;
        } else if (const auto m = entry.find("model");
                   m != entry.end() && m->is_string() && same_ollama_model(m->get<std::string>(), model)) {
            match = true;
        }
        // The first match decides: if its size is missing or zero the result is nullopt, and later
        // entries are not looked at.
        if (match) return positive_size(entry, "size");
    }
    return std::nullopt;
}

std::optional<OllamaPlacement> read_ollama_ps_models(const json& ps_answer, std::string_view model,
                                                     std::optional<std::uint64_t> known_size) {
    if (!ps_answer.is_object()) return std::nullopt;
    const auto models = ps_answer.find("models");
    if (models == ps_answer.end() || !models->is_array()) return std::nullopt;
    const std::string wanted = core::unicode_lower(core::trim_unicode_white_space(model));
    const bool wanted_has_tag = wanted.find(':') != std::string::npos;
    const json* found = nullptr;
    for (const json& entry : *models) {
        if (!entry.is_object()) continue;
        const std::string name = entry_name_lower(entry);
        // Looser than the size search above: a wanted name without a tag accepts any tag, so
        // "llama3" finds "llama3:8b". With a tag the names must be equal, apart from case and
        // outer white space. The first match in list order is taken.
        if (name == wanted || (!wanted_has_tag && before_colon(name) == wanted)) {
            found = &entry;
            break;
        }
    }
    if (found == nullptr) return std::nullopt;
    const std::uint64_t size = core::uint_at(*found, "/size").value_or(0);
    const std::uint64_t vram = core::uint_at(*found, "/size_vram").value_or(0);
    // Takes the larger of the known size and the one reported here. A total that is too small
    // would overstate the share held in video memory.
    const std::uint64_t total = known_size && size < *known_size ? *known_size : size;
    // No size at all, or more video memory than the total, gives no placement rather than a
    // division by zero or a share above 100.
    if (total == 0 || vram > total) return std::nullopt;
    if (holds_value(*found, "remote_host") || holds_value(*found, "remote_model")) return std::nullopt;
    OllamaPlacement placement;
    // Scaled by 1000, rounded and divided by 10 to keep one decimal: 3 GB out of 8 GB is 0.375,
    // which becomes 375 and then 37.5.
    placement.gpu_offload_percent =
        std::clamp(std::round(static_cast<double>(vram) / static_cast<double>(total) * 1000.0) / 10.0, 0.0, 100.0);
    // "cpu" is decided on the bytes, not on the rounded share, so a small amount that rounds to
    // 0.0 is still "hybrid". 37.5 is "hybrid" too, and "gpu" starts at 95.
    placement.processor = vram == 0 ? "cpu" : placement.gpu_offload_percent >= 95 ? "gpu" : "hybrid";
    placement.model_size_bytes = total;
    placement.vram_bytes = vram;
    return placement;
}

// Both percentage fields get the same figure. The other benchmark fields, timings included, are
// left as they were.
void apply_ollama_placement(BenchmarkResult& pass, const OllamaPlacement& placement) {
    pass.gpu_share_percent = placement.gpu_offload_percent;
    pass.runtime_gpu_offload_percent = placement.gpu_offload_percent;
    pass.runtime_model_size_bytes = placement.model_size_bytes;
    pass.runtime_vram_bytes = placement.vram_bytes;
    pass.runtime_processor = placement.processor;
    pass.runtime_evidence_source = placement.evidence_source;
}

std::optional<OllamaPlacement> read_wsl_ollama_placement(std::string_view model, const Endpoints& endpoints) {
    // /api/ps is required, while /api/tags only adds the known size: if the tags cannot be read,
    // the size given by ps stands alone.
    const auto ps_text = wsl_ollama_reachable("/api/ps", endpoints);
    if (!ps_text) return std::nullopt;
    const auto ps = parse_json_text(*ps_text);
    if (!ps) return std::nullopt;
    std::optional<std::uint64_t> known;
    if (const auto tags_text = wsl_ollama_reachable("/api/tags", endpoints)) {
        if (const auto tags = parse_json_text(*tags_text)) known = find_ollama_model_size(*tags, model);
    }
    return read_ollama_ps_models(*ps, model, known);
}

std::string wsl_chat_curl_script(std::chrono::seconds time_limit, const Endpoints& endpoints) {
    const std::string url = endpoints.wsl_api_base_url + "/api/chat";
    // The body comes on standard input, so the prompt is no part of the script text. The reply is
    // capped at 262144 bytes, which is 256 KiB.
    return core::wsl_curl_script(
        {.url = url, .max_time = time_limit, .max_bytes = 262144, .body = core::WslCurlCall::Body::standard_input});
}

std::expected<BenchmarkResult, OllamaFailure> ollama_wsl_request(std::string model, std::string prompt,
                                                                 const json& body, std::chrono::milliseconds time_limit,
                                                                 std::string_view execution_mode,
                                                                 const Endpoints& endpoints) {
    const auto start = std::chrono::steady_clock::now();
    // curl gets whole seconds, cut down: 1500 ms becomes 1 s, while the runner below keeps the
    // full 1500 ms.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time_limit);
    platform::ProcessCommand command;
    command.program = endpoints.wsl_program;
    command.args = {"--cd", "/", "--exec", "sh", "-lc", wsl_chat_curl_script(seconds, endpoints)};
    std::string text;
    try {
        text = body.dump();
    } catch (const json::exception&) {
        // Its only failure: a text that is not UTF-8.
        return std::unexpected(
            std::string("Requête API Ollama WSL illisible : texte qui n'est pas de l'UTF-8 valide."));
    }
    auto reply = KVH_TRY(core::run_child_process_with_input(std::move(command), text, time_limit, "API Ollama WSL"));
    const OllamaFailure stopped("API Ollama WSL stoppée après " + std::to_string(seconds.count()) + " secondes.",
                                ollama_fault_kind({.time_limit = true}));
    if (reply.timed_out) return std::unexpected(stopped);
    if (!reply.success) {
        // curl's exit status, never its standard error.
        const core::HttpFault fault = core::curl_exit_fault(reply.exit_code);
        // curl's own --max-time, as the runner's.
        if (fault == core::HttpFault::timed_out) return std::unexpected(stopped);
        // Past --max-filesize (curl 8 also on a reply of unknown length):
        // as the runner's cap on a reply curl 7 lets through.
        if (fault == core::HttpFault::too_large) return std::unexpected(std::string(core::kPipedReplyLimitText));
        return std::unexpected(
            OllamaFailure("La génération dans WSL a échoué : " +
                              core::curl_exit_text(core::curl_url_host(endpoints.wsl_api_base_url), reply.exit_code) +
                              " ; vérifie le modèle et le runtime WSL. Aucune relance automatique.",
                          ollama_fault_kind({.http = fault})));
    }
    const auto answer = parse_json_text(reply.stdout_text);
    if (!answer) return std::unexpected(std::string("Réponse d'Ollama dans WSL incomplète ou invalide."));
    // The elapsed time is taken here, before the placement look-ups, so their requests do not
    // count in the pass.
    auto pass = KVH_TRY(parse_ollama_generation(std::move(model), std::move(prompt), *answer,
                                                std::chrono::steady_clock::now() - start, execution_mode));
    // Reads pass.model because `model` was moved from above. Without a placement the pass is still
    // returned, its processor left as "unknown".
    if (const auto placement = read_wsl_ollama_placement(pass.model, endpoints)) {
        apply_ollama_placement(pass, *placement);
    }
    return pass;
}

}  // namespace korvanta::model_runtime

namespace korvanta::model_runtime {

// Unlike the chat call, the body travels as an argument and standard input is null. The output is
// the reply body followed by the three digits of its HTTP status; these are checked and then cut
// off before parsing.
std::expected<json, OllamaFailure> wsl_curl_ollama_show(const json& request, const Endpoints& endpoints) {
    static constexpr std::string_view kUnavailable =
        "Détails du modèle indisponibles : vérifie Ollama et le modèle dans WSL.";
    std::string text;
    try {
        text = request.dump();
    } catch (const json::exception&) {
        return std::unexpected(
            std::string("Demande des détails du modèle illisible : texte qui n'est pas de l'UTF-8 valide."));
    }
    platform::ProcessCommand command;
    command.program = endpoints.wsl_program;
    command.args = core::wsl_curl_arguments({.form = core::WslCurlCall::Form::status,
                                             .url = endpoints.wsl_api_base_url + "/api/show",
                                             .max_time = std::chrono::seconds(6),
                                             .max_bytes = kWslShowMaxBodyBytes,
                                             .body = core::WslCurlCall::Body::argument,
                                             .body_text = text});
    command.stdin_mode = platform::ProcessCommand::Stdin::null;
    command.no_window = true;
    // Two seconds more than curl's own 6, so that curl can stop first and its exit status can name
    // the reason.
    const auto output = core::run_child_process(std::move(command), std::chrono::seconds(8), "Ollama modèle");
    if (!output) return std::unexpected(std::string(kUnavailable));
    const std::string& out = output->stdout_bytes;
    const std::string host = core::curl_url_host(endpoints.wsl_api_base_url);
    const auto unavailable_because = [](const std::string& reason) {
        return "Détails du modèle indisponibles : " + reason + " ; vérifie Ollama et le modèle dans WSL.";
    };
    if (output->timed_out) return std::unexpected(std::string(kUnavailable));
    if (output->exit_code != 0) {
        // curl's exit status, with the HTTP status it wrote after the body
        // (an error refused by --fail); never its standard error.
        const auto status = core::curl_written_status(out);
        return std::unexpected(
            OllamaFailure(unavailable_because(core::curl_exit_text(host, output->exit_code, status)),
                          ollama_fault_kind({.http = core::curl_exit_fault(output->exit_code)})));
    }
    // Past the cap: curl 7 lets a body of unknown length through, where
    // curl 8 stops at its --max-filesize (exit 63); both read the same.
    if (out.size() > kWslShowMaxBodyBytes + 3) {
        return std::unexpected(unavailable_because(core::http_fault_text(host, core::HttpFault::too_large)));
    }
    // Exactly 200 is accepted, not any 2xx. An output of {"a":1}200 passes, and {"a":1} is what
    // gets parsed.
    if (out.size() < 3 || !out.ends_with("200")) return std::unexpected(std::string(kUnavailable));
    auto answer = parse_json_text(std::string_view(out).substr(0, out.size() - 3));
    if (!answer) return std::unexpected(std::string(kShowJsonText));
    return std::move(*answer);
}

std::expected<BenchmarkResult, OllamaFailure> wsl_ollama_api_request(std::string model, std::string prompt,
                                                                     std::string_view execution_mode,
                                                                     std::string_view thinking_note,
                                                                     std::chrono::milliseconds time_limit,
                                                                     const json& body, const Endpoints& endpoints) {
    auto pass =
        KVH_TRY(ollama_wsl_request(std::move(model), std::move(prompt), body, time_limit, execution_mode, endpoints));
    // The two notes are joined by a space and then trimmed, so when one is missing no stray blank
    // stays at either end. The pass's own note comes first.
    const std::string note = pass.measurement_note.value_or("") + " " + std::string(thinking_note);
    pass.measurement_note = std::string(core::trim_unicode_white_space(note));
    return pass;
}

std::expected<core::PipedProcessReply, std::string> run_wsl_ollama_script(std::string script, std::string_view body,
                                                                          std::chrono::nanoseconds time_limit,
                                                                          const Endpoints& endpoints) {
    platform::ProcessCommand command;
    command.program = endpoints.wsl_program;
    command.args = {"--cd", "/", "--exec", "sh", "-lc", std::move(script)};
    command.no_window = true;
    // Two seconds beyond the caller's limit, so a script that keeps to that limit can end by
    // itself and give its exit status: 60 s becomes 62000 ms.
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(time_limit + std::chrono::seconds(2));
    return core::run_child_process_with_input(std::move(command), body, limit, "API Ollama WSL");
}

std::expected<json, OllamaFailure> ollama_json_request(std::string url, std::string body,
                                                       std::chrono::milliseconds connect_timeout,
                                                       std::chrono::milliseconds total_timeout,
                                                       std::string_view unavailable,
                                                       std::function<bool()> is_cancelled) {
    core::HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(body);
    request.use_proxy = false;
    request.follow_redirects = false;
    request.connect_timeout = connect_timeout;
    request.total_timeout = total_timeout;
    request.max_response_bytes = kOllamaJsonReplyMaxBytes;
    request.is_cancelled = std::move(is_cancelled);
    const auto reply = core::http_request(request);
    if (!reply) {
        const core::HttpError& error = reply.error();
        // The order matters. A refusing status wins even if the body then failed, and an oversized
        // reply comes next. After these, a non-zero status means the headers came but the body was
        // cut, and zero means no answer at all, which gets the caller's `unavailable` text.
        if (error.status != 0 && (error.status < 200 || error.status > 299))
            return std::unexpected(OllamaFailure(ollama_refused_status_text(error.status)));
        if (error.kind == core::HttpErrorKind::too_large) {
            return std::unexpected(std::string(kReplyTooLargeText));
        }
        const auto kind = ollama_fault_kind({.http = error.fault});
        if (error.status != 0) return std::unexpected(OllamaFailure(std::string(kReplyCutText), kind));
        return std::unexpected(OllamaFailure(std::string(unavailable), kind));
    }
    // Here the refusal's body was received, so Ollama's words can choose the kind. The text shown
    // stays the fixed one with the status number, and a body that is not JSON simply gives no
    // words.
    if (reply->status < 200 || reply->status > 299) {
        const auto refusal = parse_json_text(reply->body);
        const std::string words = refusal ? ollama_error_words(*refusal) : std::string();
        return std::unexpected(OllamaFailure(ollama_refused_status_text(reply->status),
                                             ollama_fault_kind({.refusal_words = words})));
    }
    auto value = parse_json_text(reply->body);
    if (!value) return std::unexpected(std::string(kReplyNotJsonText));
    return std::move(*value);
}

// For a body already in hand; unreadable text gives the same message as in ollama_json_request,
// but as a plain string without a kind.
std::expected<json, std::string> ollama_json_response(std::string_view body) {
    auto value = parse_json_text(body);
    if (!value) return std::unexpected(std::string(kReplyNotJsonText));
    return std::move(*value);
}

std::optional<std::expected<BenchmarkResult, OllamaFailure>> probe_ollama_or_docker(
    std::string_view model, std::string_view prompt, std::chrono::milliseconds time_limit, bool via_wsl,
    const Endpoints& endpoints) {
    // nullopt covers three cases: the WSL road, an API that answers the version probe, and no
    // Ollama container found. It is therefore no proof that the API is up.
    if (via_wsl) return std::nullopt;
    if (ollama_api_get("/api/version", false, endpoints)) return std::nullopt;
    return measure_ollama_in_docker(model, prompt, time_limit, endpoints);
}

}  // namespace korvanta::model_runtime
