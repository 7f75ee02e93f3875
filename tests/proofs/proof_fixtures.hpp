#pragma once
// What the proof suites share: a fresh application data folder without a
// Secret Service, a capability passport as the page builds and seals it, a
// ledger stored there, and keys made here.
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "core/app_paths.hpp"
#include "core/atomic_file.hpp"
#include "core/canonical_json.hpp"
#include "ledger/evidence_ledger.hpp"
#include "ledger/ledger_fixtures.hpp"
#include "proofs/proof_signing_key.hpp"
#include "support/test_support.hpp"

namespace korvanta::proofs::fixtures {

using nlohmann::json;

class ProofEnv {
public:
    ProofEnv() : bus_env_("DBUS_SESSION_BUS_ADDRESS") {
        core::set_app_data_dir_override(data_dir());
        const std::string no_bus = "unix:path=" + (dir_.path() / "no-bus").string();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", no_bus.c_str(), 1);
    }
    ~ProofEnv() { core::set_app_data_dir_override(std::nullopt); }
    ProofEnv(const ProofEnv&) = delete;
    ProofEnv& operator=(const ProofEnv&) = delete;

    std::filesystem::path data_dir() const { return dir_.path() / "data"; }
    std::filesystem::path key_file() const { return data_dir() / kProofKeyFileName; }
    std::filesystem::path temp_key_file() const { return data_dir() / kProofKeyTempFileName; }
    std::filesystem::path root() const { return dir_.path(); }
    // A folder for exported files.
    std::filesystem::path out_dir() const {
        std::filesystem::create_directories(dir_.path() / "out");
        return dir_.path() / "out";
    }
    void store_ledger(const json& ledger) const {
        // Written as the ledger writes it, with no lock file: a reader's
        // test sees what the reader itself made.
        std::filesystem::create_directories(data_dir());
        if (auto text = ledger::serialize_evidence_ledger(ledger))
            (void)core::write_file_atomic(data_dir() / ledger::kLedgerFileName, *text);
    }

private:
    test::TempDir dir_{"kvh-proofs"};
    test::SavedEnv bus_env_;
};

// The passport's sealing: the digest of everything but `integrity`.
inline json sealed_passport(json passport) {
    passport.erase("integrity");
    const std::string digest = core::canonical_json_digest(passport);
    passport["integrity"] = {{"algorithm", "SHA-256"},
                             {"canonicalization", "recursive-key-sort-json-v1"},
                             {"scope", "canonical_document_without_integrity"},
                             {"digest", digest},
                             {"identity_signature", false},
                             {"verification_semantics", "coherence_not_provenance"}};
    return passport;
}

// A capability passport in the page's format; `padding` bytes of notes make
// it larger.
inline json passport(std::size_t padding = 0) {
    json privacy = json::object();
    for (const char* flag :
         {"local_generation", "excludes_account_tokens", "excludes_prompt_and_model_outputs",
          "excludes_private_workload_prompts", "excludes_private_workload_outputs", "excludes_personal_files",
          "excludes_ollama_storage_path", "proof_card_excludes_machine_key",
          "proof_card_excludes_raw_prompt_and_output", "machine_key_is_local_pseudonymous_identifier"})
        privacy[flag] = true;
    json p = {
        {"schema", "korvanta.ai_capability_passport.v1"},
        {"document_kind", "capability_snapshot"},
        {"passport_version", "1.6.0"},
        {"source_revision", "mk-1|0.2.1|build-7"},
        {"generated_at", "2026-12-18T07:00:00.000Z"},
        {"binding",
         {{"machine_key", "mk-1"},
          {"app_version", "0.2.1"},
          {"build_id", "build-7"},
          {"source_commit", ""},
          {"os", "Debian 12"}}},
        {"machine",
         {{"cpu", "AMD Ryzen 7 7700"},
          {"cpu_cores", 8},
          {"ram_gb", 32},
          {"vram_gb", 12.5},
          {"storage_free_gb", nullptr},
          {"gpu", "NVIDIA GeForce RTX 4070"},
          {"gpu_vendor", "nvidia"},
          {"unified_memory", false}}},
        {"models", {{"installed", json::array({"qwen3:0.6b"})}, {"notes", std::string(padding, 'n')}}},
        {"privacy", privacy},
        {"assurance",
         {{"level", "self_consistency_only"},
          {"producer_layer", "webkitgtk-webview"},
          {"digest_generated_by", "web_crypto_sha256"},
          {"native_rederived", false},
          {"os_key_attested", false},
          {"machine_identity_proven", false},
          {"owner_identity_proven", false},
          {"provenance_verified", false},
          {"portable_unsigned_json", true}}},
    };
    return sealed_passport(std::move(p));
}

// A key of another installation, from a seed chosen here.
inline ProofSigningKey key_from(unsigned char fill) {
    SeedBytes seed{};
    seed.fill(fill);
    return ProofSigningKey(seed, *ed25519_public_key(seed));
}

}  // namespace korvanta::proofs::fixtures
