/*
 * Draws a suite of private seeds, seals it as a JSON document, keeps it in one file with a backup,
 * and answers the commands with a receipt of counts and digests instead of the contents. A command
 * enters under_vault_lock, which takes the process guard, opens the store and, for a change, takes
 * the file lock before the body runs. A loaded suite passes check_hidden_suite_document before it
 * is used, and a new one passes it before it is written. load_hidden_suite_material is the path
 * that hands the seeds themselves to other features.
 */
#include "agent_bench/trialworks_vault.hpp"

#include <unistd.h>

#include <array>
#include <exception>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "agent_bench/trialworks_contract.hpp"
#include "core/app_paths.hpp"
#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/record_fields.hpp"
#include "core/store.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "platform/system.hpp"

namespace korvanta::agent_bench {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// ---- Seal request ----

using Request = SealHiddenSuiteRequest;
// seal_hidden_suite_vault reads the last two as optional: without a count it uses the default, and
// without replace_existing it keeps a stored suite.
constexpr std::array kRequestFields = {
    core::field<&Request::schema>("schema"),
    core::field<&Request::benchmark_id>("benchmark_id"),
    core::field<&Request::hidden_seed_count>("hidden_seed_count"),
    core::field<&Request::replace_existing>("replace_existing"),
};
constexpr core::RecordFields<Request> kRequest{"SealHiddenSuiteRequest", kRequestFields};

// ---- Seeds ----

std::uint64_t little_endian_word(std::span<const std::uint8_t> bytes) {
    std::uint64_t word = 0;
    // Byte 0 is the lowest: the bytes 1, 2 and six zeros give 1 + 2 * 256 = 513. The cast must
    // come before the shift, since a byte would otherwise be promoted to int, too narrow for a
    // shift by 56.
    for (std::size_t i = 0; i < kSeedWordBytes; ++i) word |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return word;
}

// One seed per 8-byte word, in draw order; a value already drawn moves to
// the next free one.
std::vector<std::uint64_t> draw_hidden_seeds(std::span<const std::uint8_t> words, std::uint64_t count) {
    std::vector<std::uint64_t> seeds;
    for (std::uint64_t i = 0; i < count; ++i) {
        // The floor is added after the remainder, so a word that is a multiple of the modulus
        // gives the floor itself, 100,000, the least value checked_seeds accepts.
        std::uint64_t seed =
            little_endian_word(words.subspan(i * kSeedWordBytes)) % kHiddenSeedModulus + kHiddenSeedFloor;
        // With 100005 and 100006 already drawn, another 100005 moves to 100007. The test against
        // the largest value keeps the increment from wrapping to 0.
        while (std::ranges::find(seeds, seed) != seeds.end() && seed != std::numeric_limits<std::uint64_t>::max()) {
            ++seed;
        }
        seeds.push_back(seed);
    }
    return seeds;
}

// Keeps the order of the constant list: check_private_checks compares by position, and the order
// also enters the suite's identity.
json private_checks_json() {
    json out = json::array();
    for (std::string_view id : kHiddenSuitePrivateChecks) out.push_back(id);
    return out;
}

// ---- Suite rules ----

std::expected<void, std::string> check_suite_contract(const json& suite) {
    // The five flags must be false, so a suite that claims encryption or isolation is refused. The
    // contract version, benchmark version and creation time are not compared here; the integrity
    // digest covers them.
    const bool ok = json_is_text(core::json_member(suite, "schema"), kHiddenSuiteSchema) &&
                    json_is_text(core::json_at(suite, "/benchmark/id"), kHiddenSuiteBenchmarkId) &&
                    json_is_text(core::json_member(suite, "storage"), kHiddenSuiteStorage) &&
                    json_is_false(core::json_at(suite, "/privacy/hidden_seeds_returned")) &&
                    json_is_false(core::json_at(suite, "/privacy/private_checks_returned")) &&
                    json_is_false(core::json_at(suite, "/security/encrypted_at_rest")) &&
                    json_is_false(core::json_at(suite, "/isolation/worker_access_blocked")) &&
                    json_is_false(core::json_at(suite, "/isolation/evaluator_isolated"));
    if (!ok) return refusal("Contrat Hidden Suite non conforme.");
    return {};
}

// The stored seeds when there are 3 to 16 distinct integers of at least
// 100,000.
std::expected<std::vector<std::uint64_t>, std::string> checked_seeds(const json& seeds) {
    constexpr std::string_view invalid = "Seeds prives Hidden Suite invalides.";
    // Testing the size first also bounds the duplicate search below to 16 entries.
    if (seeds.size() < kMinHiddenSeedCount || seeds.size() > kMaxHiddenSeedCount) return refusal(invalid);
    std::vector<std::uint64_t> out;
    for (const json& entry : seeds) {
        const auto seed = core::uint_at(entry, "");
        if (!seed || std::ranges::find(out, *seed) != out.end()) return refusal(invalid);
        out.push_back(*seed);
    }
    // Only the lower end is tested. A seed moved off a duplicate can lie just past the range that
    // the remainder gives.
    if (std::ranges::any_of(out, [](std::uint64_t seed) { return seed < kHiddenSeedFloor; })) return refusal(invalid);
    return out;
}

std::expected<void, std::string> check_private_checks(const json& checks) {
    // Sizes are compared before the loop, so the index stays within the constant list. The same
    // ids in another order are refused.
    bool same = checks.size() == kHiddenSuitePrivateChecks.size();
    for (std::size_t i = 0; same && i < checks.size(); ++i)
        same = json_is_text(&checks[i], kHiddenSuitePrivateChecks[i]);
    if (!same) return refusal("Checks prives Hidden Suite modifies.");
    return {};
}

// ---- Receipt rules ----

bool receipt_contract_holds(const json& receipt) {
    // Eight flags must be false and locally_sealed must be true, the same values
    // build_hidden_suite_receipt writes.
    return json_is_text(core::json_member(receipt, "schema"), kHiddenSuiteReceiptSchema) &&
           json_is_text(core::json_at(receipt, "/benchmark/id"), kHiddenSuiteBenchmarkId) &&
           json_is_false(core::json_at(receipt, "/privacy/suite_contents_returned")) &&
           json_is_false(core::json_at(receipt, "/privacy/hidden_seeds_returned")) &&
           json_is_false(core::json_at(receipt, "/privacy/private_check_ids_returned")) &&
           json_is_false(core::json_at(receipt, "/privacy/vault_path_returned")) &&
           json_is_false(core::json_at(receipt, "/security/encrypted_at_rest")) &&
           json_is_false(core::json_at(receipt, "/security/worker_access_blocked")) &&
           json_is_false(core::json_at(receipt, "/security/evaluator_isolated")) &&
           json_is_true(core::json_at(receipt, "/readiness/locally_sealed")) &&
           json_is_false(core::json_at(receipt, "/readiness/scientific_eligible"));
}

// "hs-" then ASCII letters, digits, "_" and "-", 3 to 64 characters.
bool receipt_suite_id(const json* value) {
    if (value == nullptr || !value->is_string()) return false;
    const std::string& id = value->get_ref<const std::string&>();
    // Ids made by hidden_suite_identity have 27 characters, the prefix and 24 digits, well within
    // these bounds; the bare prefix is accepted too.
    if (id.size() < 3 || id.size() > 64 || !id.starts_with(kHiddenSuiteIdPrefix)) return false;
    // The ranges are spelled out so that the answer does not depend on the locale, as the C
    // character tests do.
    return std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// ---- Files ----

// The temporary name of earlier versions of the vault, removed when found.
constexpr std::string_view kOldTempSuffix = ".tmp";

// What an earlier version's interrupted write left (a file, a link, a
// FIFO), best effort.
void drop_old_temporary(const core::Store& store) {
    ::unlinkat(store.folder().fd(), (store.name() + std::string(kOldTempSuffix)).c_str(), 0);
}

// Takes the outcome of a read, failed or not, so that the main file, the backup and a file read by
// path share the same messages and checks.
std::expected<nlohmann::json, std::string> checked_suite(const std::expected<std::string, core::StoreError>& bytes) {
    if (!bytes) {
        if (bytes.error().kind == core::StoreError::Kind::too_large) {
            return refusal("Hidden Suite locale trop volumineuse.");
        }
        return std::unexpected("Lecture Hidden Suite impossible: " + bytes.error().message);
    }
    // The parser's text without what it last read: the file holds the seeds.
    auto suite = core::parse_json_strict(*bytes);
    if (!suite) return std::unexpected("Hidden Suite locale corrompue: " + core::stored_file_fault(suite.error()));
    KVH_TRY(check_hidden_suite_document(*suite));
    return std::move(*suite);
}

// ---- Lock ----

core::StoreMutex& vault_mutex() {
    // One mutex for the whole process, built on first use, whatever the data folder: uses of two
    // different folders also wait for each other.
    static core::StoreMutex mutex;
    return mutex;
}

// What a holder of the vault's guard does with the file.
enum class VaultUse { read, change };

// The vault's store, and its guard taken before its folder opened.
struct HeldVault {
    // The order of the members matters: they are destroyed in reverse, so the store goes before
    // the guard is released.
    core::StoreGuard guard;
    core::Store store;
};

// Runs the body with the vault's store under the vault's guard; a change
// also holds the lock beside the vault file, so a second process on the same
// data folder waits for the whole read, change and write. A reader needs no
// more: the file is replaced whole, never missing. An exception here is
// answered as a refusal, and every later use too.
template <class F>
auto under_vault_lock(const fs::path& data_dir, VaultUse use, F&& body) -> decltype(body(std::declval<HeldVault&>())) {
    try {
        // The guard comes before the folder is opened, so no other thread that enters here has the
        // vault's folder open at the same time.
        auto guard = KVH_TRY(core::Store::process_turn(vault_mutex(), kHiddenSuiteLockUnavailable));
        HeldVault vault{std::move(guard), KVH_TRY(open_hidden_suite_store(data_dir))};
        // Taken before the body, so what a change reads is still current when it writes. A refusal
        // here means that the body never runs.
        if (use == VaultUse::change) KVH_TRY(vault.store.lock_in(vault.guard));
        // The answer is complete before the vault is destroyed, so receipts are still built under
        // the guard.
        return body(vault);
    } catch (...) {
        // The exception's own text is dropped, and the caller gets the same message as for a lock
        // that could not be taken.
        return refusal(kHiddenSuiteLockUnavailable);
    }
}

// The stored suite for a reader. Only a main file that must come back from
// its backup is a change: then the lock is taken and the file read again.
std::expected<std::optional<json>, std::string> read_stored_suite(HeldVault& vault) {
    const auto main = vault.store.read(kHiddenSuiteMaxBytes);
    // Only a missing main file leads to the backup. One that is corrupt, too large or unreadable
    // is refused here, so damage is reported and not hidden by older contents.
    if (main || main.error().kind != core::StoreError::Kind::missing) {
        return std::optional<json>(KVH_TRY(checked_suite(main)));
    }
    const auto backup = vault.store.read_backup(kHiddenSuiteMaxBytes);
    // Neither file present means no suite, which is an empty answer and not an error. A backup
    // that exists but cannot be read goes on to the load below, which reports it.
    if (!backup && backup.error().kind == core::StoreError::Kind::missing) return std::optional<json>();
    // The restore writes the main file, so it needs the lock. Both files are read again after it
    // because another process may have restored, replaced or cleared them in the meantime.
    KVH_TRY(vault.store.lock_in(vault.guard));
    return load_hidden_suite_file(vault.store);
}

// The receipt of the stored suite, for a reader.
std::expected<std::optional<json>, std::string> read_stored_receipt(HeldVault& vault) {
    const std::optional<json> suite = KVH_TRY(read_stored_suite(vault));
    if (!suite) return std::optional<json>();
    // Computed from the suite at each call, so it always describes the suite just read.
    return std::optional<json>(KVH_TRY(build_hidden_suite_receipt(*suite)));
}

// The two flags tell three outcomes apart: both false for a suite that was kept, created alone for
// a first one, both true for a replacement.
json seal_result(bool created, bool replaced, json receipt) {
    return json{{"schema", kHiddenSuiteSealResultSchema},
                {"contract_version", kHiddenSuiteContractVersion},
                {"created", created},
                {"replaced", replaced},
                {"receipt", std::move(receipt)},
                {"contents_returned", false}};
}

}  // namespace

// Only maps the JSON fields; the schema, benchmark and seed count are judged later by
// seal_hidden_suite_vault.
std::expected<SealHiddenSuiteRequest, std::string> read_seal_hidden_suite_request(const nlohmann::json& value) {
    return core::read_fields(value, kRequest);
}

// ---- Pure rules ----

std::expected<nlohmann::json, std::string> seal_hidden_suite(std::span<const std::uint8_t> random_bytes,
                                                             std::uint64_t seed_count, std::uint64_t created_at_ms) {
    // The count is bounded before it enters the product, so the size needed cannot overflow. With
    // 8-byte words, 3 seeds need 24 bytes beyond the nonce and 16 need 128; further bytes are
    // ignored.
    if (seed_count < kMinHiddenSeedCount || seed_count > kMaxHiddenSeedCount ||
        random_bytes.size() < kSealNonceBytes + kSeedWordBytes * seed_count) {
        return refusal("Entropie Hidden Suite insuffisante.");
    }
    std::string nonce;
    core::push_hex_bytes(random_bytes.first(kSealNonceBytes), nonce);
    // The seeds start where the nonce ends, so no random byte serves both. This matters because
    // both are hashed into the suite's id.
    const std::vector<std::uint64_t> seeds = draw_hidden_seeds(random_bytes.subspan(kSealNonceBytes), seed_count);
    // Everything here follows from the arguments and constants, so the same bytes, count and time
    // give the same document. The integrity member is added afterwards, as it must cover all the
    // others.
    json suite{{"schema", kHiddenSuiteSchema},
               {"contract_version", kHiddenSuiteContractVersion},
               {"suite_id", hidden_suite_identity(nonce, seeds, kHiddenSuitePrivateChecks)},
               {"benchmark", {{"id", kHiddenSuiteBenchmarkId}, {"version", kHiddenSuiteBenchmarkVersion}}},
               {"created_at_ms", created_at_ms},
               {"storage", kHiddenSuiteStorage},
               {"seal_nonce_hex", nonce},
               {"hidden_seeds", seeds},
               {"private_checks", private_checks_json()},
               {"privacy",
                {{"hidden_seeds_returned", false}, {"private_checks_returned", false}, {"vault_path_returned", false}}},
               {"security", {{"encrypted_at_rest", false}, {"os_user_permissions_only", true}}},
               {"isolation", {{"worker_access_blocked", false}, {"evaluator_isolated", false}}}};
    json sealed = KVH_TRY(seal_hidden_suite_integrity(std::move(suite)));
    // The same check a load runs, so a suite that would be refused when read back is never
    // returned for writing.
    KVH_TRY(check_hidden_suite_document(sealed));
    return sealed;
}

std::string hidden_suite_identity(std::string_view seal_nonce_hex, std::span<const std::uint64_t> hidden_seeds,
                                  std::span<const std::string_view> private_checks) {
    json checks = json::array();
    for (std::string_view id : private_checks) checks.push_back(id);
    // The creation time is left out: the same nonce and seeds give the same id whenever they are
    // sealed.
    const json identity{{"benchmark_id", kHiddenSuiteBenchmarkId},
                        {"seal_nonce_hex", seal_nonce_hex},
                        {"hidden_seeds", std::vector<std::uint64_t>(hidden_seeds.begin(), hidden_seeds.end())},
                        {"private_checks", std::move(checks)}};
    // Keeps the first 24 characters of the digest. The id is a short name; the full digest of the
    // document is under integrity.
    return std::string(kHiddenSuiteIdPrefix) + core::canonical_json_digest(identity).substr(0, 24);
}

std::expected<nlohmann::json, std::string> seal_hidden_suite_integrity(nlohmann::json document) {
    // Erasing a key from a JSON value that is not an object throws, so this test has to come
    // first.
    if (!document.is_object()) return refusal("Document Hidden Suite invalide.");
    // The digest cannot cover itself. Dropping an earlier one also means that sealing a sealed
    // document again gives the same digest.
    document.erase("integrity");
    const std::string digest = core::canonical_json_digest(document);
    document["integrity"] = json{{"algorithm", core::kIntegrityAlgorithm},
                                 {"canonicalization", core::kIntegrityCanonicalization},
                                 {"scope", core::kIntegrityScope},
                                 {"digest", digest}};
    return document;
}

// Returns the digest it has confirmed; the two validators here use only whether it succeeded. The
// label names the kind of document in each message.
std::expected<std::string, std::string> check_hidden_suite_integrity(const nlohmann::json& document,
                                                                     std::string_view label) {
    const json* digest = core::json_at(document, "/integrity/digest");
    if (!json_is_hex_digest(digest))
        return std::unexpected("Empreinte " + std::string(label) + " absente ou invalide.");
    if (!document.is_object()) return std::unexpected("Document " + std::string(label) + " invalide.");
    if (!core::integrity_matches(document, false)) {
        return std::unexpected("Empreinte " + std::string(label) + " incoherente.");
    }
    return digest->get<std::string>();
}

// Runs from form to meaning: contract, nonce, seeds, checks, then identity and integrity. The
// later steps use values whose type the earlier ones have proved, so the order cannot be changed
// freely.
std::expected<void, std::string> check_hidden_suite_document(const nlohmann::json& suite) {
    KVH_TRY(check_suite_contract(suite));
    const json* nonce = core::json_member(suite, "seal_nonce_hex");
    if (!json_is_hex_digest(nonce)) return refusal("Nonce Hidden Suite invalide.");
    const json* seeds = core::json_member(suite, "hidden_seeds");
    if (seeds == nullptr || !seeds->is_array()) return refusal("Seeds prives absents.");
    const std::vector<std::uint64_t> seed_values = KVH_TRY(checked_seeds(*seeds));
    const json* checks = core::json_member(suite, "private_checks");
    if (checks == nullptr || !checks->is_array()) return refusal("Checks prives absents.");
    KVH_TRY(check_private_checks(*checks));
    const json* suite_id = core::json_member(suite, "suite_id");
    // The id is recomputed, not just read, so a changed seed is refused even when the integrity
    // digest was recomputed to match. The constant check list can stand in for the stored one
    // because they were just found equal.
    const std::string expected_id =
        hidden_suite_identity(nonce->get_ref<const std::string&>(), seed_values, kHiddenSuitePrivateChecks);
    if (!json_is_text(suite_id, expected_id)) return refusal("Identite Hidden Suite incoherente.");
    KVH_TRY(check_hidden_suite_integrity(suite, kHiddenSuiteLabel));
    return {};
}

std::expected<nlohmann::json, std::string> build_hidden_suite_receipt(const nlohmann::json& suite) {
    // Comes first so that no receipt describes a suite that fails its own checks.
    KVH_TRY(check_hidden_suite_document(suite));
    // Takes only the number of entries, so neither a seed nor a check id is copied into the
    // receipt.
    const auto length = [&](const char* key) -> std::size_t {
        const json* value = core::json_member(suite, key);
        return value != nullptr && value->is_array() ? value->size() : 0;
    };
    // suite_digest is the suite's own integrity digest and ties the receipt to that exact
    // document. The receipt then gets a second digest of its own, over the receipt's fields.
    json receipt{{"schema", kHiddenSuiteReceiptSchema},
                 {"contract_version", kHiddenSuiteContractVersion},
                 {"suite_id", core::json_copy_or_null(core::json_member(suite, "suite_id"))},
                 {"benchmark", core::json_copy_or_null(core::json_member(suite, "benchmark"))},
                 {"created_at_ms", core::json_copy_or_null(core::json_member(suite, "created_at_ms"))},
                 {"hidden_seeds_total", length("hidden_seeds")},
                 {"private_checks_total", length("private_checks")},
                 {"suite_digest", core::json_copy_or_null(core::json_at(suite, "/integrity/digest"))},
                 {"storage", kHiddenSuiteStorage},
                 {"privacy",
                  {{"hidden_seeds_returned", false},
                   {"private_check_ids_returned", false},
                   {"suite_contents_returned", false},
                   {"vault_path_returned", false}}},
                 {"security",
                  {{"encrypted_at_rest", false},
                   {"os_user_permissions_only", true},
                   {"worker_access_blocked", false},
                   {"evaluator_isolated", false}}},
                 {"readiness",
                  {{"locally_sealed", true},
                   {"scientific_eligible", false},
                   {"blockers", json::array({kBlockerWorkerSandbox, kBlockerIsolatedEvaluator})}}}};
    json sealed = KVH_TRY(seal_hidden_suite_integrity(std::move(receipt)));
    // The receipt passes the validator that other holders of a receipt can call, so a change to
    // the fields above must be matched there.
    KVH_TRY(validate_hidden_suite_receipt(sealed));
    return sealed;
}

std::expected<void, std::string> validate_hidden_suite_receipt(const nlohmann::json& receipt) {
    if (!receipt_contract_holds(receipt)) return refusal("Recu Hidden Suite non conforme.");
    const json* blockers = core::json_at(receipt, "/readiness/blockers");
    if (blockers == nullptr || !blockers->is_array()) return refusal("Blocages du recu Hidden Suite absents.");
    // Both blockers must be listed; further ones are allowed.
    if (!core::json_array_contains_str(*blockers, kBlockerWorkerSandbox) ||
        !core::json_array_contains_str(*blockers, kBlockerIsolatedEvaluator)) {
        return refusal("Blocages du recu Hidden Suite incomplets.");
    }
    // The suite is not at hand here, so its digest is checked for form only and not against a
    // document.
    if (!receipt_suite_id(core::json_member(receipt, "suite_id")) ||
        !json_is_hex_digest(core::json_member(receipt, "suite_digest"))) {
        return refusal("Identite du recu Hidden Suite invalide.");
    }
    const auto seeds_total = json_unsigned(core::json_member(receipt, "hidden_seeds_total"));
    const auto checks_total = json_unsigned(core::json_member(receipt, "private_checks_total"));
    // The seed total may be anything from 3 to 16, but the number of checks must equal the
    // constant list's size, so changing that list makes earlier receipts invalid.
    if (!seeds_total || *seeds_total < kMinHiddenSeedCount || *seeds_total > kMaxHiddenSeedCount || !checks_total ||
        *checks_total != kHiddenSuitePrivateChecks.size()) {
        return refusal("Compteurs du recu Hidden Suite invalides.");
    }
    // Comes last, so a receipt with a wrong field gets the message for that field before the
    // general one about the digest.
    KVH_TRY(check_hidden_suite_integrity(receipt, kHiddenSuiteReceiptLabel));
    return {};
}

nlohmann::json build_hidden_suite_status(const std::optional<nlohmann::json>& receipt) {
    // Without a receipt, exists is false and the receipt member is still present, as null.
    return json{{"schema", kHiddenSuiteStatusSchema}, {"contract_version", kHiddenSuiteContractVersion},
                {"exists", receipt.has_value()},      {"receipt", receipt.value_or(json(nullptr))},
                {"contents_returned", false},         {"vault_path_returned", false}};
}

// ---- The vault file ----

std::expected<core::Store, std::string> open_hidden_suite_store(const std::filesystem::path& data_dir) {
    auto folder = core::open_folder_within(data_dir, data_dir);
    if (!folder) return refusal("Dossier Hidden Suite impossible a creer: ", folder.error());
    return core::Store::in(std::move(*folder), kHiddenSuiteFileName);
}

std::expected<void, std::string> write_hidden_suite_file(const core::Store& store, const nlohmann::json& suite) {
    // Checked before the store is touched, so a refused suite leaves the stored one as it was.
    KVH_TRY(check_hidden_suite_document(suite));
    std::string bytes;
    try {
        // Serialising throws on a string that is not valid UTF-8; the catch turns that into a
        // refusal here, before the lock's general one would answer it.
        bytes = suite.dump(2);
    } catch (const std::exception& error) {
        return std::unexpected("Hidden Suite non serialisable: " + core::json_parse_error_text(error));
    }
    // The same limit applies when reading, so no file is written that a later load would call too
    // large.
    if (bytes.size() > kHiddenSuiteMaxBytes) return refusal("Hidden Suite trop volumineuse.");
    store.sweep();
    // The backup asked for here is what load_hidden_suite_file falls back on when the main file is
    // missing.
    KVH_TRY_PREFIXED("Validation Hidden Suite impossible: ",
                     store.replace(bytes, {.keep_backup = true, .owner_only = true}));
    drop_old_temporary(store);
    return {};
}

// Reads by path, without the guard, the lock or the backup. A missing file is an error here,
// whereas load_hidden_suite_file answers it with nothing when the backup is missing too.
std::expected<nlohmann::json, std::string> read_hidden_suite_file(const std::filesystem::path& file) {
    auto bytes = core::read_file_capped(file, kHiddenSuiteMaxBytes);
    if (!bytes) return checked_suite(std::unexpected(core::store_error(std::move(bytes.error()))));
    return checked_suite(std::move(*bytes));
}

// May write the main file, so the caller must already hold the vault's lock, as both callers here
// do.
std::expected<std::optional<nlohmann::json>, std::string> load_hidden_suite_file(const core::Store& store) {
    auto main = store.read(kHiddenSuiteMaxBytes);
    if (main || main.error().kind != core::StoreError::Kind::missing) {
        return std::optional<json>(KVH_TRY(checked_suite(main)));
    }
    const auto backup = store.read_backup(kHiddenSuiteMaxBytes);
    if (!backup && backup.error().kind == core::StoreError::Kind::missing) return std::optional<json>();
    // The backup is checked before it is restored, so a corrupt one is refused and never becomes
    // the main file.
    json suite = KVH_TRY(checked_suite(backup));
    // Restores the bytes as they were read, not a new serialisation. No backup is asked for, since
    // there is no main file to keep.
    KVH_TRY_PREFIXED("Restauration Hidden Suite impossible: ", store.replace(*backup, {.owner_only = true}));
    return std::optional<json>(std::move(suite));
}

// ---- For other features ----

std::expected<std::optional<nlohmann::json>, std::string> load_hidden_suite_receipt(
    const std::filesystem::path& data_dir) {
    // Counts as a read although it can end in a restore: read_stored_suite takes the lock itself
    // in that case.
    return under_vault_lock(data_dir, VaultUse::read, read_stored_receipt);
}

std::expected<std::optional<HiddenSuiteMaterial>, std::string> load_hidden_suite_material(
    const std::filesystem::path& data_dir) {
    using Answer = std::expected<std::optional<HiddenSuiteMaterial>, std::string>;
    return under_vault_lock(data_dir, VaultUse::read, [&](HeldVault& vault) -> Answer {
        const std::optional<json> suite = KVH_TRY(read_stored_suite(vault));
        if (!suite) return std::optional<HiddenSuiteMaterial>();
        KVH_TRY(check_hidden_suite_document(*suite));
        // Built here only for its digest, which lets a caller tie its results to the receipt as
        // well as to the suite.
        const json receipt = KVH_TRY(build_hidden_suite_receipt(*suite));
        const json* seeds = core::json_member(*suite, "hidden_seeds");
        if (seeds == nullptr || !seeds->is_array()) return refusal("Seeds prives Hidden Suite absents.");
        HiddenSuiteMaterial material;
        for (const json& entry : *seeds) {
            const auto seed = core::uint_at(entry, "");
            if (!seed) return refusal("Seed prive Hidden Suite invalide.");
            material.hidden_seeds.push_back(*seed);
        }
        // Reading a string from another JSON type throws, so anything else becomes an empty text.
        const auto text_or_empty = [](const json* value) {
            return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
        };
        material.suite_id = text_or_empty(core::json_member(*suite, "suite_id"));
        material.suite_digest = text_or_empty(core::json_at(*suite, "/integrity/digest"));
        material.receipt_digest = text_or_empty(core::json_at(receipt, "/integrity/digest"));
        // The checks are given as a total only; their ids stay out of the material. The constant
        // is the stored number too, as the document check compares the lists.
        material.private_checks_total = kHiddenSuitePrivateChecks.size();
        return std::optional<HiddenSuiteMaterial>(std::move(material));
    });
}

// ---- Commands ----

std::expected<nlohmann::json, std::string> seal_hidden_suite_vault(const std::filesystem::path& data_dir,
                                                                   const SealHiddenSuiteRequest& request) {
    if (request.schema != kHiddenSuiteSealRequestSchema || request.benchmark_id != kHiddenSuiteBenchmarkId) {
        return refusal("Contrat de scellement Hidden Suite invalide.");
    }
    // Only an absent count takes the default. An explicit 0 is kept and refused on the next line.
    const std::uint64_t count = request.hidden_seed_count.value_or(kDefaultHiddenSeedCount);
    if (count < kMinHiddenSeedCount || count > kMaxHiddenSeedCount) return refusal("Nombre de seeds prives invalide.");
    using Answer = std::expected<json, std::string>;
    return under_vault_lock(data_dir, VaultUse::change, [&](HeldVault& vault) -> Answer {
        const core::Store& store = vault.store;
        // A stored suite that fails its checks ends the command here, even with replace_existing
        // set. clear_hidden_suite_vault can still remove it, as it reads nothing.
        const std::optional<json> stored = KVH_TRY(load_hidden_suite_file(store));
        // Sealing again without replace_existing changes nothing and answers with the stored
        // suite's receipt; the requested seed count is then not compared with the stored one.
        if (stored && !request.replace_existing.value_or(false)) {
            return seal_result(false, false, KVH_TRY(build_hidden_suite_receipt(*stored)));
        }
        std::vector<std::uint8_t> random(kSealNonceBytes + kSeedWordBytes * count);
        platform::random_bytes(random.data(), random.size());
        const json suite = KVH_TRY(seal_hidden_suite(random, count, core::to_json_u64(core::now_ms())));
        // Written before the answer is built, so created is reported only for a suite that the
        // store has accepted.
        KVH_TRY(write_hidden_suite_file(store, suite));
        return seal_result(true, stored.has_value(), KVH_TRY(build_hidden_suite_receipt(suite)));
    });
}

std::expected<nlohmann::json, std::string> hidden_suite_vault_status(const std::filesystem::path& data_dir) {
    using Answer = std::expected<json, std::string>;
    return under_vault_lock(data_dir, VaultUse::read, [](HeldVault& vault) -> Answer {
        // A damaged suite gives an error here, not a status that says none exists.
        return build_hidden_suite_status(KVH_TRY(read_stored_receipt(vault)));
    });
}

std::expected<nlohmann::json, std::string> clear_hidden_suite_vault(const std::filesystem::path& data_dir) {
    using Answer = std::expected<json, std::string>;
    return under_vault_lock(data_dir, VaultUse::change, [](HeldVault& vault) -> Answer {
        const core::Store& store = vault.store;
        // Nothing is read: a link or a FIFO goes as a file does.
        KVH_TRY_PREFIXED("Suppression Hidden Suite impossible: ", store.remove());
        // The backup must go as well, since a later load would restore it as the main file. If
        // removing the main file failed, this line is not reached and the backup stays.
        KVH_TRY_PREFIXED("Suppression Hidden Suite impossible: ", store.remove_backup());
        // An earlier version's temporary holds no suite once both are gone:
        // one that cannot go (a folder at its name) does not fail the clear.
        drop_old_temporary(store);
        store.sweep();
        // Comes after the removals, so that the sync takes in the names they took away.
        core::sync_folder(store.folder());
        // Built from nothing rather than read back, so the answer reports no suite without another
        // look at the store.
        return build_hidden_suite_status(std::nullopt);
    });
}

// The three commands below add only the application's data folder, looked up at each call; the
// rules are in the functions that take a folder.
std::expected<nlohmann::json, std::string> seal_trialworks_hidden_suite(const SealHiddenSuiteRequest& request) {
    return seal_hidden_suite_vault(core::app_data_dir(), request);
}

std::expected<nlohmann::json, std::string> get_trialworks_hidden_suite_status() {
    return hidden_suite_vault_status(core::app_data_dir());
}

std::expected<nlohmann::json, std::string> clear_trialworks_hidden_suite() {
    return clear_hidden_suite_vault(core::app_data_dir());
}

}  // namespace korvanta::agent_bench
