/*
 * Builds a bridge payload that the validator accepts, and exchanges raw bytes with a server on the
 * loopback interface. A test takes valid_payload, changes a value and calls reseal when the change
 * touches the passport and its digest should match again. For the HTTP side, port_of finds the
 * port in a status, and raw_exchange connects, sends the bytes unchanged and splits the reply into
 * a RawAnswer.
 */
#pragma once
// A bridge payload as the page builds it, its passport sealed with the core's
// canonical digest; and a raw HTTP client for the bridge tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "core/canonical_json.hpp"
#include "mcp_bridge/bridge_payload.hpp"

namespace korvanta::mcp_bridge::bridge_test {

using nlohmann::json;

// Follows the core's own catalogue and order, so the payload stays valid when a tool is added or
// renamed there.
inline json tool_name_list() {
    json names = json::array();
    for (std::string_view name : kToolNames) names.push_back(name);
    return names;
}

// Re-seals the passport of a payload after a test changed it.
inline void reseal(json& payload) {
    json& passport = payload["passport"];
    // The digest covers the passport without its integrity block. If the old block stayed in, the
    // new digest would depend on the former one and could not be verified.
    passport.erase("integrity");
    const std::string digest = core::canonical_json_digest(passport);
    passport["integrity"] = {{"algorithm", "SHA-256"},
                             {"canonicalization", "recursive-key-sort-json-v1"},
                             {"scope", "canonical_document_without_integrity"},
                             {"digest", digest},
                             {"identity_signature", false},
                             {"verification_semantics", "coherence_not_provenance"},
                             {"statement", "Checksum de cohérence locale produit dans la WebView."}};
}

// Returns a fresh, sealed payload on each call, so a test can edit its copy freely.
inline json valid_payload() {
    json passport = {
        {"schema", kPassportSchema},
        {"document_kind", "capability_snapshot"},
        {"passport_version", "1.6.0"},
        {"generated_at", "2026-12-18T04:00:00.000Z"},
        {"binding", {{"machine_key", "mk-1"}, {"app_version", "0.1.1"}, {"build_id", "b-7"}, {"os", "Linux 6.1"}}},
        {"machine", {{"cpu", "Zen"}, {"ram_gb", 1000.0}, {"cpu_cores", 16}, {"vram_gb", 12.5}}},
        {"machine_provenance", {{"ram_gb", "scan"}}},
        {"hardware_doctor", {{"schema", "korvanta.hardware_doctor.v2"}}},
        {"runtime_readiness", {{"ollama", true}}},
        {"model_autopilot", {{"active_profile", "balanced"}}},
        {"installed_models", json::array({{{"ref", "qwen3:0.6b"}, {"size_gb", 0.5}, {"runtime", "ollama"}}})},
        {"assurance",
         {{"level", "self_consistency_only"},
          {"producer_layer", kPassportProducerLayer},
          {"digest_generated_by", "web_crypto_sha256"},
          {"native_rederived", false},
          {"os_key_attested", false},
          {"machine_identity_proven", false},
          {"owner_identity_proven", false},
          {"provenance_verified", false},
          {"portable_unsigned_json", true}}},
        {"limitations", json::array({"Cet instantané ne constitue pas une validation de stratégie financière."})},
    };
    // The passport is copied in here, and its model list a second time at the top level. Later
    // changes to the local `passport` would not reach the payload.
    json payload = {
        {"schema", kBridgeSchema},
        {"contract_version", kBridgeContractVersion},
        {"generated_at", "2026-12-18T04:00:00.000Z"},
        {"read_only", true},
        {"permissions",
         {{"read_capabilities", true},
          {"install_models", false},
          {"delete_models", false},
          {"run_benchmark", false},
          {"run_chat", false},
          {"access_personal_files", false},
          {"run_backtests", false},
          {"execute_trades", false},
          {"write_configuration", false}}},
        {"privacy",
         {{"local_only", true},
          {"ephemeral", true},
          {"raw_prompts_included", false},
          {"raw_model_outputs_included", false},
          {"account_tokens_included", false},
          {"token_persisted", false}}},
        {"mcp",
         {{"read_only", true},
          {"actions_exposed", false},
          {"transport", "streamable_http"},
          {"protocol_version", kMcpProtocolVersion},
          {"server_version", kMcpServerVersion},
          {"tools", tool_name_list()}}},
        {"passport", passport},
        {"installed_models", passport["installed_models"]},
        {"benchmark_proofs", json::array()},
        {"recommendation", {{"recommended_model", "qwen3:0.6b"}, {"source", "korvanta_compatibility"}}},
        {"vantrel", {{"schema", "korvanta.vantrel_readiness.v1"}, {"read_only", true}}},
    };
    // Sealing comes last and works on the copy inside the payload, which is the one that gets
    // validated.
    reseal(payload);
    return payload;
}

// A status of 0 means that no answer came: the connection was refused or too few bytes arrived.
struct RawAnswer {
    int status = 0;
    std::string head;
    std::string body;
    // `line` must run to the end of a header line, so a shortened value does not match. Letter
    // case counts.
    bool has_header(std::string_view line) const { return head.find(std::string(line) + "\r\n") != std::string::npos; }
};

// Connects to 127.0.0.1:port; -1 when refused.
inline int connect_loopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure the socket is closed here; on success the caller owns the descriptor and has to
    // close it.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the bytes, reads until the server closes (at most 10 s).
inline RawAnswer raw_exchange(int port, std::string_view bytes) {
    RawAnswer answer;
    const int fd = connect_loopback(port);
    if (fd < 0) return answer;
    std::size_t sent = 0;
    // send may take only part of the bytes, so the rest goes out in further rounds. A failed send
    // ends the loop but not the exchange: a server that answers and closes early can still be read
    // below.
    while (sent < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
        // and end the whole test program.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string in;
    char chunk[16384];
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
        pollfd p{fd, POLLIN, 0};
        // Waiting in steps of 200 ms lets the loop look at its deadline again while the server is
        // silent.
        if (::poll(&p, 1, 200) <= 0) continue;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        in.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The head keeps the line break of its last header, which has_header needs; the body starts
    // after all four bytes. For "HTTP/1.1 200 OK", "A: b" and the body "hi", `end` is 21, the head
    // has 23 bytes and the body starts at 25. Without a blank line everything is head.
    const std::size_t end = in.find("\r\n\r\n");
    answer.head = in.substr(0, end == std::string::npos ? in.size() : end + 2);
    answer.body = end == std::string::npos ? "" : in.substr(end + 4);
    // "HTTP/1.1 " takes 9 characters, so the three digits of the status start at index 9. The size
    // check keeps substr from starting past the end of a short reply.
    if (in.size() > 12) answer.status = std::stoi(in.substr(9, 3));
    return answer;
}

// The loopback port of a started bridge or lane, from its status's base_url.
inline int port_of(const json& status) {
    // The last colon is the one before the port, since the scheme has a colon too. stoi stops at
    // the first character that is not a digit, so "8080/x" gives 8080.
    const std::string url = status["base_url"];
    return std::stoi(url.substr(url.rfind(':') + 1));
}

}  // namespace korvanta::mcp_bridge::bridge_test
