/*
 * Asks an Ollama server for its version and installed models, either directly over HTTP or through
 * curl run inside WSL. Each GET runs as a blocking task and yields the body text or nothing, so
 * transport failures and exceptions look the same to callers. The parsers take that text and touch
 * no network, and malformed JSON gives an empty result instead of a throw. The probe joins the
 * two: a usable version answer comes first, and only then is the model list requested.
 */
#include "model_runtime/ollama_api.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/http_client.hpp"
#include "core/process_runner.hpp"
#include "core/text.hpp"
#include "core/task_runtime.hpp"

namespace korvanta::model_runtime {

namespace {

// Bytes that are not valid UTF-8 are replaced rather than failing the request, so the parsers get
// well-formed text.
std::optional<std::string> native_get(std::string_view path, const Endpoints& endpoints) {
    core::HttpRequest request;
    request.url = endpoints.api_base_url + std::string(path);
    request.use_proxy = false;
    request.follow_redirects = false;
    request.connect_timeout = endpoints.api_timeout;
    request.total_timeout = endpoints.api_timeout;
    request.max_response_bytes = endpoints.api_max_body_bytes;
    auto response = core::http_request(request);
    if (!response) return std::nullopt;
    if (response->status < 200 || response->status > 299) return std::nullopt;
    return core::utf8_lossy(response->body);
}

// Catches everything so that a throw in either transport reaches the waiting future as an empty
// value, not as an exception.
std::optional<std::string> get_now(std::string_view path, bool in_wsl, const Endpoints& endpoints) {
    try {
        return in_wsl ? wsl_ollama_reachable(path, endpoints) : native_get(path, endpoints);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

// The path stays a quoted `$1`, so the shell neither splits nor expands it; the base URL and the
// time limit do become script text. With `-f`, an HTTP status of 400 or more makes curl fail
// instead of printing the error page as if it were the answer.
std::string wsl_curl_script(const Endpoints& endpoints) {
    return "curl -fsS --max-time " + std::to_string(endpoints.wsl_curl_max_time_seconds) + " \"" +
           endpoints.wsl_api_base_url + "$1\"";
}

std::optional<std::string> wsl_ollama_reachable(std::string_view path, const Endpoints& endpoints) {
    platform::ProcessCommand command;
    command.program = endpoints.wsl_program;
    // No shell of wsl.exe's own: the path reaches the script as its first
    // argument, never as script text.
    command.args = {"--cd", "/", "--exec", "sh", "-lc", wsl_curl_script(endpoints), "sh", std::string(path)};
    command.stdin_mode = platform::ProcessCommand::Stdin::null;
    command.no_window = true;
    return core::run_program_text(std::move(command), endpoints.wsl_time_limit, endpoints.wsl_program);
}

// The lambda owns the path and a copy of the endpoints, because the task may still run after the
// caller's arguments are gone.
std::future<std::optional<std::string>> ollama_get_async(std::string path, bool in_wsl, const Endpoints& endpoints) {
    try {
        return core::TaskRuntime::instance().run_blocking(
            [path = std::move(path), in_wsl, endpoints]() -> std::optional<std::string> {
                return get_now(path, in_wsl, endpoints);
            });
    } catch (...) {
        // No thread for the task: the request does not count as answered.
        std::promise<std::optional<std::string>> none;
        // The future is ready at once, so a caller's get() returns empty instead of waiting.
        none.set_value(std::nullopt);
        return none.get_future();
    }
}

// Blocks the calling thread until the task ends.
std::optional<std::string> ollama_api_get(std::string_view path, bool in_wsl, const Endpoints& endpoints) {
    try {
        return ollama_get_async(std::string(path), in_wsl, endpoints).get();
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> parse_ollama_version(std::string_view json_text) {
    const auto doc = nlohmann::json::parse(json_text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    const auto it = doc.find("version");
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    // The view points into `doc`, hence the copy into a string on return.
    const std::string_view trimmed = core::trim_unicode_white_space_strict(it->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> bounded_version_text(std::string_view text) {
    if (text.size() > kRuntimeVersionMaxBytes) {
        // `text[end]` is the first byte to be dropped, and it exists because the text is longer
        // than the bound. If it is the third byte of a three-byte character, `end` steps back two
        // and the whole character goes.
        std::size_t end = kRuntimeVersionMaxBytes;
        // Back to the start of the sequence the bound falls in.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text = text.substr(0, end);
    }
    // Trimmed after the cut, since cutting can leave white space at the end.
    const std::string_view trimmed = core::trim_unicode_white_space_strict(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Tells a valid but empty list from an unreadable answer; parse_ollama_tags returns an empty
// vector for both.
bool ollama_tags_readable(std::string_view json_text) {
    const auto doc = nlohmann::json::parse(json_text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return false;
    const auto list = doc.find("models");
    return list != doc.end() && list->is_array();
}

// Entries without a usable name are skipped one by one, so a bad entry does not lose the rest.
std::vector<InstalledModel> parse_ollama_tags(std::string_view json_text, std::string_view runtime) {
    std::vector<InstalledModel> models;
    const auto doc = nlohmann::json::parse(json_text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return models;
    const auto list = doc.find("models");
    if (list == doc.end() || !list->is_array()) return models;
    for (const auto& element : *list) {
        if (!element.is_object()) continue;
        const auto name_it = element.find("name");
        if (name_it == element.end() || !name_it->is_string()) continue;
        const std::string_view name = core::trim_unicode_white_space_strict(name_it->get_ref<const std::string&>());
        if (name.empty()) continue;
        InstalledModel model;
        // "llama3:8b" gives name "llama3" and tag "8b"; without a colon the tag keeps its default.
        if (const auto colon = name.find(':'); colon != std::string_view::npos) {
            model.model_name = std::string(name.substr(0, colon));
            model.model_tag = std::string(name.substr(colon + 1));
        } else {
            model.model_name = std::string(name);
        }
        if (const auto size = element.find("size"); size != element.end()) {
            std::optional<std::uint64_t> bytes;
            // A negative or fractional size leaves `size_gb` unset, and the model is still listed.
            if (size->is_number_unsigned()) {
                bytes = size->get<std::uint64_t>();
            } else if (size->is_number_integer() && size->get<std::int64_t>() >= 0) {
                bytes = static_cast<std::uint64_t>(size->get<std::int64_t>());
            }
            if (bytes) {
                // Counted in units of 2^30 bytes and rounded to one decimal: 4661224676 bytes is
                // about 4.34, stored as 4.3.
                const double gib = static_cast<double>(*bytes) / 1073741824.0;
                model.size_gb = std::round(gib * 10.0) / 10.0;
            }
        }
        if (const auto details = element.find("details"); details != element.end() && details->is_object()) {
            const auto level = details->find("quantization_level");
            if (level != details->end() && level->is_string()) model.quantization = level->get<std::string>();
        }
        model.runtime = std::string(runtime);
        models.push_back(std::move(model));
    }
    return models;
}

std::optional<OllamaRuntimeProbe> probe_ollama_api(bool in_wsl, std::string_view label, const Endpoints& endpoints) {
    const auto version_body = ollama_api_get("/api/version", in_wsl, endpoints);
    if (!version_body) return std::nullopt;
    const auto parsed = parse_ollama_version(*version_body);
    // The bound applies before the prefix and suffix are added, so the final `version` text can be
    // longer than it.
    const auto version = parsed ? bounded_version_text(*parsed) : std::nullopt;
    if (!version) return std::nullopt;
    OllamaRuntimeProbe probe;
    probe.source = std::string(label);
    probe.version = "Ollama " + *version + " (API 11434)";
    probe.installed = true;
    probe.reachable = true;
    const auto tags_body = ollama_api_get("/api/tags", in_wsl, endpoints);
    // A failed or unreadable list does not undo the probe: the runtime stays reachable, with a
    // note in place of models.
    if (tags_body && ollama_tags_readable(*tags_body)) {
        probe.models = parse_ollama_tags(*tags_body, label);
    } else {
        probe.models_note = std::string(kModelListUnreadableNote);
    }
    return probe;
}

}  // namespace korvanta::model_runtime
