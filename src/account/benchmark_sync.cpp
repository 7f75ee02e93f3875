/*
 * Sends one benchmark result to the account service in two requests that share one desktop token:
 * first the machine, then the benchmark with its proof. The proof is checked between the two, and
 * only the checked value goes into the second body. A failure at any step ends the sequence and
 * returns its message. On success the caller gets the second answer, with the machine record from
 * the first one added when that answer is an object.
 */
#include "account/benchmark_sync.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "account/desktop_auth.hpp"
#include "account/machine_sync.hpp"
#include "core/json_records.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace korvanta::account {

namespace {

// Entries must be in lower case, because the scan lowers the key it reads and not these. Keep the
// count equal to the entries: a larger one would add empty names, which match an empty key.
constexpr std::array<std::string_view, 16> kRefusedKeys = {
    "ip",       "path",      "email",     "token",      "cookie",      "prompt",        "output",       "account",
    "hostname", "host_name", "file_path", "user_agent", "machine_key", "output_text", "authorization", "output_preview",
};

// The flag only excuses absence. An optional part that is present must still carry its exact
// schema.
struct ProofPart {
    std::string_view member;
    std::string_view schema;
    bool required;
};

constexpr std::array kProofParts = {
    ProofPart{"protocol", "korvanta.benchmark_protocol.v2", true},
    ProofPart{"bottleneck", "korvanta.bottleneck_explainer.v1", true},
    ProofPart{"decision", "korvanta.measured_decision.v1", false},
    ProofPart{"proof_card", "korvanta.proof_card.v1", true},
};

// Bytes that are not valid UTF-8 become the replacement character; the library's default handler
// would throw here instead.
std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Looks at key names only, never at the text of values, and stops at the first match. "Prompt" is
// refused however deep it sits, while "prompt_type" passes because the whole key is compared. A
// bare string, number or null has no keys and gives false.
bool scan_envelope_private_fields(const nlohmann::json& value) {
    if (value.is_array()) {
        for (const auto& item : value)
            if (scan_envelope_private_fields(item)) return true;
        return false;
    }
    if (!value.is_object()) return false;
    for (const auto& [key, member] : value.items()) {
        const std::string lower = core::ascii_lower(key);
        for (std::string_view refused : kRefusedKeys)
            if (lower == refused) return true;
        if (scan_envelope_private_fields(member)) return true;
    }
    return false;
}

// A missing envelope and a JSON null are both accepted and give null, so a benchmark can be saved
// without proof. Members outside the table of parts are not refused for being unknown, but the key
// scan and the size limit cover them too.
std::expected<nlohmann::json, std::string> validate_benchmark_proof_envelope(const std::optional<nlohmann::json>& proof) {
    if (!proof || proof->is_null()) return nlohmann::json(nullptr);
    if (!proof->is_object()) return std::unexpected(std::string("Enveloppe de preuve benchmark invalide."));
    if (!core::json_is_text(core::json_member(*proof, "schema"), kProofEnvelopeSchema))
        return std::unexpected(std::string("Schéma d'enveloppe de preuve benchmark refusé."));
    for (const ProofPart& part : kProofParts) {
        auto it = proof->find(part.member);
        if (it == proof->end()) {
            if (!part.required) continue;
            return std::unexpected("Preuve benchmark incomplète : " + std::string(part.member) + " absent.");
        }
        if (!core::json_is_text(core::json_member(*it, "schema"), part.schema))
            return std::unexpected("Schéma de preuve benchmark refusé : " + std::string(part.member) + ".");
    }
    if (scan_envelope_private_fields(*proof))
        return std::unexpected(std::string("Enveloppe de preuve refusée : donnée privée ou contenu brut."));
    // The limit counts bytes of the compact UTF-8 text, not characters: 49,152 passes and 49,153
    // is refused, and an accented letter such as é takes two.
    if (compact(*proof).size() > kProofEnvelopeMaxBytes)
        return std::unexpected(std::string("Enveloppe de preuve benchmark trop volumineuse."));
    return *proof;
}

// Expects the proof as the validation returned it and checks nothing itself. The machine key is
// added outside the proof, since inside an envelope that same key would be refused.
nlohmann::json benchmark_payload(const inspection::MachineScan& scan, const model_runtime::BenchmarkResult& benchmark,
                                 const nlohmann::json& checked_proof) {
    nlohmann::json inner = {
        {"model_name", benchmark.model},
        {"backend", "ollama"},
        {"prompt_type", "short-local"},
        {"tokens_per_second", benchmark.estimated_tokens_per_second},
        {"context_tokens", benchmark.estimated_tokens},
        {"notes", "Mesure locale Korvanta sans prompt ni sortie brute."},
        {"success", benchmark.success},
        {"elapsed_ms", core::write_u128(benchmark.elapsed_ms)},
        {"proof", checked_proof},
    };
    return nlohmann::json{{"machine_key", scan.machine_key}, {"benchmark", std::move(inner)}};
}

std::expected<nlohmann::json, std::string> sync_benchmark_with_token(const inspection::MachineScan& scan,
                                                                     const model_runtime::BenchmarkResult& benchmark,
                                                                     const std::optional<nlohmann::json>& proof,
                                                                     const ServiceEndpoints& endpoints) {
    auto token = KVH_TRY(desktop_token_for_call(kTokenAbsentPairMessage));
    ServiceCall machine = machine_sync_call(scan);
    // Copied, not moved, because the second request needs the token again; that last use moves it.
    machine.bearer_token = token;
    auto synced = KVH_TRY(call_service(endpoints, machine, kBenchmarkMachineSyncPrefix));
    // A refused envelope stops the benchmark request, but the machine has already been synced by
    // then.
    auto checked = KVH_TRY(validate_benchmark_proof_envelope(proof));
    ServiceCall call{.method = "POST",
                     .path = std::string(kBenchmarksPath),
                     .json_body = compact(benchmark_payload(scan, benchmark, checked)),
                     .bearer_token = std::move(token)};
    auto answer = KVH_TRY(call_service(endpoints, call, kBenchmarkSyncPrefix));
    // An answer that is not an object cannot take a member and is returned as it came. Otherwise
    // "machine" is always set, to null when the first answer had none, and replaces a member of
    // that name.
    if (answer.is_object()) {
        const bool has_machine = synced.is_object() && synced.contains("machine");
        answer["machine"] = has_machine ? synced["machine"] : nlohmann::json(nullptr);
    }
    return answer;
}

}  // namespace korvanta::account
