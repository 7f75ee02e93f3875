/*
 * Finds out which known coding-agent tools answer a version command, and turns each answer into a
 * capability candidate. The detection crosses the catalog with the environments, gives each pair
 * its own thread and result slot, joins the threads, then collects the filled slots in id order.
 * Inside a thread the probe starts from a candidate marked as not found, tries the row's names one
 * after another and fills in the version from the first that exits with 0. Threads share the
 * catalog and the limit for reading only, so no lock is needed as long as each writes to its own
 * slot.
 */
#include "workstacks/agent_cli_probes.hpp"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/process_runner.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "workstacks/login_shell.hpp"
#include "workstacks/workstack_arena_runner.hpp"

namespace korvanta::workstacks {
namespace {

// Stripped from the ends of a piece only: "(v1.2.3)," becomes "v1.2.3", while "1.2(3)" becomes
// "1.2(3" and is then refused for its inner bracket.
constexpr std::string_view kCliVersionTrim = "()[],;";
constexpr std::size_t kCliVersionMaxBytes = 64;
// " · ": space, U+00B7, space.
constexpr std::string_view kCliLabelSeparator = " \xC2\xB7 ";

// Spelled out as ASCII ranges, so the result depends neither on the locale nor on whether char is
// signed; bytes of multi-byte UTF-8 characters are refused.
bool is_cli_version_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.' || c == '_';
}

// The digit rule is what skips plain words such as a tool's name. It does not ask for a leading
// digit or a dot, so "v2" passes.
bool is_cli_version_piece(std::string_view piece) {
    return !piece.empty() && piece.size() <= kCliVersionMaxBytes && std::ranges::all_of(piece, is_cli_version_byte) &&
           std::ranges::any_of(piece, [](char c) { return c >= '0' && c <= '9'; });
}

// Sets program and arguments only; working directory, environment and standard input keep their
// defaults until the caller changes them.
platform::ProcessCommand cli_command_of(std::string program, std::vector<std::string> args) {
    platform::ProcessCommand command;
    command.program = std::move(program);
    command.args = std::move(args);
    return command;
}

// Builds the answer for a tool that did not respond, so the probe can return it from a failed path
// without filling in more. Availability stays false and the version empty by default.
CapabilityCandidate unprobed_cli_candidate(const AgentCliRow& row, const ProbeEnvironment& environment,
                                           std::chrono::seconds limit) {
    CapabilityCandidate candidate;
    // Tool and environment together make the id, as in "codex-cli:wsl_default"; the final sort
    // relies on no two probes sharing one.
    candidate.id = std::string(row.base_id) + ":" + std::string(environment.id);
    candidate.provider = row.provider;
    candidate.label = std::string(row.label).append(kCliLabelSeparator).append(environment.label_suffix);
    candidate.kind = "official_cli";
    candidate.environment = environment.id;
    candidate.capabilities.assign(row.capabilities.begin(), row.capabilities.end());
    candidate.access_mode = "vendor_cli";
    candidate.cost_mode = "subscription_or_vendor_quota_unknown";
    candidate.auth = {{"owner", "vendor_cli"},
                      {"status", "not_inspected"},
                      {"credentials_read_by_korvanta", false},
                      {"quota_verified", false}};
    // The status is provisional: probe_agent_cli overwrites it once the attempts are over. A limit
    // of 8 seconds is recorded here as 8000.
    candidate.evidence = {{"kind", "bounded_version_command"},          {"status", "not_found"},
                          {"timeout_ms", probe_timeout_ms(limit)},      {"network_request_by_korvanta", false},
                          {"credential_files_read_by_korvanta", false}, {"command_path_returned", false}};
    return candidate;
}

using CliProbeFunction = std::function<CapabilityCandidate(const AgentCliRow&, bool, std::chrono::seconds)>;

// One probe thread's body: the candidate lands in `slot`; a probe that
// throws leaves it empty.
void run_probe_thread(const CliProbeFunction& probe, const AgentCliRow& row, bool wsl, std::chrono::seconds limit,
                      std::optional<CapabilityCandidate>& slot) {
    // An exception that leaves a thread's function ends the whole process through std::terminate,
    // so nothing may escape from here.
    try {
        slot = probe(row, wsl, limit);
    } catch (...) {
        slot.reset();
    }
}

}  // namespace

const std::vector<AgentCliRow>& agent_cli_catalog() {
    // Built once, on first use, and kept until the process ends, so the row pointers handed to
    // probe threads stay valid. A command name added here must also be in kAgentCliNames,
    // otherwise the probes skip it.
    static const std::vector<AgentCliRow> catalog = {
        {"codex-cli",
         "openai",
         "Codex CLI",
         {"codex"},
         {"analysis", "audit", "code", "planning", "repository_edit", "tests"}},
        {"claude-code",
         "anthropic",
         "Claude Code",
         {"claude"},
         {"analysis", "audit", "code", "planning", "repository_edit", "research", "tests", "writing"}},
        {"hermes-agent",
         "nous-research",
         "Hermes Agent",
         {"hermes", "hermes-agent"},
         {"analysis", "local_tools", "orchestration", "planning", "writing"}},
        {"kimi-code",
         "moonshot-ai",
         "Kimi Code",
         {"kimi"},
         {"analysis", "audit", "code", "orchestration", "planning", "repository_edit", "research", "tests", "writing"}},
    };
    return catalog;
}

// Exact and case-sensitive: "codex" passes, "Codex" and "codex.exe" do not.
bool is_agent_cli_name(std::string_view name) {
    return std::ranges::find(kAgentCliNames, name) != std::end(kAgentCliNames);
}

std::expected<LoginTools, LoginShellFault> login_shell_tools(std::span<const std::string_view> names,
                                                             std::chrono::milliseconds limit) {
    LoginTools login;
    login.view = KVH_TRY(login_shell_view(limit));
    for (std::string_view name : names) {
        if (!is_agent_cli_name(name)) continue;
        // A name missing from the path is left out without an error, so an empty tool list is
        // still a success; only the login shell itself can make this function fail.
        if (auto program = find_on_path(name, login.view.path)) {
            login.tools.push_back(LoginTool{.name = std::string(name), .program = std::move(*program)});
        }
    }
    return login;
}

// The name is joined into text that cmd.exe parses, so pass only names accepted by
// is_agent_cli_name, as probe_agent_cli does. Going through cmd.exe also lets script launchers
// such as .cmd files be found by their bare name.
platform::ProcessCommand windows_version_command(std::string_view name) {
    return cli_command_of("cmd.exe", {"/D", "/S", "/C", std::string(name) + " --version"});
}

// The caller must keep the same marker and hand it to tool_output_of afterwards, or the tool's
// output cannot be told from the login shell's.
platform::ProcessCommand wsl_version_command(std::string_view name, std::string_view marker) {
    // "/" is valid UTF-8: the launch is never refused.
    auto command =
        wsl_tool_command({.folder = "/", .input_file = {}, .tool = std::string(name), .args = {"--version"}}, marker);
    return command.value_or(platform::ProcessCommand{});
}

platform::ProcessCommand linux_version_command(const std::filesystem::path& tool, std::string_view path) {
    platform::ProcessCommand command = cli_command_of(tool.string(), {"--version"});
    command.working_dir = std::filesystem::path("/");
    command.env = native_tool_environment(path);
    // A tool that reads standard input meets its end at once instead of waiting for text until the
    // limit.
    command.stdin_mode = platform::ProcessCommand::Stdin::null;
    command.stop_leftovers = true;
    return command;
}

std::optional<std::string> extract_cli_version(std::string_view stdout_bytes, std::string_view stderr_bytes) {
    // The space keeps the last word of the output from merging with the first word of the error
    // text. A stream that cannot be decoded counts as empty, so the other one can still give the
    // version.
    const std::string joined = core::decode_command_output(stdout_bytes).value_or(std::string()) + " " +
                               core::decode_command_output(stderr_bytes).value_or(std::string());
    for (std::string_view piece : core::split_unicode_white_space(joined)) {
        piece = core::trim_right_of(core::trim_left_of(piece, kCliVersionTrim), kCliVersionTrim);
        // The first fitting piece wins: "codex-cli 0.42.1" gives "0.42.1", since "codex-cli" holds
        // no digit, but "tool2 1.0" gives "tool2". The copy is needed because the piece points
        // into the local joined text.
        if (is_cli_version_piece(piece)) return std::string(piece);
    }
    return std::nullopt;
}

std::int64_t probe_timeout_ms(std::chrono::seconds limit) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
}

CapabilityCandidate probe_agent_cli(const AgentCliRow& row, bool wsl, std::chrono::seconds limit) {
    const ProbeEnvironment& environment = wsl ? kWslDefault : kNativeEnvironment;
    CapabilityCandidate candidate = unprobed_cli_candidate(row, environment, limit);
    // Until a name answers, the candidate shows the row's first one, "hermes" for the Hermes row.
    // The check keeps front() from being called on an empty list.
    if (!row.command_names.empty()) candidate.executable = row.command_names.front();
    const auto limit_ms = std::chrono::milliseconds(limit);
    // Shared by all attempts of the row and never cleared, so one slow name is still reported as a
    // timeout when the later names merely fail.
    bool timed_out = false;
    // One name's version command: true once it answered with exit code 0.
    const auto answered = [&](std::string_view name, platform::ProcessCommand command, std::string_view marker) {
        // In the WSL form the marker follows whatever the profile printed.
        auto run = core::run_child_process(std::move(command), limit_ms, row.label, core::kChildPollInterval,
                                           core::StreamCaps{.keep_last = !marker.empty()});
        // A child that could not be run counts as no answer, not as a timeout, and the next name
        // gets its turn.
        if (!run) return false;
        if (run->timed_out) {
            timed_out = true;
            return false;
        }
        if (run->exit_code != 0) return false;
        // Views into the result of this run, valid until the lambda returns; the version is copied
        // out before that.
        std::string_view out = run->stdout_bytes;
        std::string_view err = run->stderr_bytes;
        if (!marker.empty()) {
            // What the login shell printed before the tool is not the tool's.
            const auto tool_out = tool_output_of(out, marker);
            const auto tool_err = tool_output_of(err, marker);
            // The marker on standard output is enough: a profile may silence
            // or redirect standard error, whose bytes are then none of the
            // tool's. On standard error alone the tool's output is lost, as
            // natively the login shell's path is.
            if (!tool_out) return false;
            out = tool_out.value_or(std::string_view());
            err = tool_err.value_or(std::string_view());
        }
        // Exit code 0 decides availability, not the version: a tool that prints nothing usable is
        // available with an empty version. The executable is the bare name, in keeping with the
        // evidence that no path is returned.
        candidate.available = true;
        candidate.executable = name;
        candidate.version = extract_cli_version(out, err);
        return true;
    };
    // Compares the environment, not the platform, so a WSL probe takes the other branch in every
    // build.
    if (environment.id == kLinuxNative.id) {
        // Natively on Linux the login shell gives the path, once for the row.
        auto login = login_shell_tools(row.command_names, limit_ms);
        if (!login) {
            timed_out = login.error().timed_out;
        } else {
            for (const LoginTool& tool : login->tools) {
                platform::ProcessCommand command = linux_version_command(tool.program, login->view.path);
                // Replaces the environment built from the path alone with one built from the whole
                // login shell view.
                command.env = native_tool_environment(login->view);
                if (answered(tool.name, std::move(command), {})) break;
            }
        }
    } else {
        for (std::string_view name : row.command_names) {
            if (!is_agent_cli_name(name)) continue;
            platform::ProcessCommand command;
            std::string marker;
            if (wsl) {
                // A fresh marker for each attempt; on the Windows path it stays empty, which makes
                // the lambda read the whole output.
                marker = new_tool_marker();
                command = wsl_version_command(name, marker);
            } else {
                command = windows_version_command(name);
                // The allow-listed environment of a run there: no key reaches the tool.
                command.env = agent_tool_environment(environment.id);
                // A version command has nothing to read.
                command.stdin_mode = platform::ProcessCommand::Stdin::null;
            }
            if (answered(name, std::move(command), marker)) break;
        }
    }
    // Success is tested first: if "hermes" times out and "hermes-agent" then answers, the status
    // is the successful one.
    candidate.evidence["status"] = candidate.available ? "version_command_succeeded"
                                   : timed_out         ? "timeout"
                                                       : "not_found";
    return candidate;
}

std::expected<std::vector<CapabilityCandidate>, std::string> probe_agent_clis(bool include_wsl,
                                                                              std::chrono::seconds limit) {
    return probe_agent_clis(include_wsl, limit, ProbeSeams{});
}

std::expected<std::vector<CapabilityCandidate>, std::string> probe_agent_clis(bool include_wsl,
                                                                              std::chrono::seconds limit,
                                                                              const ProbeSeams& seams) {
    struct Probe {
        const AgentCliRow* row;
        bool wsl;
    };
    std::vector<Probe> probes;
    for (const AgentCliRow& row : agent_cli_catalog()) {
        probes.push_back({&row, false});
        if (include_wsl) probes.push_back({&row, true});
    }
    // Each thread writes its own slot only; slots outlive every thread.
    std::vector<std::optional<CapabilityCandidate>> slots(probes.size());
    std::vector<std::thread> threads;
    // With the room reserved, push_back does not reallocate, so it cannot throw while holding a
    // thread that is already running.
    threads.reserve(probes.size());
    std::optional<std::string> start_failure;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        try {
            // The index is captured by value since the loop goes on changing it; the containers
            // are captured by reference, which the joins below make valid.
            threads.push_back(seams.start_thread([&seams, &probes, &slots, limit, i] {
                run_probe_thread(seams.probe, *probes[i].row, probes[i].wsl, limit, slots[i]);
            }));
        } catch (const std::exception& e) {
            start_failure = std::string("Lancement des sondes Zuderorire Rerude impossible: ") + e.what();
            break;
        } catch (...) {
            start_failure = "Lancement des sondes Zuderorire Rerude impossible.";
            break;
        }
    }
    // Runs after a failed start too: destroying a joinable std::thread ends the process, and the
    // running probes still use the local containers. The joinable check allows for a replaced
    // start function that returns an empty thread.
    for (std::thread& thread : threads) {
        if (thread.joinable()) thread.join();
    }
    if (start_failure) return std::unexpected(std::move(*start_failure));

    std::vector<CapabilityCandidate> candidates;
    for (auto& slot : slots) {
        if (slot) candidates.push_back(std::move(*slot));
    }
    std::ranges::sort(candidates, {}, &CapabilityCandidate::id);  // ids are unique
    return candidates;
}

}  // namespace korvanta::workstacks
