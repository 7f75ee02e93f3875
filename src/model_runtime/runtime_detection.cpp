/*
 * Finds model runtimes by running their command line tools and reading the printed text, with the
 * Ollama API and a Docker container as fallbacks. Small parsers turn that text into models,
 * versions and containers, and an empty optional stands for a tool that gave no usable answer. The
 * probes combine these pieces: probe_scan_runtimes gathers everything once, and scan_runtimes_json
 * and scan_installed_models then only reshape its result. detect_local_runtimes is a separate,
 * shorter path that asks for versions alone. No state is kept between calls, so each detection
 * starts the tools again.
 */
#include "model_runtime/runtime_detection.hpp"

#include <array>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/json_records.hpp"
#include "core/process_runner.hpp"
#include "core/text.hpp"

namespace korvanta::model_runtime {

namespace {

namespace fs = std::filesystem;

// A value printed by a tool: trimmed, nothing for blanks and placeholders.
// (The same rule as the hardware probes'.)
std::optional<std::string> clean_tool_value(std::string_view value) {
    const std::string_view trimmed = core::trim_unicode_white_space_strict(value);
    if (trimmed.empty()) return std::nullopt;
    static constexpr std::array<std::string_view, 7> kPlaceholders = {
        "n/a", "other", "[n/a]", "unknown", "not specified", "[not supported]", "to be filled by o.e.m."};
    // Only the comparison uses lower case, and it covers the whole value: "N/A" is dropped, while
    // "unknown build 7" is kept in its original case. New placeholders must be written in lower
    // case to match.
    const std::string lower = core::ascii_lower(trimmed);
    for (const auto placeholder : kPlaceholders) {
        if (lower == placeholder) return std::nullopt;
    }
    return std::string(trimmed);
}

// Lines at line feeds, a carriage return before each dropped; no line after
// a final line feed.
std::vector<std::string_view> split_lines(std::string_view value) {
    std::vector<std::string_view> lines = core::split_lines(value);
    // Removes one entry at most: "a\nb\n" splits into "a", "b" and "", and only the last goes.
    // Blank lines in the middle stay. back() needs at least one entry, so this relies on
    // core::split_lines giving one even for empty text.
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

bool starts_with_lower(std::string_view value, std::string_view prefix) {
    // substr stops at the end of the value, so a value shorter than the prefix simply fails to
    // match. The prefix itself must be in lower case.
    return core::ascii_lower(value.substr(0, prefix.size())) == prefix;
}

// The core's program text without standard input, under the given limit.
std::optional<std::string> program_text(platform::ProcessCommand command, std::chrono::milliseconds limit,
                                        std::string_view label) {
    command.stdin_mode = platform::ProcessCommand::Stdin::null;
    command.no_window = true;
    return core::run_program_text(std::move(command), limit, label);
}

// A decimal float as a whole field: optional sign, no surrounding text.
std::optional<double> parse_decimal(std::string_view value) {
    // from_chars does not accept a leading plus, so it is removed first. The test for a following
    // minus keeps "+-5" from being read as -5.
    if (!value.empty() && value.front() == '+') {
        value.remove_prefix(1);
        if (!value.empty() && value.front() == '-') return std::nullopt;
    }
    if (value.empty()) return std::nullopt;
    double number = 0.0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    // Requires the number to fill the field: "4.7" passes, but "4.7GB" stops at the "G" and gives
    // nothing. from_chars ignores the locale, so the separator it expects is a dot.
    if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return number;
}

bool is_container_id(std::string_view id) {
    // The empty test is needed because all_of is true for an empty range.
    if (id.empty() || id.size() > 128) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

// Either answer is enough to count as installed. That flag follows the raw answers, not the
// bounded version, so a probe can be installed and still have no version.
OllamaRuntimeProbe cli_probe(std::string_view source, std::string_view label, const std::optional<std::string>& version,
                             const std::optional<std::string>& list) {
    OllamaRuntimeProbe probe;
    if (list) probe.models = ollama_list_lines(label, *list);
    probe.source = std::string(source);
    probe.version = version ? bounded_version_text(*version) : std::nullopt;
    probe.installed = probe.reachable = version.has_value() || list.has_value();
    return probe;
}

// Works in two steps: find a running container, then run "ollama list" inside it. If the second
// step fails the container is not reported at all, so a returned probe has really answered.
std::optional<OllamaRuntimeProbe> docker_probe(const Endpoints& endpoints) {
    const auto container = detect_ollama_docker_containers(endpoints);
    if (!container) return std::nullopt;
    platform::ProcessCommand command;
    command.program = endpoints.docker_program;
    command.args = {"exec", container->id, "ollama", "list"};
    const auto list = program_text(std::move(command), endpoints.tool_time_limit, endpoints.docker_program);
    if (!list) return std::nullopt;
    OllamaRuntimeProbe probe;
    probe.models = ollama_list_lines("ollama-docker", *list);
    probe.source = "ollama-docker";
    probe.version = container->port_published
                        ? "Ollama Docker (" + container->name + ") sur le port 11434"
                        : "Ollama Docker (" + container->name + "), port 11434 non publié vers l'hôte";
    probe.installed = true;
    // The list came through docker exec and does not depend on the port. A probe can therefore
    // carry models and still be unreachable from the host.
    probe.reachable = container->port_published;
    return probe;
}

// The first program that answers decides the result. If its output holds no usable version line
// the answer is empty, and later programs are not tried.
std::optional<std::string> llama_cpp_version(const Endpoints& endpoints) {
    for (const auto& program : endpoints.llama_programs) {
        if (auto version = program_version(program, endpoints)) {
            const auto line = version_line(*version);
            return line ? bounded_version_text(*line) : std::nullopt;
        }
    }
    return std::nullopt;
}

// "Inside WSL" is the host: the native instance, its models listed once
// (under the native entry); nothing found reads as the WSL probe's empty
// record.
OllamaRuntimeProbe same_instance_as(const OllamaRuntimeProbe& native) {
    if (!native.installed) return cli_probe("ollama-wsl", "ollama-wsl", std::nullopt, std::nullopt);
    OllamaRuntimeProbe probe = native;
    // scan_installed_models joins the native and WSL lists, so models kept here would appear
    // twice.
    probe.models.clear();
    return probe;
}

}  // namespace

platform::ProcessCommand ollama_command(bool in_wsl, const Endpoints& endpoints) {
    platform::ProcessCommand command;
    if (in_wsl) {
        command.program = endpoints.wsl_program;
        command.args = {"ollama"};
        return command;
    }
    const auto env_dir = [](const char* name) -> std::optional<fs::path> {
        const char* value = std::getenv(name);
        // getenv gives null for an unset variable, which must be tested before the text is read.
        // Text that is not valid UTF-8 is treated like an unset variable.
        if (value == nullptr || !core::is_strict_utf8(value)) return std::nullopt;
        return fs::path(value);
    };
    std::vector<fs::path> candidates;
    if (auto local = env_dir("LOCALAPPDATA")) {
        candidates.push_back(*local / "Programs" / "Ollama" / "ollama.exe");
        candidates.push_back(*local / "Ollama" / "ollama.exe");
    }
    if (auto program_files = env_dir("ProgramFiles")) {
        candidates.push_back(*program_files / "Ollama" / "ollama.exe");
    }
    for (const auto& candidate : candidates) {
        std::error_code ec;
        // The error_code overload reports trouble without throwing, so a candidate that cannot be
        // checked is passed over and the search goes on.
        if (fs::exists(candidate, ec) && !ec) {
            command.program = candidate.string();
            return command;
        }
    }
    // Reached when no candidate exists, as on systems where those variables are unset. The name is
    // not checked here; a program that cannot start shows up as an empty result in run_ollama_cli.
    command.program = endpoints.ollama_program;
    return command;
}

std::optional<std::string> run_ollama_cli(bool in_wsl, std::string_view argument, const Endpoints& endpoints) {
    auto command = ollama_command(in_wsl, endpoints);
    // Appended last, so in WSL it follows "ollama": the argument "list" makes the arguments
    // "ollama list" for the WSL program.
    command.args.emplace_back(argument);
    return program_text(std::move(command), endpoints.tool_time_limit,
                        in_wsl ? "Detection ollama-wsl" : "Detection ollama");
}

std::optional<std::string> program_version(std::string_view program, const Endpoints& endpoints) {
    platform::ProcessCommand command;
    command.program = std::string(program);
    command.args = {"--version"};
    command.stdin_mode = platform::ProcessCommand::Stdin::null;
    command.no_window = true;
    // Runs the child directly instead of through program_text because both output streams are
    // needed: some tools print their version on standard error.
    auto output = core::run_child_process(std::move(command), endpoints.tool_time_limit, program);
    if (!output || output->timed_out || output->exit_code != 0) return std::nullopt;
    std::string combined;
    if (auto out = core::decode_command_output(output->stdout_bytes)) {
        // Trailing white space dropped; a blank output counts as empty.
        const std::string_view trimmed = core::trim_unicode_white_space_strict(*out);
        // Cuts only the end and keeps leading white space. For "  v1 \n" the trimmed part starts
        // at offset 2 and is 2 long, so the first 4 characters remain.
        if (!trimmed.empty())
            combined = out->substr(0, static_cast<std::size_t>(trimmed.data() - out->data()) + trimmed.size());
    }
    if (auto err = core::decode_command_output(output->stderr_bytes)) {
        // The line feed keeps the two streams on separate lines for version_line; without it the
        // last output line and the first error line would merge.
        if (!core::trim_unicode_white_space_strict(combined).empty()) combined += '\n';
        combined += *err;
    }
    return clean_tool_value(core::trim_unicode_white_space_strict(combined));
}

// Collects the usable lines before choosing, so a "version:" line wins wherever it stands.
// "loading\nversion: 4521" gives "version: 4521", with the label kept; without such a line the
// first kept line is used.
std::optional<std::string> version_line(std::string_view value) {
    std::vector<std::string_view> kept;
    for (const auto raw : split_lines(value)) {
        const std::string_view line = core::trim_unicode_white_space_strict(raw);
        if (line.empty() || starts_with_lower(line, "built with")) continue;
        kept.push_back(line);
    }
    if (kept.empty()) return std::nullopt;
    for (const auto line : kept) {
        if (starts_with_lower(line, "version:")) return clean_tool_value(line);
    }
    return clean_tool_value(kept.front());
}

// Expects the columns name, id, size, unit. "llama3:8b 365c0b 4.7 GB 2 days ago" gives name
// "llama3", tag "8b" and size 4.7; the id and the age are ignored. A size that cannot be read
// leaves size_gb unset but keeps the model.
std::optional<InstalledModel> parse_ollama_list_line(std::string_view runtime, std::string_view line) {
    const auto fields = core::split_unicode_white_space(line);
    if (fields.empty()) return std::nullopt;
    const std::string_view first = core::trim_unicode_white_space_strict(fields[0]);
    if (first.empty()) return std::nullopt;
    InstalledModel model;
    if (const auto colon = first.find(':'); colon != std::string_view::npos) {
        model.model_name = std::string(first.substr(0, colon));
        model.model_tag = std::string(first.substr(colon + 1));
    } else {
        model.model_name = std::string(first);
    }
    if (fields.size() >= 3) {
        std::string number(fields[2]);
        // Accepts a decimal comma: "4,7" becomes 4.7. A number with both separators, such as
        // "1,234.5", turns into "1.234.5" and is refused by parse_decimal.
        std::replace(number.begin(), number.end(), ',', '.');
        if (auto size = parse_decimal(number)) {
            // With exactly three fields there is no unit to read, and gigabytes are assumed.
            // Testing the count first also keeps fields[3] within range.
            const std::string unit = core::ascii_lower(fields.size() == 3 ? std::string_view("GB") : fields[3]);
            // Converts to gigabytes in steps of 1024: "512 MB" gives 0.5 and "2 TB" gives 2048.
            if (unit.find("mb") != std::string::npos) {
                *size /= 1024.0;
            } else if (unit.find("tb") != std::string::npos) {
                *size *= 1024.0;
            }
            model.size_gb = *size;
        }
    }
    model.runtime = std::string(runtime);
    return model;
}

std::vector<InstalledModel> ollama_list_lines(std::string_view runtime, std::string_view output) {
    std::vector<InstalledModel> models;
    const auto lines = split_lines(output);
    // Index 0 is the header. Empty output has no lines, so the loop does not run, and blank lines
    // are dropped by the line parser.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (auto model = parse_ollama_list_line(runtime, lines[i])) models.push_back(std::move(*model));
    }
    return models;
}

std::optional<OllamaDockerContainer> parse_docker_ps(std::string_view output) {
    for (const auto line : split_lines(output)) {
        std::array<std::string_view, 4> parts{};
        std::size_t count = 0, start = 0;
        // Splits at the first three bars at most, so further bars stay in the last part.
        // "ab12|ollama/ollama|box" has two bars: the loop ends with count 2, "box" becomes the
        // third part, and count 3 means there are no ports.
        while (count < 3) {
            const std::size_t bar = line.find('|', start);
            if (bar == std::string_view::npos) break;
            parts[count++] = line.substr(start, bar - start);
            start = bar + 1;
        }
        if (count < 2) continue;  // fewer than three parts
        // The rest of the line: the ports, or the names when there are none.
        parts[count++] = line.substr(start);
        const std::string_view id = core::trim_unicode_white_space_strict(parts[0]);
        const std::string_view image = core::trim_unicode_white_space_strict(parts[1]);
        const std::string_view names = core::trim_unicode_white_space_strict(parts[2]);
        const std::string_view ports =
            count == 4 ? core::trim_unicode_white_space_strict(parts[3]) : std::string_view{};
        // Checked before use because docker_probe passes this id on as an argument of docker exec.
        // A line with an unfit id is skipped and the search continues.
        if (!is_container_id(id)) continue;
        const bool matches = core::ascii_lower(image).find("ollama") != std::string::npos ||
                             core::ascii_lower(names).find("ollama") != std::string::npos;
        if (!matches) continue;
        return OllamaDockerContainer{std::string(id), std::string(names.empty() ? id : names),
                                     ports.find("11434") != std::string_view::npos};
    }
    return std::nullopt;
}

std::optional<OllamaDockerContainer> detect_ollama_docker_containers(const Endpoints& endpoints) {
    platform::ProcessCommand command;
    command.program = endpoints.docker_program;
    // The field order must match the parts read by parse_docker_ps. Without the "all" option
    // docker ps lists running containers only, which is also what docker exec needs.
    command.args = {"ps", "--format", "{{.ID}}|{{.Image}}|{{.Names}}|{{.Ports}}"};
    const auto output = program_text(std::move(command), endpoints.tool_time_limit, endpoints.docker_program);
    if (!output) return std::nullopt;
    return parse_docker_ps(*output);
}

std::string_view native_ollama_label() {
#if defined(_WIN32)
    return "Ollama Windows";
#elif defined(__linux__)
    return "Ollama Linux";
#else
    return "Ollama (ce PC)";
#endif
}

bool is_wsl_runtime(std::optional<std::string_view> runtime) {
    if (!runtime) return false;
    const std::string id = core::ascii_lower(core::trim_unicode_white_space_strict(*runtime));
    return id == "ollama-wsl" || id == "wsl-ubuntu" || id == "ubuntu" || id == "wsl";
}

bool installed_model_matches(const InstalledModel& model, std::string_view requested) {
    const std::string wanted = core::ascii_lower(core::trim_unicode_white_space_strict(requested));
    const std::string name = core::ascii_lower(core::trim_unicode_white_space_strict(model.model_name));
    // Without a colon the tag is ignored, so "llama3" matches both llama3:8b and llama3:70b. With
    // one, the tag must match too: "llama3:8b" does not match a model that has no tag.
    if (wanted.find(':') == std::string::npos) return wanted == name;
    const std::string full =
        model.model_tag ? name + ":" + core::ascii_lower(core::trim_unicode_white_space_strict(*model.model_tag))
                        : name;
    return wanted == full;
}

std::vector<DetectedRuntime> detect_local_runtimes(const Endpoints& endpoints) {
    std::vector<DetectedRuntime> found;
    auto native = run_ollama_cli(false, "--version", endpoints);
    if (!native) {
        // The API is asked only when the command line gave nothing, for example when the server
        // runs but its program was not found.
        if (auto body = ollama_api_get("/api/version", false, endpoints)) native = parse_ollama_version(*body);
    }
    // Bounding can leave nothing, so the value is tested again before it is listed.
    if (native) native = bounded_version_text(*native);
    if (native) found.push_back({std::string(native_ollama_label()), *native, "ollama_native", "ollama"});
    // When WSL is the host its Ollama is the native one, already listed.
    if (!endpoints.wsl_is_host) {
        auto wsl = run_ollama_cli(true, "--version", endpoints);
        if (wsl) wsl = bounded_version_text(*wsl);
        if (wsl) found.push_back({"Ollama WSL", *wsl, "ollama_wsl", "ollama"});
    }
    if (auto line = llama_cpp_version(endpoints)) found.push_back({"llama.cpp", *line, "llama_cpp", "llama_cpp"});
    return found;
}

OllamaRuntimeProbe probe_native_ollama(const Endpoints& endpoints) {
    const auto version = run_ollama_cli(false, "--version", endpoints);
    const auto list = run_ollama_cli(false, "list", endpoints);
    OllamaRuntimeProbe cli = cli_probe("ollama-cli", "ollama", version, list);
    // A command line that lists models settles the matter. An empty list goes on to the fallbacks,
    // since the program may be present while its server does not answer.
    if (!cli.models.empty()) return cli;
    auto fallback = probe_ollama_api(false, "ollama-api", endpoints);
    // Docker is tried only after the API has failed, which avoids two more child processes when
    // the API answers.
    if (!fallback) fallback = docker_probe(endpoints);
    if (!fallback) return cli;
    // With no command line installed the fallback is returned whole, including its own source
    // name.
    if (!cli.installed) return *fallback;
    cli.installed = true;
    // From here the two results are merged: the command line keeps its source and any version it
    // has, while reachability, models and the note come from the fallback that was actually asked.
    if (!cli.version) cli.version = fallback->version;
    cli.reachable = fallback->reachable;
    cli.models = std::move(fallback->models);
    cli.models_note = std::move(fallback->models_note);
    return cli;
}

OllamaRuntimeProbe probe_wsl_ollama(const Endpoints& endpoints) {
    const auto version = run_ollama_cli(true, "--version", endpoints);
    const auto list = run_ollama_cli(true, "list", endpoints);
    // The API is asked only when both commands failed. Unlike the native probe, an installed WSL
    // Ollama with an empty list is returned as it is.
    if (!version && !list) {
        if (auto api = probe_ollama_api(true, "ollama-api-wsl", endpoints)) return *api;
    }
    return cli_probe("ollama-wsl", "ollama-wsl", version, list);
}

ScanRuntimes probe_scan_runtimes(const Endpoints& endpoints) {
    ScanRuntimes runtimes;
    runtimes.ollama = probe_native_ollama(endpoints);
    // The native probe must run first, because its result is reused here when WSL is the host.
    runtimes.ollama_wsl = endpoints.wsl_is_host ? same_instance_as(runtimes.ollama) : probe_wsl_ollama(endpoints);
    platform::ProcessCommand docker;
    docker.program = endpoints.docker_program;
    docker.args = {"--version"};
    const auto docker_version = program_text(std::move(docker), endpoints.tool_time_limit, endpoints.docker_program);
    runtimes.docker_version = docker_version ? bounded_version_text(*docker_version) : std::nullopt;
    runtimes.llama_cpp_version = llama_cpp_version(endpoints);
    return runtimes;
}

nlohmann::json scan_runtimes_json(const ScanRuntimes& runtimes) {
    nlohmann::json entries = nlohmann::json::object();
    entries["ollama"] = {{"installed", runtimes.ollama.installed},
                         {"version", core::write_optional_string(runtimes.ollama.version)},
                         {"source", runtimes.ollama.source},
                         {"reachable", runtimes.ollama.reachable},
                         {"endpoint", std::string(kOllamaApiBaseUrl)}};
    entries["ollama_wsl"] = {{"installed", runtimes.ollama_wsl.installed},
                             {"version", core::write_optional_string(runtimes.ollama_wsl.version)},
                             {"source", runtimes.ollama_wsl.source}};
    // Only for an instance whose model list could not be read.
    if (runtimes.ollama.models_note) entries["ollama"]["models_note"] = *runtimes.ollama.models_note;
    // Must follow the assignment of the whole entry above, which would otherwise replace the
    // object and lose the note.
    if (runtimes.ollama_wsl.models_note) entries["ollama_wsl"]["models_note"] = *runtimes.ollama_wsl.models_note;
    entries["docker"] = {{"installed", runtimes.docker_version.has_value()},
                         {"version", core::write_optional_string(runtimes.docker_version)}};
    entries["llama_cpp"] = {{"installed", runtimes.llama_cpp_version.has_value()},
                            {"version", core::write_optional_string(runtimes.llama_cpp_version)}};
    return entries;
}

// Joins without removing duplicates: a model installed both natively and in WSL appears twice,
// told apart by its runtime label.
std::vector<InstalledModel> scan_installed_models(const ScanRuntimes& runtimes) {
    std::vector<InstalledModel> models = runtimes.ollama.models;
    models.insert(models.end(), runtimes.ollama_wsl.models.begin(), runtimes.ollama_wsl.models.end());
    return models;
}

}  // namespace korvanta::model_runtime
