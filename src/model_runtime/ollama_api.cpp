#include "model_runtime/ollama_api.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/http_client.hpp"
#include "core/process_runner.hpp"
#include "core/task_runtime.hpp"

namespace korvanta::model_runtime {

namespace text {

namespace {

// One UTF-8 sequence at i: its code point and length, or length 0 and the
// count of bytes to skip (the maximal invalid prefix, at least one).
struct Decoded {
    char32_t cp = 0;
    std::size_t length = 0;
    std::size_t skip = 1;
};

Decoded decode_at(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = b(i);
    if (lead < 0x80) return {lead, 1, 1};
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return {0, 0, 1};
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) return {0, 0, k};
        const unsigned char c = b(i + k);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (c < min || c > max) return {0, 0, k};
        cp = (cp << 6) | (c & 0x3F);
    }
    return {cp, need + 1, need + 1};
}

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Decoded d = decode_at(bytes, i);
        if (d.length > 0) {
            out.append(bytes.substr(i, d.length));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        i += d.length > 0 ? d.length : d.skip;
    }
    return out;
}

std::string_view trim(std::string_view value) {
    std::size_t begin = 0;
    while (begin < value.size()) {
        const Decoded d = decode_at(value, begin);
        if (d.length == 0 || !is_white_space(d.cp)) break;
        begin += d.length;
    }
    std::size_t end = value.size();
    while (end > begin) {
        // Step back to the start of the last sequence.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(value[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        const Decoded d = decode_at(value, start);
        if (d.length != end - start || !is_white_space(d.cp)) break;
        end = start;
    }
    return value.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view value) {
    std::vector<std::string_view> fields;
    std::size_t i = 0, start = 0;
    bool in_field = false;
    while (i < value.size()) {
        const Decoded d = decode_at(value, i);
        const std::size_t step = d.length > 0 ? d.length : d.skip;
        const bool space = d.length > 0 && is_white_space(d.cp);
        if (space && in_field) {
            fields.push_back(value.substr(start, i - start));
            in_field = false;
        } else if (!space && !in_field) {
            start = i;
            in_field = true;
        }
        i += step;
    }
    if (in_field) fields.push_back(value.substr(start));
    return fields;
}

std::string ascii_lower(std::string_view value) {
    std::string out(value);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace text

namespace {

// Paths go into a shell script inside WSL: only plain path characters.
bool is_plain_api_path(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    return std::all_of(path.begin(), path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
               c == '_' || c == '-' || c == '.';
    });
}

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
    return text::utf8_lossy(response->body);
}

std::optional<std::string> get_now(std::string_view path, bool in_wsl, const Endpoints& endpoints) {
    try {
        return in_wsl ? wsl_ollama_reachable(path, endpoints) : native_get(path, endpoints);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::string wsl_curl_script(std::string_view path, const Endpoints& endpoints) {
    return "curl -fsS --max-time " + std::to_string(endpoints.wsl_curl_max_time_seconds) + " " +
           endpoints.wsl_api_base_url + std::string(path);
}

std::optional<std::string> wsl_ollama_reachable(std::string_view path, const Endpoints& endpoints) {
    if (!is_plain_api_path(path)) return std::nullopt;
    platform::ProcessCommand command;
    command.program = endpoints.wsl_program;
    command.args = {"sh", "-lc", wsl_curl_script(path, endpoints)};
    command.stdin_mode = platform::ProcessCommand::Stdin::null;
    command.no_window = true;
    auto output = core::run_child_process(std::move(command), endpoints.wsl_time_limit, endpoints.wsl_program);
    if (!output || output->timed_out || output->exit_code != 0) return std::nullopt;
    auto decoded = core::decode_command_output(output->stdout_bytes);
    if (!decoded) return std::nullopt;
    const std::string_view trimmed = text::trim(*decoded);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::future<std::optional<std::string>> ollama_get_async(std::string path, bool in_wsl, const Endpoints& endpoints) {
    try {
        return core::TaskRuntime::instance().run_blocking(
            [path = std::move(path), in_wsl, endpoints]() -> std::optional<std::string> {
                return get_now(path, in_wsl, endpoints);
            });
    } catch (...) {
        // No thread for the task: the request does not count as answered.
        std::promise<std::optional<std::string>> none;
        none.set_value(std::nullopt);
        return none.get_future();
    }
}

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
    const std::string_view trimmed = text::trim(it->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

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
        const std::string_view name = text::trim(name_it->get_ref<const std::string&>());
        if (name.empty()) continue;
        InstalledModel model;
        if (const auto colon = name.find(':'); colon != std::string_view::npos) {
            model.model_name = std::string(name.substr(0, colon));
            model.model_tag = std::string(name.substr(colon + 1));
        } else {
            model.model_name = std::string(name);
        }
        if (const auto size = element.find("size"); size != element.end()) {
            std::optional<std::uint64_t> bytes;
            if (size->is_number_unsigned()) {
                bytes = size->get<std::uint64_t>();
            } else if (size->is_number_integer() && size->get<std::int64_t>() >= 0) {
                bytes = static_cast<std::uint64_t>(size->get<std::int64_t>());
            }
            if (bytes) {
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
    const auto version = parse_ollama_version(*version_body);
    if (!version) return std::nullopt;
    const auto tags_body = ollama_api_get("/api/tags", in_wsl, endpoints);
    if (!tags_body) return std::nullopt;
    OllamaRuntimeProbe probe;
    probe.models = parse_ollama_tags(*tags_body, label);
    probe.source = std::string(label);
    probe.version = "Ollama " + *version + " (API 11434)";
    probe.installed = true;
    probe.reachable = true;
    return probe;
}

}  // namespace korvanta::model_runtime
