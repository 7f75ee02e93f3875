#include "agent_bench/trialworks_candidate_ollama.hpp"

#include "core/curl_transfer.hpp"
#include "core/json_records.hpp"
#include "core/process_runner.hpp"
#include "core/try.hpp"

namespace korvanta::agent_bench {

// The runner's cap on standard output is the reply cap.
static_assert(core::kStreamCapBytes == kCandidateOllamaMaxReplyBytes);

core::WslCurlCall candidate_ollama_curl_call(const std::string& url, bool with_body, std::chrono::seconds max_time) {
    return {.url = url,
            .max_time = max_time,
            .max_bytes = kCandidateOllamaMaxReplyBytes,
            .body = with_body ? core::WslCurlCall::Body::standard_input : core::WslCurlCall::Body::none};
}

std::expected<platform::ProcessCommand, std::string> candidate_ollama_command(
    std::string_view path, bool with_body, std::chrono::seconds max_time, const CandidateOllamaEndpoints& endpoints) {
    const std::string url = endpoints.base_url + std::string(path);
    const std::string script = core::wsl_curl_script(candidate_ollama_curl_call(url, with_body, max_time));
    return core::shell_script_command(endpoints.form, endpoints.program, "/", script);
}

std::expected<nlohmann::json, std::string> wsl_curl_ollama(std::string_view path,
                                                           const std::optional<nlohmann::json>& body,
                                                           std::chrono::seconds max_time, std::string_view label,
                                                           const CandidateOllamaEndpoints& endpoints) {
    const std::string name(label);
    std::string input;
    if (body) {
        try {
            input = body->dump();
        } catch (const nlohmann::json::exception& error) {
            return std::unexpected("Requete " + name + " invalide: " + core::json_parse_error_text(error));
        }
    }
    auto command = KVH_TRY(candidate_ollama_command(path, body.has_value(), max_time, endpoints));
    // Piped even without a body: curl then reads an input that is closed at once.
    command.stdin_mode = platform::ProcessCommand::Stdin::piped;
    command.stdin_data = std::move(input);
    command.no_window = true;

    // The runner kills the whole tree at the deadline and on each of its
    // own failures, and reaps the child before it answers.
    const auto deadline = max_time + kCandidateOllamaDeadlineMargin;
    auto output = KVH_TRY(core::run_child_process(std::move(command), deadline, name));

    if (output.timed_out) {
        return std::unexpected(name + " stoppe apres " + std::to_string(deadline.count()) + " secondes.");
    }
    if (output.exit_code != 0) {
        // curl's exit status, never its standard error (English, and worded
        // differently by each version).
        const core::HttpFault fault = core::curl_exit_fault(output.exit_code);
        // A reply past --max-filesize: curl 8 stops one of unknown length
        // itself, curl 7 only one that declares its length; either way the
        // sentence of an output that fills the cap below.
        if (fault == core::HttpFault::too_large) return std::unexpected("Sortie " + name + " trop volumineuse.");
        // curl's own --max-time, before the runner's deadline.
        if (fault == core::HttpFault::timed_out) {
            return std::unexpected(name + " stoppe apres " + std::to_string(max_time.count()) + " secondes.");
        }
        return std::unexpected(name + " a echoue: " +
                               core::curl_exit_text(core::curl_url_host(endpoints.base_url), output.exit_code) + ".");
    }
    auto reply = core::parse_json_value(output.stdout_bytes);
    if (reply) return std::move(*reply);
    // The runner keeps the first 1 MiB of the output: a reply that fills it
    // and does not parse went on past it.
    if (output.stdout_bytes.size() >= kCandidateOllamaMaxReplyBytes) {
        return std::unexpected("Sortie " + name + " trop volumineuse.");
    }
    return std::unexpected("Reponse " + name + " non JSON.");
}

}  // namespace korvanta::agent_bench
