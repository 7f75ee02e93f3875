/*
 * Asks a ComfyUI on this machine for its system stats and turns the answer into a result ready for
 * JSON. probe_comfyui_system_stats settles the port, runs the HTTP exchange and sorts the outcome:
 * a few failures come back as error texts, other failures become a "not_detected" result with a
 * failure class, and a parsed body goes to parse_comfyui_system_stats. Text from the answer passes
 * through clean_version_token or clean_probe_text before it reaches a result, so paths are not
 * carried along. Both kinds of result start from base_result, and probe_runtime_identity later
 * draws a short identity from a detected one.
 */
#include "image/image_runtime_probe.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/json_records.hpp"
#include "core/record_fields.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "image/comfyui_http.hpp"

namespace korvanta::image {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

using PQ = ImageRuntimeProbeRequest;
// The port is optional, so a request without one still reads; the default is filled in by
// probe_comfyui_system_stats, which also refuses a port of 0.
constexpr std::array kProbeRequestFields = {
    core::field_with_rule<&PQ::port, read_comfyui_port>("port", core::Presence::optional),
};
constexpr core::RecordFields<PQ> kProbeRequest{"ImageRuntimeProbeRequest", kProbeRequestFields};

// Copied into every result, detected or not. These sentences are promises about the probe's
// behaviour, so they have to stay true together with the ProbeEvidence flags when the probe
// changes.
const std::array<std::string, 4> kProbeLimits = {
    "La sonde observe un runtime qui répond maintenant ; elle n'atteste pas son installation.",
    "Aucun workflow, prompt, historique, modèle, custom node, image ou fichier utilisateur n'est lu.",
    "Aucune image n'est générée et aucune vitesse ou qualité n'est mesurée.",
    "Le port est choisi par l'utilisateur, mais l'hôte reste imposé à 127.0.0.1.",
};

// Tests both slash kinds, so Windows and Unix paths are caught whatever system this runs on.
bool has_path_separator(std::string_view text) { return text.find_first_of("/\\") != std::string_view::npos; }

// Plain range comparisons keep the test independent of the locale and well defined for bytes above
// 127, which may be negative as char and then match nothing here.
bool is_version_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.' || c == '_';
}

// The member of an object, or null.
const json& member(const json& object, const char* key) {
    // Static because the function returns a reference: a local null would be gone by the time the
    // caller reads it.
    static const json kNull;
    const json* found = core::json_member(object, key);
    return found != nullptr ? *found : kNull;
}

// A byte count from the answer, or none for a negative number, a fraction, a text or a missing
// member. None stays distinct from a reported 0.
std::optional<std::uint64_t> vram_bytes(const json& value) {
    std::uint64_t bytes = 0;
    // The unsigned case comes first because is_number_integer is also true for unsigned values,
    // and reading one above the int64 maximum as int64 would not keep its value.
    if (value.is_number_unsigned()) {
        bytes = value.get<std::uint64_t>();
    } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        bytes = static_cast<std::uint64_t>(value.get<std::int64_t>());
    } else {
        return std::nullopt;
    }
    // An oversized count is lowered to the cap of 2^50 bytes (1 PiB) and not dropped, so 2^60 is
    // reported as 2^50.
    return std::min(bytes, kProbeMaxVramBytes);
}

// Unlike vram_bytes, this keeps negative numbers: -1 stays -1. An unsigned value above the int64
// maximum gives none, since the cast would change it.
std::optional<std::int64_t> device_index(const json& value) {
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::string os_family_of_text(std::string_view os) {
    const std::string lowered = core::ascii_lower(os);
    // Only a prefix counts here, because "darwin" contains "win" and a search anywhere in the text
    // would report macOS as Windows. "win32" gives "windows", while "posix" or an empty text falls
    // through to "other".
    if (lowered.starts_with("win")) return "windows";
    if (lowered.find("linux") != std::string::npos) return "linux";
    if (lowered.find("darwin") != std::string::npos || lowered.find("mac") != std::string::npos) return "macos";
    return "other";
}

std::uint64_t elapsed_ms_of(std::chrono::steady_clock::duration elapsed) {
    return core::to_json_u64(core::duration_ms(elapsed));
}

// The parts both results share.
ComfyuiRuntimeProbeResult base_result(std::uint16_t port, std::chrono::steady_clock::duration elapsed,
                                      std::optional<std::uint16_t> http_status, std::uint64_t bytes_read,
                                      bool content_type_json) {
    // Status, headline and summary stay empty here, and the evidence flags keep their defaults;
    // each of the two builders has to fill in its own part.
    ComfyuiRuntimeProbeResult result;
    result.observed_at_ms = core::to_json_u64(core::now_ms());
    result.endpoint.port = port;
    result.response = {http_status, elapsed_ms_of(elapsed), bytes_read, content_type_json, std::nullopt};
    result.limits.assign(kProbeLimits.begin(), kProbeLimits.end());
    return result;
}

ordered_json to_json(const ProbeEndpoint& e) {
    return {{"host_class", e.host_class},
            {"port", e.port},
            {"path", e.path},
            {"method", e.method},
            {"redirects_allowed", e.redirects_allowed}};
}

ordered_json to_json(const ComfyuiRuntimeFacts& f) {
    return {{"comfyui_version", f.comfyui_version},
            {"os_family", f.os_family},
            {"python_version", core::write_optional_string(f.python_version)},
            {"pytorch_version", core::write_optional_string(f.pytorch_version)},
            {"embedded_python", f.embedded_python ? ordered_json(*f.embedded_python) : ordered_json(nullptr)}};
}

ordered_json to_json(const ComfyuiDevice& d) {
    // An absent optional is written as null and its key stays, so a reader finds the same keys for
    // each device. The casts to ordered_json give both arms of the conditional one type.
    return {{"name", d.name},
            {"device_type", d.device_type},
            {"index", d.index ? ordered_json(*d.index) : ordered_json(nullptr)},
            {"vram_total_bytes", core::write_optional_u64(d.vram_total_bytes)},
            {"vram_free_bytes", core::write_optional_u64(d.vram_free_bytes)},
            {"torch_vram_total_bytes", core::write_optional_u64(d.torch_vram_total_bytes)},
            {"torch_vram_free_bytes", core::write_optional_u64(d.torch_vram_free_bytes)}};
}

ordered_json to_json(const ProbeResponse& r) {
    return {{"http_status", r.http_status ? ordered_json(*r.http_status) : ordered_json(nullptr)},
            {"elapsed_ms", r.elapsed_ms},
            {"bytes_read", r.bytes_read},
            {"content_type_json", r.content_type_json},
            {"failure_class", core::write_optional_string(r.failure_class)}};
}

// Most of these values are the struct's defaults; parse_comfyui_system_stats sets runtime_observed
// alone. A change that makes the probe read or send more has to change the matching default too.
ordered_json to_json(const ProbeEvidence& e) {
    return {{"source", e.source},
            {"runtime_observed", e.runtime_observed},
            {"installation_attested", e.installation_attested},
            {"image_performance_measured", e.image_performance_measured},
            {"image_generated", e.image_generated},
            {"workflow_read", e.workflow_read},
            {"prompt_queue_read", e.prompt_queue_read},
            {"history_read", e.history_read},
            {"model_list_read", e.model_list_read},
            {"user_data_read", e.user_data_read},
            {"personal_files_read", e.personal_files_read},
            {"raw_response_persisted", e.raw_response_persisted},
            {"argv_discarded", e.argv_discarded},
            {"credentials_sent", e.credentials_sent},
            {"request_body_sent", e.request_body_sent},
            {"network_scope", e.network_scope}};
}

}  // namespace

std::expected<ImageRuntimeProbeRequest, std::string> read_image_runtime_probe_request(const nlohmann::json& value) {
    return core::read_fields(value, kProbeRequest);
}

std::optional<std::string> clean_version_token(const nlohmann::json& value, std::size_t limit) {
    if (!value.is_string()) return std::nullopt;
    // Taking the first word drops build details: "3.12.4 (main, Jun 2024)" becomes "3.12.4". A
    // separator in a later word does no harm, since only the first is kept.
    const auto words = core::split_unicode_white_space(value.get_ref<const std::string&>());
    if (words.empty() || has_path_separator(words.front())) return std::nullopt;
    // The cut comes before the character test, so a word longer than the limit is shortened and
    // not refused, and only the kept part is tested.
    const std::string_view token = core::utf8_prefix(words.front(), limit);
    if (token.empty() || !std::ranges::all_of(token, is_version_character)) return std::nullopt;
    return std::string(token);
}

// The separator test covers the whole text before the cut, so a path lying beyond the limit still
// empties the result. Trimming comes last, which means leading blanks count towards the limit.
std::string clean_probe_text(const nlohmann::json& value, std::size_t limit) {
    if (!value.is_string()) return {};
    const std::string& text = value.get_ref<const std::string&>();
    if (has_path_separator(text)) return {};
    return std::string(core::trim_unicode_white_space(core::utf8_prefix(text, limit)));
}

// Drops an element only when it is no object or when neither its name nor its type is usable. A
// name that looks like a path is cleaned to empty, so with type "cuda" the device stays under the
// placeholder name.
std::optional<ComfyuiDevice> parse_comfyui_device(const nlohmann::json& element) {
    if (!element.is_object()) return std::nullopt;
    ComfyuiDevice device;
    device.name = clean_probe_text(member(element, "name"), 160);
    const std::string type = core::ascii_lower(clean_probe_text(member(element, "type"), 32));
    if (type == "cpu" || type == "xpu" || type == "mps" || type == "cuda" || type == "privateuseone") {
        device.device_type = type;
    } else {
        // "unknown" means no usable type text, "other" a type outside the list. The difference
        // matters below: a nameless "other" device is kept, a nameless "unknown" one is dropped.
        device.device_type = type.empty() ? "unknown" : "other";
    }
    if (device.name.empty()) {
        if (device.device_type == "unknown") return std::nullopt;
        device.name = "Périphérique non nommé";
    }
    device.index = device_index(member(element, "index"));
    device.vram_total_bytes = vram_bytes(member(element, "vram_total"));
    device.vram_free_bytes = vram_bytes(member(element, "vram_free"));
    device.torch_vram_total_bytes = vram_bytes(member(element, "torch_vram_total"));
    device.torch_vram_free_bytes = vram_bytes(member(element, "torch_vram_free"));
    return device;
}

// This is a regular result and not an error: runtime stays unset, devices stays empty, and
// failure_class carries the reason that the general French summary leaves out.
ComfyuiRuntimeProbeResult build_probe_not_detected(std::uint16_t port, std::chrono::steady_clock::duration elapsed,
                                                   std::optional<std::uint16_t> http_status, std::uint64_t bytes_read,
                                                   bool content_type_json, std::string failure_class) {
    ComfyuiRuntimeProbeResult result = base_result(port, elapsed, http_status, bytes_read, content_type_json);
    result.status = "not_detected";
    result.headline = "ComfyUI non détecté sur ce port";
    result.summary =
        "Ce résultat ne prouve pas que ComfyUI est absent ou non installé. Vérifiez qu'il est lancé et que le port "
        "est correct.";
    result.response.failure_class = std::move(failure_class);
    return result;
}

ComfyuiRuntimeProbeResult parse_comfyui_system_stats(std::uint16_t port, std::chrono::steady_clock::duration elapsed,
                                                     std::uint16_t http_status, std::uint64_t bytes_read,
                                                     bool content_type_json, const nlohmann::json& answer) {
    const json& system = member(answer, "system");
    const json& devices = member(answer, "devices");
    // The version decides whether the answer counts as ComfyUI at all. Without an acceptable token
    // the whole answer is unrecognized, whereas bad Python or PyTorch versions merely become none.
    std::optional<std::string> version =
        system.is_object() ? clean_version_token(member(system, "comfyui_version"), 64) : std::nullopt;
    if (!answer.is_object() || !system.is_object() || !devices.is_array() || !version) {
        return build_probe_not_detected(port, elapsed, http_status, bytes_read, content_type_json,
                                        "unrecognized_response");
    }
    ComfyuiRuntimeProbeResult result = base_result(port, elapsed, http_status, bytes_read, content_type_json);
    const json& embedded = member(system, "embedded_python");
    // Only these five members of "system" are copied. Others, such as the command line, never
    // reach the result, which is what argv_discarded states.
    result.runtime = ComfyuiRuntimeFacts{
        *version,
        os_family_of_text(clean_probe_text(member(system, "os"), 32)),
        clean_version_token(member(system, "python_version"), 32),
        clean_version_token(member(system, "pytorch_version"), 32),
        embedded.is_boolean() ? std::optional<bool>(embedded.get<bool>()) : std::nullopt,
    };
    // The cap applies to elements examined, not devices kept: of 10 elements whose first 2 are
    // dropped, at most 6 devices remain, and the last 2 elements are never looked at.
    const std::size_t examined = std::min(devices.size(), kProbeMaxDevices);
    for (std::size_t i = 0; i < examined; ++i) {
        if (auto device = parse_comfyui_device(devices[i])) result.devices.push_back(std::move(*device));
    }
    result.status = "detected";
    result.headline = "ComfyUI répond en local";
    // An empty device list does not undo the detection; the summary then uses a neutral phrase,
    // which also avoids calling front() on an empty vector.
    result.summary = "Version " + *version + " observée sur " +
                     (result.devices.empty() ? std::string("périphérique non nommé") : result.devices.front().name) +
                     ". Aucun workflow, modèle ou fichier n'a été lu.";
    result.evidence.runtime_observed = true;
    return result;
}

// Stricter than detection: a detected runtime without a device gives none, because the identity is
// built from the first device in the order ComfyUI listed them.
std::optional<ProbeRuntimeIdentity> probe_runtime_identity(const ComfyuiRuntimeProbeResult& result) {
    if (result.status != "detected" || !result.evidence.runtime_observed || !result.runtime || result.devices.empty())
        return std::nullopt;
    return ProbeRuntimeIdentity{result.runtime->comfyui_version, result.devices.front().name,
                                result.devices.front().device_type};
}

ordered_json to_json(const ComfyuiRuntimeProbeResult& r) {
    // Starts as an explicit array so that a result without devices is written as [] and not as
    // null.
    ordered_json devices = ordered_json::array();
    for (const ComfyuiDevice& device : r.devices) devices.push_back(to_json(device));
    return {{"schema_version", r.schema_version},
            {"status", r.status},
            {"title", r.title},
            {"headline", r.headline},
            {"summary", r.summary},
            {"observed_at_ms", r.observed_at_ms},
            {"endpoint", to_json(r.endpoint)},
            {"runtime", r.runtime ? to_json(*r.runtime) : ordered_json(nullptr)},
            {"devices", std::move(devices)},
            {"response", to_json(r.response)},
            {"evidence", to_json(r.evidence)},
            {"limits", r.limits}};
}

std::expected<ComfyuiRuntimeProbeResult, std::string> probe_comfyui_system_stats(
    const ImageRuntimeProbeRequest& request, const ProbeSettings& settings) {
    // A missing port becomes 8188, but an explicit 0 is kept by value_or and refused on the next
    // line, before any connection.
    const std::uint16_t port = request.port.value_or(kComfyuiDefaultPort);
    if (port == 0) return std::unexpected(std::string(kComfyuiPortRefused));
    const auto start = std::chrono::steady_clock::now();
    // Reads the clock at each call, so each result carries the time up to its own exit. The steady
    // clock keeps it unaffected by changes to the system time.
    const auto elapsed = [start] { return std::chrono::steady_clock::now() - start; };
    if (!comfyui_client_available()) return std::unexpected(std::string(kProbeClientUnavailable));

    const ComfyuiExchange answer = comfyui_exchange({.method = "GET",
                                                     .port = port,
                                                     .path = "/system_stats",
                                                     .connect_timeout = settings.connect_timeout,
                                                     .total_timeout = settings.total_timeout,
                                                     .max_body_bytes = kProbeMaxBodyBytes});
    // Tested before the status, since an oversized answer may well carry a success status and
    // would otherwise go on to the JSON parser.
    if (answer.too_large) return std::unexpected(std::string(kProbeBodyTooLarge));
    if (!answer.status) {
        // Without a status there was no usable HTTP answer. A missing failure record counts as
        // "other" and ends as "request_failed"; only invalid_url is an error, as it concerns the
        // client and not the runtime.
        switch (answer.failure ? answer.failure->kind : core::HttpErrorKind::other) {
            case core::HttpErrorKind::invalid_url: return std::unexpected(std::string(kProbeClientUnavailable));
            case core::HttpErrorKind::timeout:
                return build_probe_not_detected(port, elapsed(), std::nullopt, 0, false, "timeout");
            case core::HttpErrorKind::connect:
                return build_probe_not_detected(port, elapsed(), std::nullopt, 0, false, "connection_refused");
            default: return build_probe_not_detected(port, elapsed(), std::nullopt, 0, false, "request_failed");
        }
    }
    // An error page is neither parsed nor counted, so bytes_read is 0 here. A redirect gets its
    // own class because the probe does not follow it.
    if (!answer.success_status()) {
        return build_probe_not_detected(port, elapsed(), answer.status, 0, answer.content_type_json,
                                        answer.redirect_status() ? "redirect_refused" : "http_status_not_success");
    }
    // At this point the status was a success, so a recorded failure means the body broke off.
    // Parsing it would wrongly blame the runtime for invalid JSON.
    if (answer.failure) return std::unexpected(std::string(kComfyuiReadInterrupted));
    auto parsed = core::parse_json_value(answer.body);
    if (!parsed) {
        return build_probe_not_detected(port, elapsed(), answer.status, answer.body.size(), answer.content_type_json,
                                        "invalid_json");
    }
    return parse_comfyui_system_stats(port, elapsed(), *answer.status, answer.body.size(), answer.content_type_json,
                                      *parsed);
}

// Adds no thread of its own: the call returns only when the probe does.
std::expected<ComfyuiRuntimeProbeResult, std::string> probe_comfyui_runtime(const ImageRuntimeProbeRequest& request,
                                                                            const ProbeSettings& settings) {
    return probe_comfyui_system_stats(request, settings);
}

}  // namespace korvanta::image
