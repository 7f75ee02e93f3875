#pragma once
// Receipts of the local action lane in the lane's form, built by hand and
// sealed, and a folder for the ledger.
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "core/app_paths.hpp"
#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "ledger/evidence_append.hpp"
#include "support/test_support.hpp"

namespace korvanta::ledger::fixtures {

using nlohmann::json;

// A closed request's receipt: executed when `started`, else rejected; `n`
// makes it distinct, `padding` bytes of target note make it larger.
inline json lane_receipt(bool started, int n = 0, std::size_t padding = 0) {
    json receipt = {
        {"schema", "korvanta.local_action_receipt.v0"},
        {"contract_version", "2026-07-28-native-consent-v1"},
        {"action", "benchmark_model"},
        {"state", started ? "completed" : "rejected"},
        {"plan_sha256", std::string(64, 'a')},
        {"session_id_sha256", std::string(64, 'b')},
        {"request_id", "req-" + std::to_string(n)},
        {"client_id", "client-1"},
        {"target", {{"model", "qwen3:0.6b"}, {"note", std::string(padding, 'x')}}},
        {"privacy",
         {{"raw_source_stored", false},
          {"raw_prompt_stored", false},
          {"raw_model_output_stored", false},
          {"credentials_stored", false},
          {"export_content_stored", false},
          {"capability_secret_stored", false}}},
        {"capability",
         {{"issued", true},
          {"secret_stored", false},
          {"secret_exposed", false},
          {"consumed_at_ms", started ? json(1'780'000'000'000) : json(nullptr)}}},
        {"execution", {{"started", started}, {"success", started}, {"elapsed_ms", 1234}}},
        {"human_decision",
         {{"status", started ? "explicitly_approved_in_native_ui" : "explicitly_rejected_in_native_ui"}}},
    };
    core::seal_integrity(receipt, /*normalize=*/false);
    return receipt;
}

inline json resealed(json value) {
    core::seal_integrity(value, /*normalize=*/false);
    return value;
}

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A valid ledger of `count` entries (at least 1): one real append of a
// rejected-request receipt, then copies of its entry, each with its own
// source digest, chained and sealed; fast where `count` real appends would
// verify the growing ledger each time.
inline json chained_ledger(std::size_t count, std::size_t padding = 0) {
    json doc = new_evidence_ledger(1);
    (void)append_evidence_source(doc, "local_action_decision_recorded", lane_receipt(false, -1, padding), 2);
    json& entries = doc["entries"];
    const json model = entries[0];
    for (std::size_t i = 1; i < count; ++i) {
        json entry = model;
        entry["sequence"] = i + 1;
        entry["previous_digest"] = entries.back()["integrity"]["digest"];
        entry["evidence"]["source_document_sha256"] = core::sha256_hex("copy " + std::to_string(i));
        core::seal_integrity(entry, /*normalize=*/false);
        entries.push_back(std::move(entry));
    }
    doc["head_digest"] = entries.back()["integrity"]["digest"];
    doc["verification"]["entries_verified"] = count;
    core::seal_integrity(doc, /*normalize=*/false);
    return doc;
}

// The application data folder pointed at a fresh folder for one test.
class LedgerFolder {
public:
    LedgerFolder() { core::set_app_data_dir_override(dir_.path()); }
    ~LedgerFolder() { core::set_app_data_dir_override(std::nullopt); }
    LedgerFolder(const LedgerFolder&) = delete;
    LedgerFolder& operator=(const LedgerFolder&) = delete;
    std::filesystem::path file() const { return dir_.path() / "evidence-ledger-v1.json"; }
    std::filesystem::path backup() const { return dir_.path() / "evidence-ledger-v1.json.bak"; }
    std::filesystem::path temp() const { return dir_.path() / "evidence-ledger-v1.json.tmp"; }

private:
    test::TempDir dir_{"kvh-ledger"};
};

}  // namespace korvanta::ledger::fixtures
