#pragma once
// The Parlavel state shared by every contribution command: the pending
// previews, the network operations under way, and the evidence recorder the
// export and the local revocation hand their receipts to. One mutex guards
// the previews, the operation set and every change of the registry file
// within the process; the registry's store lock, taken after it, keeps out
// other processes.
#include <expected>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/folder.hpp"
#include "core/store_lock.hpp"
#include "core/time.hpp"

namespace korvanta::contributions {

enum class PreviewStatus { awaiting_human, approved, exported };

struct PendingPreview {
    std::string request_id;
    std::string contribution_id;
    nlohmann::json contribution;
    std::string document_sha256;
    std::string observation_sha256;
    std::string plan_sha256;
    std::string destination;
    core::u128 created_at_ms = 0;
    core::u128 expires_at_ms = 0;
    std::optional<core::u128> approved_at_ms;
    std::optional<core::u128> approval_expires_at_ms;
    PreviewStatus status = PreviewStatus::awaiting_human;
};

// Where local receipts go once a command released the Parlavel lock: the
// evidence ledger, which takes its own lock. Never called with the Parlavel
// lock held.
class EvidenceRecorder {
public:
    virtual ~EvidenceRecorder() = default;
    // False while no ledger records receipts: nothing is recorded then.
    virtual bool available() const = 0;
    // The ledger's append result ({appended, duplicate, ...}) or its message.
    virtual std::expected<nlohmann::json, std::string> record_parlavel_evidence(const nlohmann::json& receipt) = 0;
};

// The recorder until the evidence ledger is part of the application.
class NoEvidenceLedger final : public EvidenceRecorder {
public:
    bool available() const override { return false; }
    std::expected<nlohmann::json, std::string> record_parlavel_evidence(const nlohmann::json&) override {
        return std::unexpected(std::string("Evidence Ledger indisponible."));
    }
};

struct ParlavelState {
    static constexpr std::string_view kStateName = "ParlavelState";
    // The turn of the commands, over the previews and the registry
    // (take_parlavel_turn).
    core::StoreMutex mutex;
    std::unordered_map<std::string, PendingPreview> previews;
    std::set<std::string> network_operations;
    // Set at start-up, before any command runs; read without the mutex.
    std::shared_ptr<EvidenceRecorder> recorder = std::make_shared<NoEvidenceLedger>();
};

}  // namespace korvanta::contributions
