/*
 * Asks Ollama's /api/ps which models are loaded and reports how much of one model sits in video
 * memory. probe_gpu_diagnostic checks the request, takes a process-wide permit and lowers the
 * cancel flag, then fetches the reply either over HTTP directly or with curl inside WSL. Both
 * routes give a PsRead: the body, or a status word that goes into the record unchanged.
 * read_gpu_placement then checks the body, picks the model and works out the share. A malformed
 * model name and a busy probe are returned as errors; faults of the read and of the reply become a
 * GpuDiagnostic with a status.
 */
#include "inspection/gpu_diagnostic.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/curl_transfer.hpp"
#include "core/http_client.hpp"
#include "core/json_records.hpp"
#include "core/process_runner.hpp"
#include "core/record_fields.hpp"
#include "core/task_runtime.hpp"
#include "core/time.hpp"
#include "core/wsl.hpp"

namespace korvanta::inspection {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// These words are both the error values of a PsRead and the status values of the finished record,
// which is why a read fault needs no translation.
constexpr std::string_view kGpuStatusEmpty = "empty";
constexpr std::string_view kGpuStatusInvalid = "invalid_response";
constexpr std::string_view kGpuStatusUnavailable = "unavailable";
constexpr std::string_view kGpuStatusTimeout = "timeout";
constexpr std::string_view kGpuStatusCancelled = "cancelled";
constexpr std::string_view kGpuStatusUnknown = "unknown";
// curl's --write-out "%{http_code}" after the body.
constexpr std::size_t kGpuWslStatusBytes = 3;

// One probe at a time in the process: taken without waiting, released by
// the holder's destructor on every path.
std::atomic<bool> g_gpu_diagnostic_permit_taken{false};

// Ownership of the process-wide flag, held by one object at a time. held_ tells whether this
// object is the one that must clear it.
class GpuDiagnosticPermit {
public:
    static std::optional<GpuDiagnosticPermit> try_take() {
        bool expected = false;
        // The exchange tests and sets in one step, so of two callers arriving together only one
        // sees false and gets the permit.
        if (!g_gpu_diagnostic_permit_taken.compare_exchange_strong(expected, true)) return std::nullopt;
        return GpuDiagnosticPermit();
    }
    // The source gives up ownership. try_take moves a temporary into its optional, and without the
    // exchange that temporary's destructor would free the permit just handed out.
    GpuDiagnosticPermit(GpuDiagnosticPermit&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    GpuDiagnosticPermit& operator=(GpuDiagnosticPermit&&) = delete;
    ~GpuDiagnosticPermit() { release(); }
    void release() {
        // Works once per holder. After an early release another probe may have taken the flag, and
        // the destructor must not clear it for that new owner.
        if (std::exchange(held_, false)) g_gpu_diagnostic_permit_taken.store(false);
    }

private:
    GpuDiagnosticPermit() = default;
    // Starts as true because the private constructor is reached only after try_take has set the
    // flag.
    bool held_ = true;
};

GpuRuntime read_gpu_runtime_field(core::RecordReader& r, std::string_view key) {
    const std::string word = r.string(key);
    // A failed read keeps the reader's own error and is not covered by the variant message below.
    // The native value returned after a failure is filler; the fault travels in the reader.
    if (!r.ok()) return GpuRuntime::native;
    if (word == "native") return GpuRuntime::native;
    if (word == "wsl") return GpuRuntime::wsl;
    r.fail("unknown variant `" + word + "`, expected `native` or `wsl`");
    return GpuRuntime::native;
}

// The runtime must be one of two words. The model may be left out, and an empty model later means
// the only one loaded.
constexpr std::array kGpuRequestFields = {
    core::field_with_rule<&GpuDiagnosticRequest::runtime, read_gpu_runtime_field>("runtime"),
    core::field<&GpuDiagnosticRequest::model>("model", core::Presence::defaulted),
};
constexpr core::RecordFields<GpuDiagnosticRequest> kGpuRequest{
    "Request", kGpuRequestFields, {.strict = true, .array_form = false}};

using GD = GpuDiagnostic;
constexpr std::array kGpuDiagnosticFields = {
    core::field<&GD::schema>("schema"),
    core::field<&GD::status>("status"),
    core::field<&GD::runtime>("runtime"),
    core::field<&GD::observed_at_ms>("observed_at_ms"),
    core::field<&GD::gpu_placement_percent>("gpu_placement_percent"),
    core::field<&GD::source>("source"),
    core::field<&GD::model_selection>("model_selection"),
    core::field<&GD::generation_started>("generation_started"),
    core::field<&GD::model_downloaded>("model_downloaded"),
    core::field<&GD::performance_measured>("performance_measured"),
    core::field<&GD::raw_response_persisted>("raw_response_persisted"),
};
constexpr core::RecordFields<GpuDiagnostic> kGpuDiagnostic{"GpuDiagnostic", kGpuDiagnosticFields};

bool is_gpu_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == ':' || c == '/' || c == '-';
}

// A JSON integer as a 64-bit value; nothing for floats, negatives and the rest.
std::optional<std::uint64_t> gpu_json_count(const json* value) {
    if (value == nullptr) return std::nullopt;
    // Unsigned values are tested first because is_number_integer also accepts them, and one above
    // the signed 64-bit maximum would turn negative in the next test.
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    }
    return std::nullopt;
}

// Missing, null and the empty string mean a local model. Any other value, even of an unexpected
// type, counts as remote, so no local share is worked out for it.
bool names_remote(const json* value) {
    if (value == nullptr || value->is_null()) return false;
    return !(value->is_string() && value->get_ref<const std::string&>().empty());
}

// GET of /api/ps with the diagnostic's client; `abandoned` drops the
// transfer once the probe no longer waits for it.
PsRead fetch_ollama_ps_native(const GpuDiagnosticEndpoints& endpoints, const std::atomic<bool>& abandoned) {
    core::HttpRequest request;
    request.url = endpoints.ps_url;
    request.connect_timeout = endpoints.connect_timeout;
    request.total_timeout = endpoints.total_timeout;
    request.use_proxy = false;
    // A redirect is not followed, so its 3xx status reaches the range check below and ends as
    // "unavailable".
    request.follow_redirects = false;
    request.max_response_bytes = kGpuDiagnosticMaxBodyBytes;
    // The flag is held by reference. It stays valid because the task that calls this function owns
    // a share of it until the call returns.
    request.is_cancelled = [&abandoned] { return abandoned.load(); };
    auto response = core::http_request(request);
    if (!response) {
        switch (response.error().kind) {
            case core::HttpErrorKind::timeout: return std::unexpected(std::string(kGpuStatusTimeout));
            case core::HttpErrorKind::too_large:
                // Cut on a declared length or while reading: too large either way,
                // unless the status already said the answer is unusable.
                if (response.error().status != 0 && (response.error().status < 200 || response.error().status > 299)) {
                    return std::unexpected(std::string(kGpuStatusUnavailable));
                }
                return std::unexpected(std::string(kGpuStatusInvalid));
            default: return std::unexpected(std::string(kGpuStatusUnavailable));
        }
    }
    if (response->status < 200 || response->status > 299) return std::unexpected(std::string(kGpuStatusUnavailable));
    return std::move(response->body);
}

// The native read raced against the cancel flag: the read is looked at
// first, then the flag, every watch interval.
PsRead read_ps_native_or_cancel(const GpuDiagnosticEndpoints& endpoints) {
    // Shared because a cancelled caller returns while the transfer may still be running. The task
    // keeps its own share of the flag and its own copy of the endpoints, and uses nothing on this
    // stack frame.
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    std::future<PsRead> read;
    try {
        read = core::TaskRuntime::instance().run_blocking(
            [endpoints, abandoned] { return fetch_ollama_ps_native(endpoints, *abandoned); });
    } catch (...) {
        return std::unexpected(std::string(kGpuStatusUnavailable));
    }
    for (;;) {
        if (read.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) {
            // get() rethrows whatever the task threw; it becomes a status here and does not escape
            // to the caller.
            try {
                return read.get();
            } catch (...) {
                return std::unexpected(std::string(kGpuStatusUnavailable));
            }
        }
        if (GPU_DIAGNOSTIC_CANCEL.raised()) {
            // Raised before returning, so the transfer left behind is told to stop and does not
            // run on to its full time limit.
            abandoned->store(true);
            return std::unexpected(std::string(kGpuStatusCancelled));
        }
        // Returns early when the read finishes, so the interval delays only the notice of a
        // cancel, not a finished answer.
        read.wait_for(kGpuDiagnosticWatchInterval);
    }
}

// The cancel flag is not looked at on this route; probe_gpu_diagnostic reads it once the call is
// back. An outcome without a value counts as "unavailable".
PsRead read_ps_in_wsl(const GpuDiagnosticEndpoints& endpoints) {
    auto outcome = core::TaskRuntime::instance().block_on([endpoints] { return wsl_curl_ollama_ps(endpoints); });
    if (!outcome) return std::unexpected(std::string(kGpuStatusUnavailable));
    return std::move(*outcome);
}

GpuDiagnostic placement(GpuRuntime runtime, double share, std::string_view selection, std::uint64_t vram) {
    GpuDiagnostic out = gpu_diagnostic_without_placement("", runtime);
    // The "cpu" case goes by the byte count and not by the rounded share: 1,000,000 of
    // 10,000,000,000 bytes rounds to 0.0 percent but is still "hybrid". The "gpu" limit uses the
    // rounded share, so 94.96 percent becomes 95.0 and counts as "gpu".
    out.status = vram == 0 ? "cpu" : share >= 95.0 ? "gpu" : "hybrid";
    out.gpu_placement_percent = share;
    out.source = "ollama_api_ps";
    out.model_selection = std::string(selection);
    return out;
}

}  // namespace

std::string_view runtime_word(GpuRuntime runtime) { return runtime == GpuRuntime::wsl ? "wsl" : "native"; }

std::expected<GpuDiagnosticRequest, std::string> read_gpu_diagnostic_request(const json& value) {
    return core::read_fields(value, kGpuRequest);
}

ordered_json to_json(const GpuDiagnostic& diagnostic) { return core::write_fields(diagnostic, kGpuDiagnostic); }

// Applied to the requested name and to the names in Ollama's reply alike. "llama3.1:8b" passes; an
// empty name, a space or a non-ASCII byte does not.
bool is_gpu_diagnostic_model_name(std::string_view name) {
    return !name.empty() && name.size() <= kGpuDiagnosticMaxNameBytes && std::ranges::all_of(name, is_gpu_name_byte);
}

// Common base of every record, including the successful ones that placement fills in. Fields not
// set here keep the defaults of the struct.
GpuDiagnostic gpu_diagnostic_without_placement(std::string_view status, GpuRuntime runtime) {
    GpuDiagnostic out;
    out.status = std::string(status);
    out.runtime = std::string(runtime_word(runtime));
    out.observed_at_ms = core::to_json_u64(core::now_ms());
    return out;
}

// Checks run from the whole reply down to the chosen entry, and the first that fails names the
// status. The body comes from another process, so no field is read before its presence and type
// are known.
GpuDiagnostic read_gpu_placement(std::string_view body, const GpuDiagnosticRequest& request) {
    const auto without = [&](std::string_view status) {
        return gpu_diagnostic_without_placement(status, request.runtime);
    };
    if (body.size() > kGpuDiagnosticMaxBodyBytes) return without(kGpuStatusInvalid);
    // With exceptions turned off, malformed text gives a discarded value, which the next line
    // turns into a status.
    const json doc = json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return without(kGpuStatusInvalid);
    const json* models = core::json_member(doc, "models");
    if (models == nullptr || !models->is_array() || models->size() > kGpuDiagnosticMaxModels) {
        return without(kGpuStatusInvalid);
    }
    if (models->empty()) return without(kGpuStatusEmpty);
    // Every entry is checked, not just the one wanted: one bad name rejects the whole reply. The
    // matching loop below relies on this when it reads each name without a test.
    for (const json& entry : *models) {
        const json* name = entry.is_object() ? core::json_member(entry, "name") : nullptr;
        if (name == nullptr || !name->is_string() ||
            !is_gpu_diagnostic_model_name(name->get_ref<const std::string&>())) {
            return without(kGpuStatusInvalid);
        }
    }
    const json* chosen = nullptr;
    std::string_view selection;
    if (!request.model.empty()) {
        std::size_t matches = 0;
        for (const json& entry : *models) {
            // Names must be equal in full. A request for "llama3" does not match a loaded
            // "llama3:latest" and gives "model_not_loaded".
            if (entry.at("name").get_ref<const std::string&>() == request.model) {
                chosen = &entry;
                ++matches;
            }
        }
        if (matches == 0) return without("model_not_loaded");
        // Two entries of the same name leave no way to tell which one is meant, so the reply is
        // rejected and neither is picked.
        if (matches > 1) return without(kGpuStatusInvalid);
        selection = "exact_name";
    } else {
        // Without a requested name the choice is made only when there is nothing to choose
        // between; with two or more loaded the caller has to name one.
        if (models->size() != 1) return without("selection_required");
        chosen = &models->front();
        selection = "only_loaded";
    }
    // Tested before the sizes, so a remote model gives "cloud" even when its sizes are missing or
    // zero, which would otherwise read as "unknown".
    if (names_remote(core::json_member(*chosen, "remote_host")) ||
        names_remote(core::json_member(*chosen, "remote_model"))) {
        return without("cloud");
    }
    const std::optional<std::uint64_t> size = gpu_json_count(core::json_member(*chosen, "size"));
    const std::optional<std::uint64_t> vram = gpu_json_count(core::json_member(*chosen, "size_vram"));
    // Rules out the division by zero below and a share above 100 percent. A missing or non-integer
    // size ends here too.
    if (!size || *size == 0 || !vram || *size < *vram) return without(kGpuStatusUnknown);
    // Scaling by 1000, rounding and dividing by 10 keeps one decimal: 5,000,000,000 of
    // 8,000,000,000 bytes is 0.625, then 625, then 62.5.
    const double share =
        std::clamp(std::round(static_cast<double>(*vram) / static_cast<double>(*size) * 1000.0) / 10.0, 0.0, 100.0);
    return placement(request.runtime, share, selection, *vram);
}

// curl gets a time limit of its own here, apart from endpoints.wsl_time_limit, which covers the
// whole child process. wsl_ps_outcome depends on the HTTP code being written after the body.
std::vector<std::string> wsl_curl_ps_arguments(std::string_view url) {
    return core::wsl_curl_arguments({.form = core::WslCurlCall::Form::status,
                                     .url = url,
                                     .max_time = std::chrono::seconds(5),
                                     .max_bytes = 131072,
                                     .show_error = true});
}

// Works on plain values and starts no process. A timeout is tested first, because the exit code of
// a child that ran out of time says nothing about the reply.
PsRead wsl_ps_outcome(bool timed_out, int exit_code, std::string_view stdout_bytes) {
    if (timed_out) return std::unexpected(std::string(kGpuStatusTimeout));
    if (exit_code != 0) {
        // curl's exit status read as the native read's fault.
        switch (core::curl_exit_fault(exit_code)) {
            case core::HttpFault::timed_out: return std::unexpected(std::string(kGpuStatusTimeout));
            case core::HttpFault::too_large: {
                // Too large, unless the status written after the body
                // already said the answer is unusable ("000": none came).
                const long status = core::curl_written_status(stdout_bytes);
                // Integer division keeps the first digit: 503 gives 5 and so "unavailable", while
                // 200 gives 2 and leaves the size as the fault, "invalid_response".
                const bool refused = status != 0 && status / 100 != 2;
                return std::unexpected(std::string(refused ? kGpuStatusUnavailable : kGpuStatusInvalid));
            }
            default: return std::unexpected(std::string(kGpuStatusUnavailable));
        }
    }
    // The limit is for the body alone, so the three status digits are allowed on top of it.
    if (stdout_bytes.size() > kGpuDiagnosticMaxBodyBytes + kGpuWslStatusBytes) {
        return std::unexpected(std::string(kGpuStatusInvalid));
    }
    // Output shorter than the status cannot hold one. On this route 200 is the only status
    // accepted.
    if (stdout_bytes.size() < kGpuWslStatusBytes || !stdout_bytes.ends_with("200")) {
        return std::unexpected(std::string(kGpuStatusUnavailable));
    }
    // Cuts the status off again, so {"models":[]}200 becomes {"models":[]}, which is then reported
    // as "empty".
    return std::string(stdout_bytes.substr(0, stdout_bytes.size() - kGpuWslStatusBytes));
}

PsRead wsl_curl_ollama_ps(const GpuDiagnosticEndpoints& endpoints) {
    platform::ProcessCommand command;
    command.program = endpoints.wsl_program;
    command.args = wsl_curl_ps_arguments(endpoints.wsl_ps_url);
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    // A temp folder that cannot be found is no reason to fail: the working directory is simply
    // left unset.
    if (!error) command.working_dir = temp;
    // The child has no input to wait for.
    command.stdin_mode = platform::ProcessCommand::Stdin::null;
    command.no_window = true;
    auto run = core::run_child_process(std::move(command), endpoints.wsl_time_limit, "SOS GPU");
    if (!run) return std::unexpected(std::string(kGpuStatusUnavailable));
    return wsl_ps_outcome(run->timed_out, run->exit_code, run->stdout_bytes);
}

std::expected<GpuDiagnostic, std::string> probe_gpu_diagnostic(const GpuDiagnosticRequest& request,
                                                               const GpuDiagnosticEndpoints& endpoints) {
    // Comes before the permit, so a malformed request neither blocks another probe nor touches the
    // cancel flag.
    if (!request.model.empty() && !is_gpu_diagnostic_model_name(request.model)) {
        return std::unexpected(std::string(kGpuInvalidModel));
    }
    std::optional<GpuDiagnosticPermit> permit = GpuDiagnosticPermit::try_take();
    if (!permit) return std::unexpected(std::string(kGpuBusy));
    // Must follow the permit: a second caller turned away as busy would otherwise wipe out a
    // cancel meant for the running probe. Lowering it here keeps a cancel left over from an
    // earlier probe from ending this one.
    GPU_DIAGNOSTIC_CANCEL.lower();
    const PsRead read =
        request.runtime == GpuRuntime::wsl ? read_ps_in_wsl(endpoints) : read_ps_native_or_cancel(endpoints);
    GpuDiagnostic out;
    // A cancel outranks the read, even one that finished with a good body just before the flag
    // went up.
    if (GPU_DIAGNOSTIC_CANCEL.raised()) {
        out = gpu_diagnostic_without_placement(kGpuStatusCancelled, request.runtime);
    } else if (!read) {
        out = gpu_diagnostic_without_placement(read.error(), request.runtime);
    } else {
        out = read_gpu_placement(*read, request);
    }
    // Frees the permit before the record is handed back. If something above throws, the destructor
    // does the same.
    permit->release();
    return out;
}

}  // namespace korvanta::inspection
