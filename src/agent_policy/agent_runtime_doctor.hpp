#pragma once
// The agent runtime doctor: a bounded, read-only inspection of the Hermes
// Agent command-line tool (natively or through WSL), its report document and
// the command around it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "workstacks/login_shell.hpp"

namespace korvanta::agent_policy {

// ---- Hermes runner ----

enum class HermesMode { native, wsl };

// Where the tool was found, as every later launch reaches it: natively on
// Linux the absolute file found on the login shell's path, started outside
// that shell; in WSL the name, started from the login shell there.
struct HermesTool {
    HermesMode mode = HermesMode::native;
    std::string name = "hermes";
    std::filesystem::path program;     // natively on Linux; empty elsewhere
    workstacks::LoginShellView login;  // what the login shell gave, natively on Linux
};

// One launch. The members are not named stdout/stderr: those are macros.
struct HermesCommandOutput {
    std::string stdout_text;  // first kHermesStdoutCap bytes, invalid UTF-8 replaced
    std::string stderr_text;  // first kHermesStderrCap bytes, the same
    bool success = false;     // exited by itself with status 0
    bool timed_out = false;   // ended at the time limit
};

inline constexpr std::size_t kHermesStdoutCap = 262'144;
inline constexpr std::size_t kHermesStderrCap = 16'384;
inline constexpr std::chrono::milliseconds kHermesPollInterval{25};

inline constexpr std::string_view kRuntimeCommandUnavailable = "runtime_command_unavailable";
inline constexpr std::string_view kRuntimeStdoutUnavailable = "runtime_stdout_unavailable";
inline constexpr std::string_view kRuntimeStderrUnavailable = "runtime_stderr_unavailable";

// The tool with ARGS as a coding-agent tool is started there, with the
// allow-listed environment of that form (no key reaches it) and standard
// input from the null device: natively on Linux the router's version
// command with these arguments and the login shell's location settings, in
// WSL its launch script (wsl_tool_command) in "/" printing `marker` before
// the tool; natively on Windows "hermes".
platform::ProcessCommand hermes_command(const HermesTool& tool, const std::vector<std::string>& args,
                                        std::string_view marker = {});

// Adds one to `count` (saturating) whatever follows, then runs the command
// under the limit; at the limit the whole process tree is ended. In WSL the
// output is what follows the marker (on either stream, the other then
// empty), and a launch that never reached the tool is no success. The error is one of the three codes above.
std::expected<HermesCommandOutput, std::string> run_hermes_command(std::uint64_t& count, const HermesTool& tool,
                                                                   const std::vector<std::string>& args,
                                                                   std::chrono::milliseconds time_limit);

// The tool as the router finds it in that form, each name of the router's
// row in turn (natively on Linux on the login shell's path, asked once; in
// WSL on the path there), with the version it gives; nothing when no name
// answers "Hermes Agent v...". Each launch of a name counts.
struct FoundHermes {
    HermesTool tool;
    std::string version;
};
std::optional<FoundHermes> find_hermes(HermesMode mode, std::uint64_t& count, std::chrono::milliseconds time_limit);

// ---- Report ----

inline constexpr std::string_view kDoctorSchema = "korvanta.agent_runtime_doctor.v1";
// Display name of the public vulnerability database that the tool's own
// security audit queries; the core never contacts it.
inline constexpr std::string_view kVulnerabilityDatabaseName = "OSV";

struct DoctorCheck {
    std::string key;
    std::string level;  // "ok", "info", "warn", "bad"
    std::string label;
    std::string detail;
};

struct DoctorRuntime {
    bool installed = false;
    std::optional<std::string> version;
    std::string environment = "not_detected";  // "wsl", "native", "not_detected"
};

struct DoctorModel {
    std::optional<std::string> provider;
    std::string provider_class = "unknown";
    std::optional<std::string> model;
    std::string authentication = "not_inspected";
    std::optional<std::string> reasoning_effort;
    std::string reasoning_compatibility = "not_inspected";
};

struct DoctorControl {
    std::string acp = "not_detected";
    std::string gateway = "not_detected";
    std::uint64_t enabled_toolsets = 0;
    std::uint64_t disabled_toolsets = 0;
};

struct DoctorOperations {
    std::uint64_t profile_count = 0;
    bool orchestrel_profile_available = false;
    std::uint64_t kanban_total = 0;
    std::uint64_t kanban_ready = 0;
    std::uint64_t kanban_running = 0;
    std::uint64_t kanban_blocked = 0;
};

struct DoctorSecurity {
    std::string status = "not_run";
    bool network_check_requested = false;
    std::uint64_t findings = 0;
    std::uint64_t critical = 0;
    std::uint64_t high = 0;
    std::uint64_t moderate = 0;
    std::uint64_t low = 0;
    std::uint64_t unknown = 0;
};

struct DoctorEvidence {
    std::uint64_t commands_executed = 0;
    bool network_request_made = false;
};

struct AgentRuntimeDoctorReport {
    std::string status = "not_detected";  // "ready", "attention", "not_detected"
    std::string headline;
    std::string summary;
    unsigned __int128 observed_at_ms = 0;
    DoctorRuntime runtime;
    DoctorModel model;
    DoctorControl control;
    DoctorOperations operations;
    DoctorSecurity security;
    std::vector<DoctorCheck> checks;
    DoctorEvidence evidence;
    std::vector<std::string> limits;
};

// Appends one row.
void push_doctor_check(std::vector<DoctorCheck>& checks, std::string_view key, std::string_view level,
                       std::string_view label, std::string detail);

// Compact JSON text, members in the document's order; the writer's failure
// as text.
std::expected<std::string, std::string> write_agent_runtime_doctor_report(const AgentRuntimeDoctorReport& report);

// ---- Checks ----

// Time limits of the launches; the inspection uses the defaults, tests
// shorten them.
struct DoctorLimits {
    std::chrono::milliseconds probe{6'000};
    std::chrono::milliseconds audit{30'000};
};

// The value of `config get KEY`: first non-blank line, trimmed, control
// characters dropped, at most `max_chars` code points; nothing when the
// launch did not answer or the result is empty.
std::optional<std::string> hermes_config_get(const HermesTool& tool, std::string_view key, std::size_t max_chars,
                                             std::uint64_t& count,
                                             std::chrono::milliseconds time_limit = std::chrono::seconds(6));

// "unknown", "local_loopback", "custom_endpoint", "subscription_oauth",
// "managed_subscription" or "api_or_managed".
std::string classify_provider(const std::optional<std::string>& provider, const std::optional<std::string>& base_url);

// Never fails: every probe failure becomes a value of the report.
AgentRuntimeDoctorReport inspect_hermes_agent(bool allow_network_security_check, const DoctorLimits& limits = {});

// ---- Command ----

struct AgentRuntimeDoctorRequest {
    bool allow_network_security_check = false;
};

// An object (other keys ignored) or an array of at most one boolean.
std::expected<AgentRuntimeDoctorRequest, std::string> read_agent_runtime_doctor_request(const nlohmann::json& value);

// The inspection as one task of the blocking pool, then the report as JSON.
std::expected<nlohmann::ordered_json, std::string> inspect_agent_runtime(AgentRuntimeDoctorRequest request);

}  // namespace korvanta::agent_policy
