/*
 * Sends one request to the Ollama API and returns parsed JSON, or an error marked as failed, timed
 * out or cancelled. A request with a client runs through libcurl in this process; one without runs
 * curl inside WSL as a child process. Both paths poll the cancel flag while they wait, cap the
 * size of the reply and end in the same JSON parser. A client owns one pair of curl handles that
 * its calls reuse, so it can carry one call at a time.
 */
#include "decision_quality/ollama_calls.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <future>
#include <nlohmann/json.hpp>

#include "core/curl_transfer.hpp"
#include "core/process_runner.hpp"
#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "core/wsl.hpp"

namespace korvanta::decision_quality {

// Owned through a unique_ptr, so moving a client moves the pointer and the handles are freed once.
// Either may be null when construction stopped halfway.
struct BenchHttpClient::Handles {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    ~Handles() {
        if (easy != nullptr) curl_easy_cleanup(easy);
        if (multi != nullptr) curl_multi_cleanup(multi);
    }
};

BenchHttpClient::BenchHttpClient(std::string base_url, std::unique_ptr<Handles> handles)
    : base_url_(std::move(base_url)), handles_(std::move(handles)) {}
// Defaulted here rather than in the class because destroying the unique_ptr needs the complete
// Handles type.
BenchHttpClient::BenchHttpClient(BenchHttpClient&&) noexcept = default;
BenchHttpClient& BenchHttpClient::operator=(BenchHttpClient&&) noexcept = default;
BenchHttpClient::~BenchHttpClient() = default;

namespace {

// The text goes with the failed kind; timeouts and cancels are returned with an empty text, and
// their kind alone tells them apart.
OllamaCallError call_failed(std::string text) { return {OllamaCallFailure::failed, std::move(text)}; }

// Parsing runs with exceptions off, so malformed text comes back as a discarded value. Any valid
// JSON passes, not just an object; its shape is left to the caller.
std::expected<nlohmann::json, OllamaCallError> bench_parse_reply(std::string_view text) {
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::unexpected(call_failed(std::string(kOllamaResponseJson)));
    return value;
}

std::string http_status_text(long status) {
    return "OLLAMA_HTTP_" + std::to_string(status) + " : requête refusée ; vérifiez le modèle installé.";
}

// The reply body: refused at its first byte unless the status is 2xx,
// refused past kBenchReplyMaxBytes.
struct BenchTransfer final : core::CurlBodySink {
    explicit BenchTransfer(CURL* easy) : CurlBodySink(easy, kBenchReplyMaxBytes) {}

    std::string buffer;
    bool refused_status = false;
    bool over_limit = false;

    bool accept_status(long status) override {
        refused_status = status < 200 || status > 299;
        return !refused_status;
    }
    bool over_cap() override {
        over_limit = true;
        return false;
    }
    bool accept(std::string_view data) override {
        buffer.append(data);
        return true;
    }
    bool failed() override { return false; }
};

std::expected<nlohmann::json, OllamaCallError> native_call(const OllamaCallRequest& request,
                                                           const core::CancelFlag& cancel,
                                                           const BenchEndpoints& endpoints) {
    BenchHttpClient::Handles& handles = request.client->handles();
    CURL* easy = handles.easy;
    // The handle still holds the previous call's options, including pointers to that call's body,
    // headers and sink, which are gone by now. The reset clears them but keeps open connections
    // for reuse.
    curl_easy_reset(easy);
    const std::string url = request.client->base_url() + std::string(request.path);
    // Rounded up and kept at 1 or more, because libcurl reads a timeout of 0 as no limit: 1.2 ms
    // becomes 2, and a zero or negative timeout becomes 1.
    const auto total_ms = std::max<long long>(1, std::chrono::ceil<std::chrono::milliseconds>(request.timeout).count());
    BenchTransfer transfer(easy);
    core::set_curl_transfer_options(easy, {.url = url.c_str(),
                                           .connect_timeout = kBenchConnectTimeout,
                                           .total_timeout = std::chrono::milliseconds(total_ms),
                                           .body = &transfer});
    // Bypasses any proxy, including one set through environment variables.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_slist* headers = nullptr;
    // Declared at this level because CURLOPT_POSTFIELDS keeps the pointer without copying the
    // bytes; the text must outlive the transfer.
    std::string body_text;
    if (request.body != nullptr) {
        // Dumping throws on invalid UTF-8. It comes before the header list is allocated, so that
        // throw leaks nothing.
        body_text = request.body->dump();
        headers = curl_slist_append(headers, "Content-Type: application/json");
        // An empty value removes the header. Otherwise libcurl may announce a larger body with
        // Expect: 100-continue and wait for an answer before sending it.
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body_text.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_text.size()));
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    // Frees the list on every return below, after the transfer has finished with it.
    struct HeaderList {
        curl_slist* list;
        ~HeaderList() { curl_slist_free_all(list); }
    } header_list{headers};

    const core::CurlWaitResult waited = core::drive_curl_transfer(
        handles.multi, easy, endpoints.cancel_poll, [&cancel] { return cancel.raised(); },
        core::CurlPollFailure::ignored);
    if (waited.end == core::CurlWaitEnd::not_added)
        return std::unexpected(call_failed(std::string(kOllamaUnavailable)));
    if (waited.end == core::CurlWaitEnd::stopped) {
        // Removed mid-transfer: libcurl closes that connection.
        return std::unexpected(OllamaCallError{OllamaCallFailure::cancelled, {}});
    }
    // An end without a curl code of its own is treated as a failed one, so the checks below need
    // to read a single result.
    const CURLcode result = waited.end == core::CurlWaitEnd::done ? waited.code : CURLE_FAILED_INIT;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // Comes before the result checks because refusing the status aborts the transfer and makes
    // curl report an error. The second half catches a reply with no body, where the sink never saw
    // a status: an empty 404 ends with CURLE_OK.
    if (transfer.refused_status || (result == CURLE_OK && (status < 200 || status > 299))) {
        return std::unexpected(call_failed(http_status_text(status)));
    }
    if (transfer.over_limit) return std::unexpected(call_failed(std::string(kOllamaResponseLimit)));
    if (result == CURLE_OPERATION_TIMEDOUT) return std::unexpected(OllamaCallError{OllamaCallFailure::timed_out, {}});
    if (result != CURLE_OK) {
        // Status 0 means no reply line arrived, so the server could not be reached; any other
        // value means the reply broke off after its headers.
        return std::unexpected(call_failed(std::string(status == 0 ? kOllamaUnavailable : kOllamaResponseRead)));
    }
    return bench_parse_reply(transfer.buffer);
}

std::expected<nlohmann::json, OllamaCallError> wsl_call(const OllamaCallRequest& request,
                                                        const core::CancelFlag& cancel,
                                                        const BenchEndpoints& endpoints) {
    platform::ProcessCommand command;
    command.program = endpoints.wsl_program;
    // Starting in / keeps the call independent of the caller's Windows directory, and --exec skips
    // the user's default shell.
    command.args = {
        "--cd",
        "/",
        "--exec",
        "sh",
        "-lc",
        wsl_bench_curl_command(request.timeout, request.path, request.body != nullptr, endpoints.api_base_url)};
    command.no_window = true;
    if (request.body != nullptr) {
        // The body travels through standard input, so its text needs no shell quoting and stays
        // clear of command-line length limits.
        command.stdin_mode = platform::ProcessCommand::Stdin::piped;
        command.stdin_data = request.body->dump();
    } else {
        command.stdin_mode = platform::ProcessCommand::Stdin::null;
    }
    // Two seconds beyond curl's own limit, so that curl normally gives up first and its exit
    // status can be read. For 2.5 s, curl gets 2 s and the process 4.5 s.
    const auto limit = std::chrono::ceil<std::chrono::milliseconds>(request.timeout) + std::chrono::milliseconds(2000);
    std::future<std::expected<core::ProcessOutput, core::ProcessRunFault>> job;
    try {
        // The job owns the command and the limit by value. It can outlive this function after a
        // cancel, so it must not refer to locals.
        job = core::TaskRuntime::instance().run_blocking([command = std::move(command), limit]() mutable {
            return core::run_child_process(std::move(command), limit, "API Ollama WSL");
        });
    } catch (const std::exception&) {
        // The exception's text is the system's, in English.
        return std::unexpected(call_failed("Tâche WSL interrompue: lancement refusé par le système"));
    }
    // The process cannot be stopped from here: once the cancel is seen its
    // result is left to the pool and dropped.
    while (job.wait_for(endpoints.cancel_poll) != std::future_status::ready) {
        // Looked at after each poll interval that ends without a result; a job that finishes
        // within the first interval is returned even if the cancel was raised.
        if (cancel.raised()) return std::unexpected(OllamaCallError{OllamaCallFailure::cancelled, {}});
    }
    std::expected<core::ProcessOutput, core::ProcessRunFault> run;
    try {
        run = job.get();
    } catch (const std::exception&) {
        return std::unexpected(call_failed("Tâche WSL interrompue: erreur du système"));
    } catch (...) {
        return std::unexpected(call_failed("Tâche WSL interrompue: erreur inconnue"));
    }
    // A process that ran out of time is not a fault here: it arrives as an output with timed_out
    // set and is sorted out at the end.
    if (!run) return std::unexpected(call_failed(std::move(run).error().message));
    if (run->stdout_bytes.size() > kBenchReplyMaxBytes) {
        return std::unexpected(call_failed(std::string(core::kPipedReplyLimitText)));
    }
    // Tested before the exit status, so output that is not UTF-8 gives this error even when curl
    // failed too.
    if (!core::is_strict_utf8(run->stdout_bytes)) return std::unexpected(call_failed("OLLAMA_RESPONSE_UTF8"));
    return wsl_call_outcome(run->timed_out, run->exit_code, run->stdout_bytes,
                            core::curl_url_host(endpoints.api_base_url));
}

}  // namespace

// Library setup must succeed before any handle is created. If just one handle is obtained, the
// early return frees it through the Handles destructor.
std::expected<BenchHttpClient, std::string> build_bench_http_client(std::string_view base_url) {
    const std::string unavailable = "Client API Ollama indisponible: " + std::string(core::kHttpClientUnavailable);
    if (core::curl_library_init() != CURLE_OK) return std::unexpected(unavailable);
    auto handles = std::make_unique<BenchHttpClient::Handles>();
    handles->multi = curl_multi_init();
    handles->easy = curl_easy_init();
    if (handles->multi == nullptr || handles->easy == nullptr) return std::unexpected(unavailable);
    // Trailing slashes are dropped because the request path is appended as it is and has to bring
    // its own.
    std::string url(base_url);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return BenchHttpClient(std::move(url), std::move(handles));
}

std::string wsl_bench_curl_command(std::chrono::nanoseconds timeout, std::string_view path, bool with_body,
                                   std::string_view base_url) {
    // Whole seconds, rounded down but at least 1: 2.9 s becomes 2 and 0.4 s becomes 1. Rounding
    // down leaves the process limit in wsl_call room to spare.
    const auto seconds = std::max<long long>(1, std::chrono::floor<std::chrono::seconds>(timeout).count());
    std::string url(base_url);
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += path;
    return core::wsl_curl_script({.url = url,
                                  .max_time = std::chrono::seconds(seconds),
                                  .max_bytes = 262144,
                                  .body = with_body ? core::WslCurlCall::Body::standard_input
                                                    : core::WslCurlCall::Body::none});
}

// Works on plain values and starts no process, so each outcome can be tried without WSL. Timeouts
// are sorted out before the size and connection errors, as a process that was stopped has no
// meaningful exit status.
std::expected<nlohmann::json, OllamaCallError> wsl_call_outcome(bool process_timed_out, int exit_code,
                                                                std::string_view stdout_text, std::string_view host) {
    // Both conditions are needed: a timed-out process may have left partial output, which must not
    // be parsed as a reply.
    if (exit_code == 0 && !process_timed_out) return bench_parse_reply(stdout_text);
    // curl's exit status, never its standard error.
    const core::HttpFault fault = core::curl_exit_fault(exit_code);
    // Two clocks can end the call, the process limit and curl's own; callers get the same kind for
    // both.
    if (process_timed_out || fault == core::HttpFault::timed_out) {
        return std::unexpected(OllamaCallError{OllamaCallFailure::timed_out, {}});
    }
    // Past --max-filesize (curl 8 also on a reply of unknown length): as an
    // output past the cap, which curl 7 lets through.
    if (fault == core::HttpFault::too_large) {
        return std::unexpected(call_failed(std::string(core::kPipedReplyLimitText)));
    }
    return std::unexpected(
        call_failed(std::string(kOllamaWslUnavailablePrefix) + core::curl_exit_text(host, exit_code) + "."));
}

// A null client selects the WSL path. Exceptions from either path, such as a body that cannot be
// dumped or a failed allocation, become an ordinary failure, so callers handle the returned error
// alone.
std::expected<nlohmann::json, OllamaCallError> call_ollama_cancellable(const OllamaCallRequest& request,
                                                                       const core::CancelFlag& cancel,
                                                                       const BenchEndpoints& endpoints) {
    try {
        return request.client != nullptr ? native_call(request, cancel, endpoints)
                                         : wsl_call(request, cancel, endpoints);
    } catch (...) {
        return std::unexpected(call_failed(std::string(kOllamaUnavailable)));
    }
}

}  // namespace korvanta::decision_quality
