/*
 * Builds the scan of the local machine and posts it to the compatibility service.
 * build_machine_scan runs the probes one after another, then derives the display name, machine key
 * and unified-memory flag from their results, so those steps must follow the system and GPU
 * probes. The key is a SipHash-1-3 of a fixed byte layout, so a change to the layout or the hash
 * changes the key of existing machines. WSL is questioned by ask_wsl and its answers are turned
 * into JSON separately by wsl_runtime_entry. scan_machine runs the build on the task runtime, and
 * check_compatibility sends a finished scan.
 */
#include "inspection/machine_scan.hpp"

#include <array>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/build_info.hpp"
#include "core/http_client.hpp"
#include "core/json_records.hpp"
#include "core/process_runner.hpp"
#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "inspection/gpu_probes.hpp"
#include "inspection/hardware_probes.hpp"
#include "inspection/reported_values.hpp"
#include "model_runtime/runtime_detection.hpp"

namespace korvanta::inspection {
namespace {

using nlohmann::json;

// Case-sensitive, so callers lower the text first and pass lower-case needles.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    for (auto n : needles) {
        if (text.find(n) != std::string_view::npos) return true;
    }
    return false;
}

// b must lie between 1 and 63, since a shift by 64 is undefined; the rounds use 13, 16, 17, 21 and
// 32.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    // One SipRound. Each line uses the result of earlier ones, so neither the order nor the
    // rotation counts can change without changing the hash.
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    // One round per message word is the "1" in SipHash-1-3. The word enters v3 before the round
    // and v0 after it.
    void compress(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

// Takes at most 8 bytes, as a ninth would need a shift by 64. Building the word by shifts gives
// the same value on hosts of either byte order; n = 0 reads nothing and gives 0.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

void put_u64(std::vector<unsigned char>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void put_u32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// An absent text is eight zero bytes; a present one is a u64 1, its bytes and 0xFF, so "ab" takes
// 11 bytes. The tag keeps absent apart from empty, and the end byte, which valid UTF-8 never
// contains, keeps "ab","c" apart from "a","bc".
void put_text(std::vector<unsigned char>& out, const std::optional<std::string>& v) {
    if (!v) {
        put_u64(out, 0);
        return;
    }
    put_u64(out, 1);
    out.insert(out.end(), v->begin(), v->end());
    out.push_back(0xFF);
}

// "wsl.exe ARGS", else "wsl ARGS".
std::optional<std::string> run_wsl(const std::vector<std::string>& args) {
    // The second name is tried only when the first returns nothing; an empty output still counts
    // as an answer.
    if (auto out = core::run_program_text("wsl.exe", args)) return out;
    return core::run_program_text("wsl", args);
}

}  // namespace

std::uint64_t siphash_1_3(std::span<const unsigned char> bytes, std::uint64_t k0, std::uint64_t k1) {
    // The four constants are SipHash's standard initial words, mixed with the two key halves.
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    const std::size_t n = bytes.size();
    const std::size_t whole = n - n % 8;
    for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le(bytes.data() + i, 8));
    // The last word holds the 0 to 7 leftover bytes, with the length modulo 256 in its top byte.
    // For 52 bytes, six whole words come first, then 4 bytes and the length 52. It is compressed
    // even when nothing is left over.
    std::uint64_t last = load_le(bytes.data() + whole, n % 8) | (static_cast<std::uint64_t>(n & 0xFF) << 56);
    s.compress(last);
    s.v2 ^= 0xFF;
    for (int i = 0; i < 3; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The field order and the integer widths are part of the key. RAM is always present but still
// carries the tag 1, like a present optional. With no texts and no VRAM the message is 52 bytes:
// four tags, 12 for RAM and 8 for the VRAM tag.
std::vector<unsigned char> machine_key_message(const MachineKeyFacts& f) {
    std::vector<unsigned char> out;
    put_text(out, f.os_name);
    put_text(out, f.os_version);
    put_text(out, f.cpu_name);
    put_text(out, f.gpu_name);
    put_u64(out, 1);
    put_u32(out, f.ram_gb);
    if (f.vram_gb) {
        put_u64(out, 1);
        put_u32(out, *f.vram_gb);
    } else {
        put_u64(out, 0);
    }
    return out;
}

std::string machine_key(const MachineKeyFacts& facts) {
    auto message = machine_key_message(facts);
    // Sixteen digits and the terminator. The zero padding keeps the key at 22 characters even for
    // small hashes.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(siphash_1_3(message)));
    return "local-" + std::string(hex);
}

std::string machine_display_name(const std::optional<std::string>& gpu_name,
                                 const std::optional<std::string>& cpu_name) {
    if (gpu_name && cpu_name) return *gpu_name + " / " + *cpu_name;
    if (gpu_name) return *gpu_name;
    if (cpu_name) return *cpu_name;
    return "Machine IA locale";
}

bool unified_memory_flag(const std::optional<std::string>& cpu_name, const std::optional<std::string>& gpu_name,
                         std::uint32_t ram_gb, std::optional<std::uint32_t> vram_gb) {
    std::string text = core::ascii_lower(cpu_name.value_or("") + " " + gpu_name.value_or(""));
    // This group also needs VRAM to be unknown or at most 16 GB: with 128 GB of RAM, a "ryzen ai
    // max" reporting 24 GB of VRAM is not flagged here. The second group looks at RAM alone.
    if (contains_any(text, {"strix halo", "ryzen ai max", "ai max+", "radeon 8060s", "radeon 8050s"}) && ram_gb >= 32 &&
        (!vram_gb || *vram_gb <= 16)) {
        return true;
    }
    return contains_any(text, {"gb10", "dgx spark", "grace blackwell", "nvidia grace"}) && ram_gb >= 32;
}

std::vector<std::string> parse_wsl_distributions(std::string_view text) {
    std::string cleaned;
    for (char c : text) {
        // wsl.exe commonly lists names in UTF-16, where each ASCII letter is followed by a zero
        // byte. Dropping those bytes leaves plain text that can be split and compared.
        if (c != '\0') cleaned.push_back(c);
    }
    std::vector<std::string> out;
    std::size_t start = 0;
    // When no newline is left, end becomes the size and start moves one past it, which ends the
    // loop. Text without a final newline thus keeps its last name, and blank lines are skipped.
    while (start <= cleaned.size()) {
        std::size_t end = cleaned.find('\n', start);
        if (end == std::string::npos) end = cleaned.size();
        auto line = core::trim_ascii_white_space(std::string_view(cleaned).substr(start, end - start));
        if (!line.empty()) out.emplace_back(line);
        start = end + 1;
    }
    return out;
}

json wsl_runtime_entry(const WslAnswers& answers, bool wsl_ollama_installed, bool native_ollama_installed) {
    auto distributions =
        answers.distributions ? parse_wsl_distributions(*answers.distributions) : std::vector<std::string>{};
    bool detected = answers.version.has_value() || !distributions.empty();
    // The first match wins: Ollama inside WSL gives wsl_ready whatever was detected, and a native
    // Ollama counts only when WSL was not detected.
    std::string state = wsl_ollama_installed      ? "wsl_ready"
                        : detected                ? "wsl_detected"
                        : native_ollama_installed ? "windows_native"
                                                  : "wsl_missing";
    std::string bridge = "unknown";
    std::string bridge_source;
    if (detected && answers.gpu_bridge) {
        std::string word = core::ascii_lower(core::trim_ascii_white_space(*answers.gpu_bridge));
        // Any other output, such as a shell error message, leaves the bridge "unknown" with an
        // empty source.
        if (word == "available" || word == "missing") {
            bridge = word;
            bridge_source = "wsl_dev_dxg";
        }
    }
    json entry = json::object();
    entry["installed"] = detected;
    entry["version"] =
        answers.version ? json(std::string(core::trim_ascii_white_space(*answers.version))) : json(nullptr);
    entry["state"] = state;
    entry["source"] = "wsl.exe";
    // The first listed name is taken as the default, so the parser must keep the order of the
    // listing.
    entry["default_distribution"] = distributions.empty() ? json(nullptr) : json(distributions.front());
    entry["distributions"] = distributions;
    entry["ollama_ready"] = wsl_ollama_installed;
    entry["gpu_bridge"] = bridge;
    entry["gpu_bridge_source"] = bridge_source;
    entry["install_command"] = "wsl.exe --install";
    entry["ollama_install_command"] = std::string(kWslOllamaInstallCommand);
    entry["ollama_test_command"] = "wsl.exe ollama run qwen3:0.6b";
    return entry;
}

WslAnswers ask_wsl() {
    WslAnswers answers;
    answers.version = run_wsl({"--version"});
    answers.distributions = run_wsl({"-l", "-q"});
    bool detected = answers.version.has_value() ||
                    (answers.distributions && !parse_wsl_distributions(*answers.distributions).empty());
    // The bridge test runs a shell inside a distribution, so it is skipped when neither earlier
    // question showed WSL.
    if (detected) {
        answers.gpu_bridge = core::run_program_text(
            "wsl.exe", {"sh", "-lc", "if [ -e /dev/dxg ]; then printf available; else printf missing; fi"});
    }
    return answers;
}

MachineScan build_machine_scan() {
    MachineScan scan;
    SystemInformation system = probe_system_information();
    scan.os_name = system.os_name;
    scan.os_version = system.os_version;
    if (system.cpu_name) {
        auto brand = core::trim_ascii_white_space(*system.cpu_name);
        // A blank brand stays absent, so the display name and the key treat it as no CPU name.
        if (!brand.empty()) scan.cpu_name = std::string(brand);
    }
    // Logical processors, not physical cores; the count is stored even when it is 0.
    scan.cpu_cores = system.logical_processors;
    // Must be set before the memory probe, the key and the unified-memory flag, which all
    // dereference it.
    scan.ram_gb = bytes_to_whole_gib(system.total_memory_bytes);

    MemoryProbe memory = probe_memory_modules(*scan.ram_gb);
    MotherboardProbe board = probe_motherboard();
    GpuProbe gpu = probe_gpu_tools();
    scan.gpu_name = gpu.name;
    scan.gpu_vendor = gpu.vendor;
    scan.gpu_category = gpu.category;
    scan.vram_gb = gpu.vram_gb;

    model_runtime::ScanRuntimes runtimes = model_runtime::probe_scan_runtimes();
    WslAnswers wsl = ask_wsl();

    scan.name = machine_display_name(scan.gpu_name, scan.cpu_name);
    scan.machine_key =
        machine_key({scan.os_name, scan.os_version, scan.cpu_name, scan.gpu_name, *scan.ram_gb, scan.vram_gb});
    scan.unified_memory = unified_memory_flag(scan.cpu_name, scan.gpu_name, *scan.ram_gb, scan.vram_gb);
    scan.storage_free_gb = free_system_drive_gb();
    scan.source = std::string(kMachineScanSource);

    json runtimes_json = model_runtime::scan_runtimes_json(runtimes);
    // Added after the runtimes are rendered, because the entry needs both Ollama results as well
    // as the WSL answers.
    runtimes_json["wsl"] = wsl_runtime_entry(wsl, runtimes.ollama_wsl.installed, runtimes.ollama.installed);
    scan.runtimes = JsonValue(std::move(runtimes_json));
    scan.installed_models = model_runtime::scan_installed_models(runtimes);
    scan.raw_scan = JsonValue(json{{"app_version", core::app_build_info().app_version},
                                   {"gpu_probe", to_json(gpu)},
                                   {"memory_probe", to_json(memory)},
                                   {"motherboard_probe", to_json(board)}});
    return scan;
}

std::expected<MachineScan, std::string> scan_machine() {
    // Blocks the caller until the whole scan is done. A failure of the task comes back as text
    // with this prefix.
    return KVH_TRY_PREFIXED("Scan materiel interrompu: ",
                            core::TaskRuntime::instance().block_on([] { return build_machine_scan(); }));
}

std::expected<json, std::string> check_compatibility(const MachineScan& scan, const Endpoints& endpoints) {
    core::HttpRequest request;
    request.method = "POST";
    request.url = endpoints.base_url + std::string(kCompatibilityPath);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = write_machine_scan(scan);
    request.connect_timeout = endpoints.connect_timeout;
    request.total_timeout = endpoints.total_timeout;
    request.max_response_bytes = endpoints.max_response_bytes;
    request.user_agent.clear();
    auto response = core::http_request(request);
    if (!response) {
        const auto& error = response.error();
        // A non-zero status shows that the server had answered, so this is reported as an
        // unreadable reply, not a failed contact. A timeout counts as a failed contact even when a
        // status had arrived.
        if (error.kind == core::HttpErrorKind::too_large ||
            (error.status != 0 && error.kind != core::HttpErrorKind::timeout)) {
            // The answer began but its body could not be read whole.
            return std::unexpected("Reponse Korvanta illisible: " + core::describe(error));
        }
        return std::unexpected("Impossible de contacter Korvanta : " + core::describe(error));
    }
    // Parsed before the status is looked at, so an error page that is not JSON is reported as
    // unreadable, whereas a 500 with a JSON body reaches the refusal below with that body quoted.
    auto body = KVH_TRY_PREFIXED("Reponse Korvanta illisible: ", core::parse_json_value(response->body));
    if (response->status >= 200 && response->status <= 299) return body;
    return std::unexpected("Korvanta a refuse le diagnostic (" + core::http_status_text(response->status) +
                           "): " + body.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace korvanta::inspection
