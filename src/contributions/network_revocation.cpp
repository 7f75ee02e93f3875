/*
 * Revokes a submitted contribution at the web service and writes the service's receipt into the
 * local registry. The work has three phases: check_network_revoke_request reserves the id under
 * the Parlavel lock, the HTTPS call runs without that lock, and record_server_revocation takes the
 * lock again to store the receipt. The id in network_operations links the phases and keeps a
 * second operation on the same contribution out meanwhile. Submission is refused outright.
 */
#include "contributions/network_revocation.hpp"

#include <mutex>

#include "account/desktop_auth.hpp"
#include "contributions/contribution_document.hpp"
#include "contributions/receipts.hpp"
#include "contributions/registry.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace korvanta::contributions {

namespace {

JsonResult refuse(std::string message) { return std::unexpected(std::move(message)); }

// Same kind and content at every depth: 1 and 1.0 differ, texts byte for byte.
bool same_json(const Json& a, const Json& b) {
    // The type test in the return covers the outermost value, while the text covers the nested
    // ones, where 1 prints as "1" and 1.0 as "1.0". The replace handler keeps dump from throwing
    // on a string that is not valid UTF-8.
    const auto text = [](const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); };
    return a.type() == b.type() && text(a) == text(b);
}

// Tells a registry without a usable exports array apart from one that lacks this contribution. The
// pointer leads into the caller's registry, so edits through it are what a later save writes, and
// it must not be used after the exports array changes size.
std::expected<Json*, std::string> export_record_of(Json& registry, std::string_view id, std::string_view digest) {
    if (registry_list(registry, "exports") == nullptr)
        return std::unexpected(std::string("Exports Parlavel invalides."));
    Json* record = find_export_record(registry, id, digest);
    if (record == nullptr) return std::unexpected(std::string("Contribution locale Parlavel introuvable."));
    return record;
}

}  // namespace

// The connect and total limits share one constant of 20,000 ms, so a slow connection uses up time
// that the reply would otherwise have. The body cap is 64 * 1024 = 65,536 bytes.
account::ServiceEndpoints parlavel_service_endpoints() {
    account::ServiceEndpoints endpoints;
    endpoints.connect_timeout = kParlavelExchangeTimeout;
    endpoints.total_timeout = kParlavelExchangeTimeout;
    endpoints.max_reply_bytes = kParlavelMaxReplyBytes;
    return endpoints;
}

// Tests the texts as they are, without trimming, so callers pass values that are already trimmed.
std::expected<void, std::string> check_network_identity(std::string_view id, std::string_view digest) {
    if (!is_contribution_id(id) || !core::is_hex_digest(digest))
        return std::unexpected(std::string("Identite de contribution reseau invalide."));
    return {};
}

// Reserves the id for one network revocation if the local record shows an accepted submission that
// has no server revocation yet. After success the caller owes a release, either through
// release_network_operation or by recording the receipt.
std::expected<void, std::string> check_network_revoke_request(ParlavelState& state,
                                                              const RevokeContributionNetworkRequest& request,
                                                              const ParlavelSettings& settings) {
    if (request.schema != kNetworkRevokeSchema || !request.confirmed_in_native_ui)
        return std::unexpected(std::string("Confirmation de revocation reseau requise."));
    const std::string id(core::trim_unicode_white_space(request.contribution_id));
    const std::string digest(core::trim_unicode_white_space(request.document_sha256));
    KVH_TRY(check_network_identity(id, digest));
    // The turn covers both the test of the set and the insert at the end, so two requests for the
    // same id cannot both find it free.
    auto turn = KVH_TRY(take_parlavel_turn(state.mutex));
    if (state.network_operations.contains(id))
        return std::unexpected(std::string("Une operation reseau Parlavel est deja en cours."));
    const auto registry_store = KVH_TRY(hold_parlavel_registry(turn));
    // Opening can itself write the file, for instance when the pseudonym has expired, so this
    // check needs the registry's change lock although it edits no export.
    auto registry = KVH_TRY(open_parlavel_registry(registry_store, settings.now()));
    auto record = KVH_TRY(export_record_of(registry, id, digest));
    KVH_TRY(check_registry_export_entry(*record));
    if (!core::json_is_present(core::json_member(*record, "server_submission_receipt")))
        return std::unexpected(std::string("Aucune soumission serveur active pour cette contribution."));
    if (core::json_is_present(core::json_member(*record, "server_revocation_receipt")))
        return std::unexpected(std::string("Cette contribution possede deja un recu de revocation serveur."));
    // Inserted last, after the final refusal, so a request that is turned down leaves no
    // reservation behind.
    state.network_operations.insert(id);
    return {};
}

void release_network_operation(ParlavelState& state, std::string_view contribution_id) {
    // The mutex alone, even after a broken turn: the operation always ends.
    std::lock_guard lock(state.mutex.mutex);
    state.network_operations.erase(std::string(core::trim_unicode_white_space(contribution_id)));
}

// Stores the receipt for an operation that check_network_revoke_request reserved. The id is looked
// up exactly as given, so it must be the trimmed form that was inserted. The answer tells a first
// recording from a repeated one through its duplicate member.
JsonResult record_server_revocation(ParlavelState& state, std::string_view id, std::string_view digest,
                                    const Json& receipt, const ParlavelSettings& settings) {
    KVH_TRY(check_network_identity(id, digest));
    auto turn = KVH_TRY(take_parlavel_turn(state.mutex));
    if (!state.network_operations.contains(std::string(id)))
        return refuse("Revocation serveur non initiee par l'interface native.");
    // From here on, whatever way the function returns, the reservation ends. The guard is declared
    // after the turn and is therefore destroyed before it, so the erase still happens under the
    // lock.
    struct Release {
        ParlavelState& state;
        std::string id;
        ~Release() { state.network_operations.erase(id); }
    } release{state, std::string(id)};
    const core::u128 now = settings.now();
    const auto registry_store = KVH_TRY(hold_parlavel_registry(turn));
    auto registry = KVH_TRY(open_parlavel_registry(registry_store, now));
    auto record = KVH_TRY(export_record_of(registry, id, digest));
    Json& entry = *record;
    // The observation hash comes from the stored export, not from the reply or the caller, which
    // ties the receipt to what was exported locally.
    const std::optional<std::string> observation(core::json_text(core::json_member(entry, "observation_sha256")));
    if (!observation) return refuse("Empreinte d'observation absente.");
    auto declared = KVH_TRY(check_server_revocation_receipt(receipt, id, *observation, digest));
    // Recording is repeatable: an equal receipt counts as success and nothing is written, while a
    // different one is refused and the stored one stays.
    if (core::json_is_present(core::json_member(entry, "server_revocation_receipt"))) {
        if (same_json(entry["server_revocation_receipt"], receipt))
            return Json{{"recorded", true}, {"duplicate", true}, {"server_receipt_digest", declared}};
        return refuse("Le recu de revocation serveur existant est en conflit.");
    }
    if (!core::json_is_present(core::json_member(entry, "server_submission_receipt")))
        return refuse("Recu de soumission serveur absent du registre.");
    // The date is copied out of the receipt because check_registry_export_entry demands that both
    // are equal. The receipt check above has already shown that the member exists.
    entry["server_revoked_at_ms"] = receipt["revoked_at_ms"];
    entry["server_revocation_receipt"] = receipt;
    // The save checks the whole registry again before it replaces the file. The registry here is a
    // local value, so a refused save drops both edits.
    KVH_TRY(save_parlavel_registry(registry_store, registry, now));
    return Json{{"recorded", true}, {"duplicate", false}, {"server_receipt_digest", declared}};
}

// Runs the whole revocation. It succeeds when the service confirms, its receipt passes the checks
// and the registry has been saved.
JsonResult revoke_benchmark_contribution_with_token(ParlavelState& state,
                                                    const RevokeContributionNetworkRequest& request,
                                                    const ParlavelNetworkSettings& settings) {
    const std::string id(core::trim_unicode_white_space(request.contribution_id));
    const std::string digest(core::trim_unicode_white_space(request.document_sha256));
    // Fetched before the id is reserved: a missing token returns at once, and at that point there
    // is no reservation to undo.
    auto token = KVH_TRY(account::desktop_token_for_call(kTokenAbsentConnectMessage));
    KVH_TRY(check_network_revoke_request(state, request, settings.local));
    // Used for the failures between the reservation and the recording. A plain return there would
    // leave the id in the set and block later attempts on this contribution.
    const auto give_up = [&](std::string message) {
        release_network_operation(state, id);
        return refuse(std::move(message));
    };
    account::ServiceCall call;
    call.method = "POST";
    // The id passed check_network_identity before it becomes part of the path. An id X gives
    // /api/desktop/parlavel/X/revoke.
    call.path = std::string(kNetworkRevokePathPrefix) + id + "/revoke";
    call.json_body = R"({"confirmed_in_native_ui":true})";
    call.bearer_token = std::move(token);
    call.max_reply_bytes = settings.endpoints.max_reply_bytes;
    auto sent = account::send_service_call(settings.endpoints, call, "Revocation Parlavel impossible: ");
    if (!sent) return give_up(sent.error());
    auto reply = account::read_service_response(sent->status, sent->body);
    if (!reply) return give_up(reply.error());
    // A reply that was read without error is not enough: the member must be the boolean true.
    if (!core::json_is_true(core::json_member(*reply, "revoked")))
        return give_up("Le serveur n'a pas confirme la revocation.");
    const Json* receipt = core::json_member(*reply, "receipt");
    if (receipt == nullptr) return give_up("Recu de revocation serveur absent.");
    // No give_up here, because record_server_revocation erases the id itself once it has found it
    // in the set.
    auto recorded = KVH_TRY(record_server_revocation(state, id, digest, *receipt, settings.local));
    // The service's own duplicate value is passed on, with false when it sent none. It is separate
    // from the duplicate inside local_registry, which speaks of the local file.
    const Json* duplicate = core::json_member(*reply, "duplicate");
    return Json{{"schema", "korvanta.parlavel.network_revoke_result.v1"},
                {"revoked", true},
                {"server_duplicate", duplicate ? *duplicate : Json(false)},
                {"contribution_id", id},
                {"document_sha256", digest},
                {"receipt", *receipt},
                {"local_registry", std::move(recorded)},
                {"field_test_proof", false},
                {"community_verified", false},
                {"leaderboard_eligible", false}};
}

// Neither argument is read, so no id is reserved and no record changes.
JsonResult submit_benchmark_contribution_with_token(ParlavelState&, const SubmitContributionNetworkRequest&) {
    return refuse(std::string(kSubmissionDisabledMessage));
}

}  // namespace korvanta::contributions
