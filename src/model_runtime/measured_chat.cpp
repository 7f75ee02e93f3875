/*
 * Runs one chat pass against Ollama and turns its answer into a BenchmarkResult. run_ollama_chat
 * shortens the timeout to the run's deadline and calls bounded_chat, which reads the model's
 * details, checks its capabilities, builds the body and then generates, either in a blocking WSL
 * task or over HTTP. HTTP requests take the drop flag as a cancel test, while WSL tasks are polled
 * through await_blocking_task. The HTTP path ends by asking where the model sits.
 */
#include "model_runtime/measured_chat.hpp"

#include <future>
#include <nlohmann/json.hpp>

#include "core/http_client.hpp"
#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "model_runtime/measurement.hpp"
#include "model_runtime/ollama_answers.hpp"
#include "model_runtime/thinking_policy.hpp"
#include "core/try.hpp"

namespace korvanta::model_runtime {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// A time limit in whole milliseconds, rounded up: a limit cut to the
// deadline never ends a wait before the deadline itself.
milliseconds limit_ms(std::chrono::nanoseconds duration) { return std::chrono::ceil<milliseconds>(duration); }

// Without a flag the result is an empty function. Otherwise the lambda keeps the flag's pointer
// and not the settings, so the flag must outlive the request that polls it.
std::function<bool()> dropped_test(const PassSettings& settings) {
    if (settings.dropped == nullptr) return {};
    return [flag = settings.dropped] { return flag->raised(); };
}

bool pass_dropped(const PassSettings& settings) { return settings.dropped != nullptr && settings.dropped->raised(); }

// A time limit for libcurl or a child process: at least 1 ms, since 0
// means none there.
milliseconds bounded_ms(const PassSettings& settings, std::chrono::nanoseconds limit) {
    // Past the deadline within_deadline gives 0, which the lower bound turns into 1 ms, so the
    // request ends quickly instead of running without a limit.
    return std::max(limit_ms(settings.within_deadline(limit)), milliseconds(1));
}

// Why a wait ended early: the drop, else the deadline.
std::string ended_early_text(const PassSettings& settings) {
    return std::string(pass_dropped(settings) ? kPassDropped : kRunDeadlineReached);
}

// Waits for a blocking task, watching the drop flag and the deadline:
// nothing when the pass was dropped or ran out of time (the task goes on
// and its outcome is thrown away with the shared state). get() rethrows
// what the task threw.
template <class T>
std::optional<T> await_blocking_task(std::future<T>& task, const PassSettings& settings) {
    // With neither a flag nor a deadline there is nothing to watch and get() simply blocks.
    // Otherwise the task is polled every 20 ms; one found finished is returned even if the drop
    // came meanwhile.
    if (settings.dropped != nullptr || settings.deadline) {
        while (task.wait_for(milliseconds(20)) != std::future_status::ready) {
            if (pass_dropped(settings) || settings.past_deadline()) return std::nullopt;
        }
    }
    return task.get();
}

std::string task_failure_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "erreur inconnue";
    }
}

std::expected<json, OllamaFailure> model_details(const ChatPassRequest& request, const PassSettings& settings) {
    const json show_request{{"model", request.model}, {"verbose", false}};
    if (request.via_wsl) {
        try {
            // The task gets copies of the request and endpoints because it may outlive this call
            // when the wait ends early. A failure to start it and an exception inside it both
            // become kShowTaskFailed.
            auto task = core::TaskRuntime::instance().run_blocking([show_request, endpoints = settings.endpoints] {
                return wsl_curl_ollama_show(show_request, endpoints);
            });
            auto details = await_blocking_task(task, settings);
            if (!details) return std::unexpected(ended_early_text(settings));
            return std::move(*details);
        } catch (...) {
            return std::unexpected(std::string(kShowTaskFailed));
        }
    }
    // With the default second the limits are 2 s to connect and 6 s in all; with 1.5 s left before
    // the deadline both shrink to about 1.5 s.
    auto details = ollama_json_request(settings.endpoints.api_base_url + "/api/show", show_request.dump(),
                                       bounded_ms(settings, settings.details_second * 2),
                                       bounded_ms(settings, settings.details_second * 6), kShowUnavailable,
                                       dropped_test(settings));
    // Tested before the reply is handed on, so a drop wins over whatever the request returned.
    if (pass_dropped(settings)) return std::unexpected(std::string(kPassDropped));
    return details;
}

// A JSON reply of a GET with the pass's client settings, or nothing.
std::optional<json> runtime_fact(std::string_view path, const ChatPassRequest& request, const PassSettings& settings) {
    core::HttpRequest get;
    get.url = settings.endpoints.api_base_url + std::string(path);
    get.use_proxy = false;
    get.follow_redirects = false;
    get.connect_timeout = milliseconds(0);
    get.total_timeout = bounded_ms(settings, request.timeout);
    get.max_response_bytes = kRuntimeFactsMaxBytes;
    get.is_cancelled = dropped_test(settings);
    const auto reply = core::http_request(get);
    if (!reply || reply->status < 200 || reply->status > 299) return std::nullopt;
    // Exceptions are off here: a malformed body yields a discarded value, treated like a missing
    // reply.
    json value = json::parse(reply->body, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// Best effort: without a usable /api/ps reply or a placement read from it, the pass stays as it
// was. The /api/tags size is an optional input to that lookup, so its absence is not a failure.
// Each request may take up to request.timeout again, within the deadline.
void read_runtime_facts(BenchmarkResult& pass, const ChatPassRequest& request, const PassSettings& settings) {
    const auto ps = runtime_fact("/api/ps", request, settings);
    if (!ps) return;
    std::optional<std::uint64_t> listed_size;
    if (const auto tags = runtime_fact("/api/tags", request, settings)) {
        listed_size = find_ollama_model_size(*tags, request.model);
    }
    if (const auto placement = read_ollama_ps_models(*ps, request.model, listed_size)) {
        apply_ollama_placement(pass, *placement);
    }
}

}  // namespace

std::chrono::nanoseconds PassSettings::within_deadline(std::chrono::nanoseconds limit) const {
    if (!deadline) return limit;
    const auto left = *deadline - std::chrono::steady_clock::now();
    // For a 10 s limit, 3 s left gives 3 s; a deadline 2 s ago gives min(10, -2) = -2, raised to
    // 0.
    return std::max(std::min(limit, std::chrono::duration_cast<std::chrono::nanoseconds>(left)),
                    std::chrono::nanoseconds(0));
}

bool PassSettings::past_deadline() const { return deadline && std::chrono::steady_clock::now() >= *deadline; }

namespace {

std::expected<BenchmarkResult, OllamaFailure> bounded_chat(const ChatPassRequest& request,
                                                           const PassSettings& settings) {
    auto details = KVH_TRY(model_details(request, settings));
    const auto profile = KVH_TRY(check_ollama_model_capabilities(request.model, details));

    json body = build_ollama_chat_request(request.model, request.prompt, request.force_cpu, request.deterministic,
                                          request.num_predict, request.tuning);
    apply_thinking_options(profile, body);
    // Taken after apply_thinking_options, so the note is made from the body with those options in
    // place.
    const std::string thinking_note = thinking_profile_note(profile, body);
    const std::string_view processor = request.force_cpu ? "cpu" : "auto";

    if (request.via_wsl) {
        try {
            auto task = core::TaskRuntime::instance().run_blocking(
                [request, processor, thinking_note, body, endpoints = settings.endpoints] {
                    return wsl_ollama_api_request(request.model, request.prompt, processor, thinking_note,
                                                  std::max(limit_ms(request.timeout), milliseconds(1)), body,
                                                  endpoints);
                });
            auto pass = await_blocking_task(task, settings);
            if (!pass) return std::unexpected(ended_early_text(settings));
            return std::move(*pass);
        } catch (...) {
            return std::unexpected("Tâche API Ollama WSL interrompue: " + task_failure_text(std::current_exception()));
        }
    }

    // The clock starts after the details and the checks, so elapsed leaves them out.
    const auto start = std::chrono::steady_clock::now();
    auto answer = ollama_json_request(settings.endpoints.api_base_url + "/api/chat", body.dump(), milliseconds(0),
                                      std::max(limit_ms(request.timeout), milliseconds(1)), kGenerationUnavailable,
                                      dropped_test(settings));
    if (pass_dropped(settings)) return std::unexpected(std::string(kPassDropped));
    const auto answered = KVH_TRY(std::move(answer));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    auto pass = KVH_TRY(parse_ollama_generation(request.model, request.prompt, answered, elapsed, processor));
    // An absent measurement note or an empty thinking note leaves a stray space, which the trim
    // removes.
    const std::string note = pass.measurement_note.value_or("") + " " + thinking_note;
    pass.measurement_note = std::string(core::trim_unicode_white_space(note));
    read_runtime_facts(pass, request, settings);
    if (pass_dropped(settings)) return std::unexpected(std::string(kPassDropped));
    return pass;
}

}  // namespace

std::expected<BenchmarkResult, OllamaFailure> run_ollama_chat(const ChatPassRequest& asked,
                                                              const PassSettings& settings) {
    if (settings.past_deadline()) return std::unexpected(std::string(kRunDeadlineReached));
    ChatPassRequest request = asked;
    // An asked timeout of 180 s with 40 s left on the run becomes 40 s.
    request.timeout = settings.within_deadline(asked.timeout);
    auto pass = bounded_chat(request, settings);
    // Whatever a request cut at the deadline answered, the run is out of time.
    if (!pass && !pass_dropped(settings) && settings.past_deadline()) {
        return std::unexpected(std::string(kRunDeadlineReached));
    }
    // A success is kept even if the deadline passed meanwhile, and a failure with the drop flag
    // raised is returned unchanged.
    return pass;
}

std::expected<BenchmarkResult, OllamaFailure> ollama_chat_pass(std::string model, std::string prompt,
                                                               std::chrono::nanoseconds timeout,
                                                               std::optional<std::uint32_t> num_predict,
                                                               bool deterministic, bool via_wsl,
                                                               const PassSettings& settings) {
    ChatPassRequest request;
    request.model = std::move(model);
    request.prompt = std::move(prompt);
    request.timeout = timeout;
    // Takes effect only with deterministic set: build_ollama_chat_request ignores it for other
    // passes.
    request.num_predict = num_predict;
    request.deterministic = deterministic;
    request.via_wsl = via_wsl;
    return run_ollama_chat(request, settings);
}

}  // namespace korvanta::model_runtime
