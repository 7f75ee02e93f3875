/*
 * Checks, before a model is pulled, whether the runtime answers, whether it lists the model
 * already, and how much space is free where models are stored. The preflight command hands a
 * checked name to the builder, which tries the command line first and the HTTP API after it, then
 * takes one of three storage routes: none for an API-only answer, a shell script inside WSL, or a
 * match of the store path against the mount table. Failed probes become "unknown" or fallback
 * values in the result, not errors. The installed-model queries reuse the same listing and name
 * matching without the storage part.
 */
#include "model_runtime/install_preflight.hpp"

#include <sys/statvfs.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "core/process_runner.hpp"
#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "model_runtime/install_registry.hpp"
#include "model_runtime/model_names.hpp"
#include "model_runtime/runtime_detection.hpp"
#include "core/try.hpp"

namespace korvanta::model_runtime {
namespace {

namespace fs = std::filesystem;

constexpr double kGib = 1024.0 * 1024.0 * 1024.0;

double gib_one_decimal(std::uint64_t bytes) { return std::round(static_cast<double>(bytes) / kGib * 10.0) / 10.0; }

// Accepts one leading '+' and then digits alone; empty text, a lone '+', a minus sign, an inner
// space or a number beyond 64 bits gives nullopt.
std::optional<std::uint64_t> read_unsigned_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently.
        // With 1844674407370955161 read so far, a final 5 still fits (it makes the 64-bit maximum)
        // and a final 6 is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// A variable that is unset, not valid UTF-8 or blank counts as absent, so callers can move on to
// their next choice. The result is a copy, independent of the environment's own buffer.
std::optional<std::string> preflight_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !core::is_strict_utf8(value)) return std::nullopt;
    const std::string_view trimmed = core::trim_unicode_white_space(value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Octal escapes of /proc/self/mounts ("\040" for a space).
std::string unescape_mount_field(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Needs three characters after the backslash; a shorter or non-octal sequence is kept
        // literally.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string_view::npos) {
                // "\040" becomes 0*64 + 4*8 + 0 = 32, a space. Skipping three here plus the loop's
                // own step passes all four characters.
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::optional<std::uint64_t> available_bytes(const fs::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    // f_bavail counts blocks open to unprivileged users, in units of f_frsize. The cast comes
    // first so the product is computed in 64 bits.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace

std::string wsl_model_store_script() {
    // The store directory may not exist before a first pull, and df needs an existing path, so the
    // loop climbs to the nearest existing parent. With -Pk, df prints 1024-byte units and keeps
    // each file system on one line, so row 2, column 4 is the available space. If df fails,
    // free_kib is printed empty and is later read as no figure.
    return "if [ -n \"$OLLAMA_MODELS\" ]; then scope=custom; target=\"$OLLAMA_MODELS\"; else scope=default; "
           "target=\"$HOME/.ollama/models\"; fi; probe=\"$target\"; while [ ! -e \"$probe\" ] && [ \"$probe\" != / ]; "
           "do probe=$(dirname \"$probe\"); done; free=$(df -Pk \"$probe\" 2>/dev/null | awk 'NR==2 {print $4}'); "
           "printf 'scope=%s\\nfree_kib=%s\\n' \"$scope\" \"$free\"";
}

WslStoreReading read_wsl_store_output(std::string_view output) {
    WslStoreReading reading{"unknown_model_store", std::nullopt};
    // Lines with neither prefix are skipped, so other shell output does no harm. When a prefix
    // repeats, the last line wins, and an unreadable free_kib clears an earlier figure.
    for (std::string_view raw : core::split_lines(output)) {
        const std::string_view line = core::trim_unicode_white_space(raw);
        if (line.starts_with("scope=")) {
            const std::string_view scope = core::trim_unicode_white_space(line.substr(6));
            reading.scope = scope == "default"  ? "default_model_store"
                            : scope == "custom" ? "custom_model_store"
                                                : "unknown_model_store";
        } else if (line.starts_with("free_kib=")) {
            const auto kib = read_unsigned_decimal(core::trim_unicode_white_space(line.substr(9)));
            if (!kib) {
                reading.free_gb.reset();
                continue;
            }
            // Caps at the 64-bit maximum instead of wrapping to a small number. An ordinary
            // 52428800 KiB gives 50.0 GiB.
            const std::uint64_t bytes = *kib > std::numeric_limits<std::uint64_t>::max() / 1024
                                            ? std::numeric_limits<std::uint64_t>::max()
                                            : *kib * 1024;
            reading.free_gb = gib_one_decimal(bytes);
        }
    }
    return reading;
}

// Compares whole path components, so /data does not lead /database/x. For /home/u/models, "/"
// matches with depth 1 and /home with depth 2, so /home is chosen. Gives nullopt when no mount
// point leads the path.
std::optional<StoreVolume> volume_of_path(const fs::path& path, const std::vector<StoreVolume>& volumes) {
    std::optional<StoreVolume> best;
    std::size_t best_depth = 0;
    for (const StoreVolume& volume : volumes) {
        auto p = path.begin();
        std::size_t depth = 0;
        bool leads = true;
        for (const fs::path& component : volume.mount_point) {
            // A mount point written with a trailing slash ends in an empty component, which would
            // otherwise break the match.
            if (component.empty()) continue;
            if (p == path.end() || *p != component) {
                leads = false;
                break;
            }
            ++p;
            ++depth;
        }
        // The >= lets the later of two equal mount points win: a later mount on the same directory
        // covers the earlier one.
        if (leads && (!best || depth >= best_depth)) {
            best = volume;
            best_depth = depth;
        }
    }
    return best;
}

std::vector<StoreVolume> mounted_volumes() {
    std::vector<StoreVolume> out;
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
        const auto fields = core::split_fields(line, ' ');
        if (fields.size() < 2) continue;
        const fs::path mount_point = unescape_mount_field(fields[1]);
        // Mounts that statvfs cannot read are left out. File order is kept, because volume_of_path
        // settles ties by it.
        if (const auto bytes = available_bytes(mount_point)) out.push_back({mount_point, *bytes});
    }
    return out;
}

InstallPreflightResult build_install_preflight(std::string_view model, bool in_wsl, const Endpoints& endpoints) {
    InstallPreflightResult result;
    result.model = std::string(model);
    result.runtime = std::string(runtime_tag(in_wsl));
    const std::string label = result.runtime;
    std::vector<InstalledModel> models;
    bool api_only = false;
    // Each probe runs only if the one before it failed. A successful "--version" proves the
    // runtime is there but yields no models, so the name match below then finds nothing.
    if (const auto listing = run_ollama_cli(in_wsl, "list", endpoints)) {
        result.runtime_ready = true;
        models = ollama_list_lines(label, *listing);
    } else if (run_ollama_cli(in_wsl, "--version", endpoints)) {
        result.runtime_ready = true;
    } else if (auto probe = probe_ollama_api(in_wsl, label, endpoints)) {
        result.runtime_ready = true;
        models = std::move(probe->models);
        api_only = true;
    }
    for (const InstalledModel& listed : models) {
        if (installed_model_matches(listed, model)) result.model_already_installed = true;
    }

    // An API answer does not tell where the models are stored, so no free space is measured, even
    // for a native runtime.
    if (api_only) {
        result.storage_scope = "unknown_model_store";
        result.storage_source = "ollama_api_no_local_store";
    } else if (in_wsl) {
        platform::ProcessCommand command;
        command.program = endpoints.wsl_program;
        command.args = {"sh", "-lc", wsl_model_store_script()};
        auto run =
            core::run_child_process(std::move(command), endpoints.wsl_time_limit, "Préflight stockage Ollama WSL");
        std::optional<std::string> text;
        // Output counts only if the command started, ended in time and exited with 0; otherwise
        // the storage is reported as unavailable.
        if (run && !run->timed_out && run->exit_code == 0) text = core::decode_command_output(run->stdout_bytes);
        if (text) {
            WslStoreReading reading = read_wsl_store_output(*text);
            result.storage_scope = std::move(reading.scope);
            result.storage_source = "wsl_df_model_store";
            result.storage_free_gb = reading.free_gb;
        } else {
            result.storage_scope = "unknown_model_store";
            result.storage_source = "wsl_storage_unavailable";
        }
    } else {
        std::optional<fs::path> store;
        std::string scope;
        // OLLAMA_MODELS takes precedence, then USERPROFILE, then HOME. With none of them set,
        // store stays empty and the fallback below applies.
        if (auto custom = preflight_env("OLLAMA_MODELS")) {
            store = fs::path(*custom);
            scope = "custom_model_store";
        } else if (auto home = preflight_env("USERPROFILE") ? preflight_env("USERPROFILE") : preflight_env("HOME")) {
            store = fs::path(*home) / ".ollama" / "models";
            scope = "default_model_store";
        }
        // Mount points are absolute, so a relative store would match none of them. If the current
        // directory cannot be read, the store is dropped and the fallback applies.
        if (store && store->is_relative()) {
            std::error_code ec;
            const fs::path current = fs::current_path(ec);
            store = ec ? std::nullopt : std::optional<fs::path>(current / *store);
        }
        std::optional<StoreVolume> volume;
        // Normalising resolves ".." by text alone, so the store need not exist yet:
        // /home/../data/models is matched as /data/models.
        if (store) volume = volume_of_path(store->lexically_normal(), mounted_volumes());
        if (volume) {
            result.storage_scope = scope;
            result.storage_source = "native_model_store_volume";
            result.storage_free_gb = gib_one_decimal(volume->available_bytes);
        } else {
            result.storage_scope = "system_volume_fallback";
            result.storage_source = "system_volume_fallback";
            // The fallback measures "/" and rounds to whole GiB, unlike the one decimal used for a
            // matched volume.
            if (const auto bytes = available_bytes("/")) {
                result.storage_free_gb = std::round(static_cast<double>(*bytes) / kGib);
            }
        }
    }
    result.storage_path_exposed = false;
    result.checked_at_ms = core::now_ms();
    return result;
}

std::expected<InstallPreflightResult, std::string> preflight_ollama_install(const PreflightCall& call,
                                                                            const Endpoints& endpoints) {
    std::string model = KVH_TRY(call.model).str();
    const bool in_wsl = call.runtime.in_wsl();
    // The task holds its own copies of the name and endpoints, and the call waits for its result.
    return KVH_TRY_PREFIXED("Préflight Ollama interrompu : ",
                            core::TaskRuntime::instance().block_on([name = model, in_wsl, endpoints] {
                                return build_install_preflight(name, in_wsl, endpoints);
                            }));
}

bool is_ollama_model_installed(std::string_view model, std::optional<std::string_view> runtime,
                               const Endpoints& endpoints) {
    auto name = ModelName::check(model);
    // A name that fails the check reads as not installed, and no probe is run.
    if (!name) return false;
    return is_ollama_model_installed(*name, RuntimeTarget::of(runtime ? std::optional<std::string>(*runtime)
                                                                      : std::nullopt),
                                     endpoints);
}

bool is_ollama_model_installed(const ModelName& model, RuntimeTarget runtime, const Endpoints& endpoints) {
    const bool in_wsl = runtime.in_wsl();
    const std::string label(runtime_tag(in_wsl));
    std::vector<InstalledModel> models;
    // A listing that succeeds is final even when empty; the API is asked only when the command
    // fails. False therefore covers both a model that is not listed and a runtime that does not
    // answer.
    if (const auto listing = run_ollama_cli(in_wsl, "list", endpoints)) {
        models = ollama_list_lines(label, *listing);
    } else if (auto probe = probe_ollama_api(in_wsl, label, endpoints)) {
        models = std::move(probe->models);
    }
    for (const InstalledModel& listed : models) {
        if (installed_model_matches(listed, model.str())) return true;
    }
    return false;
}

}  // namespace korvanta::model_runtime
