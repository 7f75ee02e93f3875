/*
 * Tests how a hidden benchmark suite is sealed, checked and stored on disk, from fixed random
 * words up to processes racing for one folder. The first tests work on documents in memory:
 * sealed_suite makes a valid one, mutations damage a copy, and the message of the first broken
 * rule is compared. The rest use the HiddenSuiteVault fixture, whose calls share a main file, a
 * backup and a lock file in a temporary folder of each test. Faults come from size limits, odd
 * files, a swapped folder, killed children and a throwing hook, and process-wide changes are
 * undone or confined to a child.
 */
#include "agent_bench/trialworks_vault.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/document_checks.hpp"
#include "core/folder.hpp"
#include "core/json_records.hpp"
#include "support/at_once.hpp"
#include "support/expect_answer.hpp"
#include "support/folder_swap.hpp"
#include "support/french_text.hpp"
#include "support/test_support.hpp"

namespace korvanta::agent_bench {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Fixed instant in milliseconds, so that the same words give the same document, digest included.
// Tests that need another instant add 1 to it.
constexpr std::uint64_t kSealedAt = 1'760'000'000'000;

// 32 nonce bytes (0, 1, 2, ...) then each word little-endian.
std::vector<std::uint8_t> random_words(std::initializer_list<std::uint64_t> words) {
    std::vector<std::uint8_t> bytes;
    // The nonce comes first because sealing reads the seeds' words after it: n words make 32 + 8n
    // bytes, so five words make 72.
    for (std::uint8_t i = 0; i < 32; ++i) bytes.push_back(i);
    for (std::uint64_t word : words) {
        // The lowest byte goes first whatever the machine's byte order: the word 258 is pushed as
        // 2, 1 and then six zeros.
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    }
    return bytes;
}

// The number of words doubles as the seed count, so the bytes always suffice; a list of fewer than
// 3 or more than 16 words would still be refused. A refusal is recorded as a failure and a null
// document returned, since a function with a result cannot use the ASSERT macros.
json sealed_suite(std::initializer_list<std::uint64_t> words = {11, 22, 33, 44, 55}) {
    auto suite = seal_hidden_suite(random_words(words), words.size(), kSealedAt);
    EXPECT_TRUE(suite.has_value()) << suite.error();
    return suite.value_or(json());
}

// Recomputes the integrity block after a change, so that a rule other than the digest's has to
// answer. A document that cannot be sealed makes value() throw, which fails the test.
json resealed(json document) { return seal_hidden_suite_integrity(std::move(document)).value(); }

// An empty string stands for a pass, which lets one table column hold both the accepted and the
// refused rows.
std::string message_of(const std::expected<void, std::string>& result) { return result ? "" : result.error(); }

// Binary mode keeps the bytes as they are, which the byte-for-byte comparisons of stored suites
// need. A file that cannot be opened reads as an empty string.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Writes straight to the name, replacing what was there, with no lock and no temporary file. The
// parent folder must exist: a failed open goes unreported here.
void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// One row of a check's table: a change of a valid document and the check's
// message for it ("" when it passes).
using Mutation = std::function<json(json)>;
struct MutationCase {
    const char* name;
    Mutation change;
    std::string message;
};

// Sets the member at the JSON pointer, the integrity block resealed when asked.
Mutation set_at(const char* pointer, json value, bool reseal = false) {
    // The value is captured by copy, because the mutation runs long after set_at has returned.
    // Assigning through the pointer also creates a missing last member, so a misspelt pointer
    // would add a member instead of changing one.
    return [pointer, value, reseal](json document) {
        document[json::json_pointer(pointer)] = value;
        return reseal ? resealed(std::move(document)) : document;
    };
}

// Each change receives its own copy of the valid document, so rows don't add up and their order
// doesn't matter. EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the
// row's name tells which one failed.
template <class Check>
void expect_messages(const json& valid, std::span<const MutationCase> cases, Check check) {
    for (const auto& row : cases) EXPECT_EQ(message_of(check(row.change(valid))), row.message) << row.name;
}

TEST(HiddenSuiteSeal, SeedsComeFromTheWordsInDrawOrder) {
    // A seed is its word modulo 4,000,000,000 plus 100,000, moved up by one while it repeats an
    // earlier seed. So 4,000,000,000 gives 100,000, and 8,000,000,000 after two zeros finds
    // 100,000 and 100,001 taken and becomes 100,002. The largest 64-bit word leaves 1,709,551,615,
    // hence the seed 1,709,651,615.
    const struct {
        std::initializer_list<std::uint64_t> words;
        std::vector<std::uint64_t> seeds;
    } cases[] = {
        {{0, 3'999'999'999, 5}, {100'000, 4'000'099'999, 100'005}},
        {{4'000'000'000, 7, 8}, {100'000, 100'007, 100'008}},
        {{0, 0, 8'000'000'000}, {100'000, 100'001, 100'002}},
        {{9, 0, 0xffff'ffff'ffff'ffff}, {100'009, 100'000, 1'709'651'615}},
    };
    for (const auto& row : cases) {
        const json suite = sealed_suite(row.words);
        EXPECT_EQ(suite["hidden_seeds"].get<std::vector<std::uint64_t>>(), row.seeds);
        EXPECT_EQ(suite["seal_nonce_hex"], "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
        EXPECT_EQ(message_of(check_hidden_suite_document(suite)), "");
    }
    // Sixteen is the highest count accepted; the refusals below take one step past each end of the
    // range.
    const json sixteen = sealed_suite({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    EXPECT_EQ(sixteen["hidden_seeds"].size(), 16u);
    // Too few bytes, or a count outside 3..16.
    EXPECT_EQ(test::refusal_of(seal_hidden_suite(random_words({1, 2}), 3, kSealedAt)),
              "Entropie Hidden Suite insuffisante.");
    // Two words give 48 bytes, which is enough for two seeds, so here the count itself is refused.
    // The call before it asks three seeds of the same 48 bytes and needs 56.
    EXPECT_EQ(test::refusal_of(seal_hidden_suite(random_words({1, 2}), 2, kSealedAt)),
              "Entropie Hidden Suite insuffisante.");
    // Seventeen words supply all the bytes that seventeen seeds need, so only the upper bound of
    // the count can refuse this.
    EXPECT_EQ(test::refusal_of(seal_hidden_suite(
                  random_words({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}), 17, kSealedAt)),
              "Entropie Hidden Suite insuffisante.");
}

// The id is "hs-" and 24 hex digits of the identity object's canonical text,
// written out here; the instant of sealing is not part of it.
TEST(HiddenSuiteSeal, IdBindsNonceSeedsAndChecksButNotTheInstant) {
    const json suite = sealed_suite({0, 1, 2});
    // The canonical text has its keys in alphabetical order and no spaces between tokens. The hash
    // covers these exact bytes, so another order or spacing in the identity object would change
    // the id of suites already stored.
    const std::string identity_text =
        R"({"benchmark_id":"dezize-dara-v1","hidden_seeds":[100000,100001,100002],"private_checks":)"
        R"(["seed-boundary-cases","path-collision-guards","reset-state-purity","mobile-rotation-resilience",)"
        R"("invalid-input-rejection"],"seal_nonce_hex":)"
        R"("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"})";
    EXPECT_EQ(suite["suite_id"], "hs-" + core::sha256_hex(identity_text).substr(0, 24));
    EXPECT_EQ(suite["suite_id"].get<std::string>().size(), 27u);
    // Same bytes, one millisecond later: the id stays because it leaves the instant out, while the
    // digest changes because it covers the whole document.
    const json later = seal_hidden_suite(random_words({0, 1, 2}), 3, kSealedAt + 1).value();
    EXPECT_EQ(later["suite_id"], suite["suite_id"]);
    EXPECT_NE(later["integrity"]["digest"], suite["integrity"]["digest"]);
}

TEST(HiddenSuiteCheck, EachRuleAnswersItsMessage) {
    // Removes a member of the document, or a member of one of its objects when inner is given. The
    // digest is not resealed, so a row that still expects a rule's own message shows that this
    // rule is checked before the digest.
    const auto drop = [](const char* outer, const char* inner = nullptr) -> Mutation {
        return [outer, inner](json suite) {
            if (inner == nullptr) {
                suite.erase(outer);
            } else {
                suite[outer].erase(inner);
            }
            return suite;
        };
    };
    const auto seeds = [&](json values) { return set_at("/hidden_seeds", std::move(values)); };
    const std::string contract = "Contrat Hidden Suite non conforme.";
    const std::string bad_seeds = "Seeds prives Hidden Suite invalides.";
    // The rows follow the order of the check: contract, nonce, seeds, private checks, suite id,
    // then digest. Most changes leave the digest stale too, yet the earlier rule answers. The
    // resealed contract_version row passes, so that member is protected by the digest alone. Seeds
    // must be stored as integers: 100,002.0 is refused although its value is whole.
    const MutationCase cases[] = {
        {"as sealed", [](json s) { return s; }, ""},
        {"contract_version, resealed", set_at("/contract_version", "2099-01-01", true), ""},
        {"schema", set_at("/schema", "korvanta.trialworks_hidden_suite.v2"), contract},
        {"benchmark id", set_at("/benchmark/id", "other"), contract},
        {"no benchmark", drop("benchmark"), contract},
        {"storage", set_at("/storage", "cloud"), contract},
        {"seeds returned", set_at("/privacy/hidden_seeds_returned", true), contract},
        {"checks returned missing", drop("privacy", "private_checks_returned"), contract},
        {"encrypted as text", set_at("/security/encrypted_at_rest", "false"), contract},
        {"worker access blocked", set_at("/isolation/worker_access_blocked", true), contract},
        {"evaluator isolated", set_at("/isolation/evaluator_isolated", true), contract},
        {"not an object", [](json) { return json::array(); }, contract},
        {"nonce of 63", set_at("/seal_nonce_hex", std::string(63, 'a')), "Nonce Hidden Suite invalide."},
        {"nonce not hex", set_at("/seal_nonce_hex", std::string(64, 'g')), "Nonce Hidden Suite invalide."},
        {"seeds not a list", seeds(json::object()), "Seeds prives absents."},
        {"seed 99,999", seeds({100'000, 99'999, 100'002}), bad_seeds},
        {"repeated seed", seeds({100'000, 100'001, 100'000}), bad_seeds},
        {"negative seed", seeds({100'000, 100'001, -100'002}), bad_seeds},
        {"fraction", seeds({100'000, 100'001, 100'002.5}), bad_seeds},
        {"whole float", seeds({100'000, 100'001, 100'002.0}), bad_seeds},
        {"text seed", seeds({100'000, 100'001, "100002"}), bad_seeds},
        {"two seeds", seeds({100'000, 100'001}), bad_seeds},
        {"seventeen seeds", seeds(std::vector<std::uint64_t>(17, 100'000)), bad_seeds},
        {"no checks", drop("private_checks"), "Checks prives absents."},
        {"checks reordered",
         set_at("/private_checks", {"path-collision-guards", "seed-boundary-cases", "reset-state-purity",
                                    "mobile-rotation-resilience", "invalid-input-rejection"}),
         "Checks prives Hidden Suite modifies."},
        {"seed changed, digest resealed", set_at("/hidden_seeds/0", 200'000, true),
         "Identite Hidden Suite incoherente."},
        {"no suite id", drop("suite_id"), "Identite Hidden Suite incoherente."},
        {"instant changed", set_at("/created_at_ms", kSealedAt + 1), "Empreinte de la Hidden Suite incoherente."},
        {"upper-case digest",
         [](json s) {
             // The digest is compared as text, so the same hexadecimal value in capitals does not
             // match.
             std::string digest = s["integrity"]["digest"];
             // The cast to unsigned char is needed because toupper is undefined for negative
             // values other than EOF, and char may be signed.
             for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             s["integrity"]["digest"] = digest;
             return s;
         },
         "Empreinte de la Hidden Suite incoherente."},
        {"no integrity", drop("integrity"), "Empreinte de la Hidden Suite absente ou invalide."},
    };
    const json suite = sealed_suite();
    expect_messages(suite, cases, check_hidden_suite_document);
    json four = suite;
    // Index 4 is the last of the five checks. A shortened list gets the same message as a
    // reordered one, so the list is compared whole and in order.
    four["private_checks"].erase(4);
    EXPECT_EQ(message_of(check_hidden_suite_document(four)), "Checks prives Hidden Suite modifies.");
    EXPECT_EQ(test::refusal_of(seal_hidden_suite_integrity(json::array())), "Document Hidden Suite invalide.");
}

TEST(HiddenSuiteReceipt, HoldsCountsAndDigestsOnly) {
    const json suite = sealed_suite();
    // The receipt is built from a sealed suite and carries its id and digest, which tie the two
    // together without showing the contents.
    const json receipt = build_hidden_suite_receipt(suite).value();
    EXPECT_EQ(receipt["schema"], "korvanta.trialworks_hidden_suite_receipt.v1");
    EXPECT_EQ(receipt["suite_id"], suite["suite_id"]);
    EXPECT_EQ(receipt["suite_digest"], suite["integrity"]["digest"]);
    EXPECT_EQ(receipt["hidden_seeds_total"], 5);
    EXPECT_EQ(receipt["private_checks_total"], 5);
    EXPECT_EQ(receipt["benchmark"], suite["benchmark"]);
    EXPECT_EQ(receipt["readiness"]["blockers"],
              json({"worker_sandbox_not_implemented", "isolated_evaluator_not_implemented"}));
    // The search runs over the whole serialized receipt, so a secret nested at any depth would be
    // found, not just one at the top level.
    const std::string text = receipt.dump();
    EXPECT_EQ(text.find(suite["seal_nonce_hex"].get<std::string>()), std::string::npos);
    // The quotes are part of the search: the receipt rightly holds hidden_seeds_total, which
    // contains hidden_seeds, and only the closing quote tells the two keys apart.
    for (const char* key : {"\"seal_nonce_hex\"", "\"hidden_seeds\"", "\"private_checks\""}) {
        EXPECT_EQ(text.find(key), std::string::npos) << key;
    }
    // The same suite gives the same receipt; a damaged one none.
    EXPECT_EQ(build_hidden_suite_receipt(suite).value(), receipt);
    // The suite is checked before a receipt is made of it, so the refusal is the suite's own
    // contract message and not one of the receipt's.
    json damaged = suite;
    damaged["storage"] = "elsewhere";
    EXPECT_EQ(test::refusal_of(build_hidden_suite_receipt(damaged)), "Contrat Hidden Suite non conforme.");
}

TEST(HiddenSuiteReceipt, EachRuleAnswersItsMessage) {
    const std::string contract = "Recu Hidden Suite non conforme.";
    const std::string identity = "Identite du recu Hidden Suite invalide.";
    const std::string counts = "Compteurs du recu Hidden Suite invalides.";
    // Both known blockers must be present, but their order is free and others may be added, as the
    // resealed row with three shows. An id may have at most 64 characters: "hs-" and 62 letters
    // make 65 and fail. A total of 6 seeds lies within 3 to 16, so the counts rule lets it through
    // and only the stale digest gives it away.
    const MutationCase cases[] = {
        {"as built", [](json r) { return r; }, ""},
        {"schema", set_at("/schema", "korvanta.trialworks_hidden_suite.v1"), contract},
        {"benchmark id", set_at("/benchmark/id", "x"), contract},
        {"contents returned", set_at("/privacy/suite_contents_returned", true), contract},
        {"seeds returned", set_at("/privacy/hidden_seeds_returned", true), contract},
        {"check ids returned", set_at("/privacy/private_check_ids_returned", true), contract},
        {"path returned", set_at("/privacy/vault_path_returned", true), contract},
        {"encrypted", set_at("/security/encrypted_at_rest", true), contract},
        {"worker blocked", set_at("/security/worker_access_blocked", true), contract},
        {"evaluator isolated", set_at("/security/evaluator_isolated", true), contract},
        {"not sealed locally", set_at("/readiness/locally_sealed", false), contract},
        {"scientific", set_at("/readiness/scientific_eligible", true), contract},
        {"not an object", [](json) { return json("receipt"); }, contract},
        {"blockers not a list", set_at("/readiness/blockers", "worker_sandbox_not_implemented"),
         "Blocages du recu Hidden Suite absents."},
        {"one blocker", set_at("/readiness/blockers", {"worker_sandbox_not_implemented"}),
         "Blocages du recu Hidden Suite incomplets."},
        {"third blocker, resealed",
         set_at("/readiness/blockers",
                {"isolated_evaluator_not_implemented", "other", "worker_sandbox_not_implemented"}, true),
         ""},
        {"id hs- alone, resealed", set_at("/suite_id", "hs-", true), ""},
        {"id with a space", set_at("/suite_id", "hs-a b"), identity},
        {"id with a slash", set_at("/suite_id", "hs-a/b"), identity},
        {"id of 65", set_at("/suite_id", "hs-" + std::string(62, 'a')), identity},
        {"id prefix", set_at("/suite_id", "hx-abc"), identity},
        {"digest of 63", set_at("/suite_digest", std::string(63, 'a')), identity},
        {"seeds total 2", set_at("/hidden_seeds_total", 2), counts},
        {"seeds total 17", set_at("/hidden_seeds_total", 17), counts},
        {"seeds total 5.0", set_at("/hidden_seeds_total", 5.0), counts},
        {"checks total 4", set_at("/private_checks_total", 4), counts},
        {"seeds total 6, not resealed", set_at("/hidden_seeds_total", 6),
         "Empreinte du recu Hidden Suite incoherente."},
        {"digest of 63 hex", set_at("/integrity/digest", std::string(63, 'a')),
         "Empreinte du recu Hidden Suite absente ou invalide."},
    };
    expect_messages(build_hidden_suite_receipt(sealed_suite()).value(), cases, validate_hidden_suite_receipt);
}

TEST(HiddenSuiteRequest, ReadsObjectsAndArraysAndRefusesBadCounts) {
    // Goes through the strict parser first, as a request from outside would. value() throws on
    // text that is not JSON, so the refusals compared below come from the reader alone.
    const auto read = [](std::string_view text) {
        return read_seal_hidden_suite_request(core::parse_json_strict(text).value());
    };
    // The unknown member "extra" is ignored rather than refused.
    const auto full =
        read(R"({"schema":"korvanta.trialworks_hidden_suite_seal_request.v1","benchmark_id":"dezize-dara-v1",)"
             R"("hidden_seed_count":7,"replace_existing":true,"extra":1})");
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_EQ(full->hidden_seed_count, 7u);
    EXPECT_EQ(full->replace_existing, true);
    // An array gives the fields by position: schema, benchmark id, seed count, replace flag. The
    // reader checks types and presence only, so "s" passes here although sealing later refuses it
    // as a schema; null counts as not given.
    const auto listed = read(R"(["s","b",null,null])");
    ASSERT_TRUE(listed.has_value()) << listed.error();
    EXPECT_FALSE(listed->hidden_seed_count.has_value());
    EXPECT_EQ(test::refusal_of(read(R"({"schema":"s","benchmark_id":"b","hidden_seed_count":-1})")),
              "invalid value: integer `-1`, expected u64");
    EXPECT_TRUE(test::refusal_of(read(R"({"schema":"s","benchmark_id":"b","hidden_seed_count":5.5})"))
                    .starts_with("invalid type: floating point `5.5`"));
    EXPECT_EQ(test::refusal_of(read(R"({"benchmark_id":"b"})")), "missing field `schema`");
    EXPECT_FALSE(read(R"({"schema":"s","benchmark_id":"b","replace_existing":"yes"})").has_value());
}

// ---- The vault on disk ----

const std::string kMain = "trialworks-hidden-suite-v1.json";
// The suffixes sort as .bak, .lock, .tmp after the bare main name, and the expected lists of file
// names are written in that order.
const std::string kBackup = "trialworks-hidden-suite-v1.json.bak";
const std::string kLock = "trialworks-hidden-suite-v1.json.lock";
// The temporary name of an older writer.
const std::string kOldTemp = "trialworks-hidden-suite-v1.json.tmp";

using Names = std::vector<std::string>;

// While it lives, no file of the process may grow past `bytes` (the signal
// past it ignored): a write fails as on a full disk.
class FileSizeLimit {
public:
    // The current limit is saved before it is changed, so that the destructor can put it back.
    // SIGXFSZ would kill the process by default; once ignored, the write that crosses the limit
    // returns an error instead.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        // Only the soft limit is lowered. An unprivileged process could not raise the hard limit
        // again, and the rest of the run would stay limited.
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // The limit goes back before the signal handler: in the other order, a write in between could
    // still meet the small limit with the default action and end the process.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_);
    }
    // A copy would restore the saved state a second time, perhaps in the middle of another limit's
    // life.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

// Gives each test its own vault folder, which it does not create, so a test can see whether a call
// did. The members are initialized from top to bottom: temp must stay first and data before the
// paths built on it. Sealing here draws its own random bytes, so suites differ from call to call
// and tests compare them with what was stored or answered.
class HiddenSuiteVault : public ::testing::Test {
protected:
    test::TempDir temp{"kvh-vault"};
    fs::path data = temp.path() / "app-data";
    fs::path main_file = data / kMain;
    fs::path backup_file = data / kBackup;
    fs::path temp_file = data / kOldTemp;

    // Leaves the count and the replace flag absent unless they are given, which differs from 0
    // and, in form, from false. An absent count seals five seeds.
    static SealHiddenSuiteRequest request(std::optional<std::uint64_t> count = std::nullopt,
                                          std::optional<bool> replace = std::nullopt) {
        return {std::string(kHiddenSuiteSealRequestSchema), std::string(kHiddenSuiteBenchmarkId), count, replace};
    }

    // For seals that must succeed. A refusal is recorded as a failure with its message, and the
    // null result lets the test go on; tests of refusals call seal_hidden_suite_vault directly.
    json seal(std::optional<bool> replace = std::nullopt) {
        auto sealed = seal_hidden_suite_vault(data, request(std::nullopt, replace));
        EXPECT_TRUE(sealed.has_value()) << sealed.error();
        return sealed.value_or(json());
    }

    json status() {
        auto answer = hidden_suite_vault_status(data);
        EXPECT_TRUE(answer.has_value()) << answer.error();
        return answer.value_or(json());
    }

    // Names are sorted because a folder is listed in no fixed order. With the error code, a
    // missing folder gives an empty list instead of an exception.
    Names files() const {
        Names names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(data, ec)) names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    }

    // A suite written as the vault writes it, without the vault.
    void place(const fs::path& path, const json& suite) { write_bytes(path, suite.dump(2)); }
};

TEST_F(HiddenSuiteVault, SealKeepsReplacesAndClears) {
    // Kept as the reference for a vault without a suite: both clears below must answer exactly
    // this document.
    const json empty = status();
    EXPECT_EQ(empty, json({{"schema", "korvanta.trialworks_hidden_suite_status.v1"},
                           {"contract_version", "2026-07-12"},
                           {"exists", false},
                           {"receipt", nullptr},
                           {"contents_returned", false},
                           {"vault_path_returned", false}}));
    EXPECT_EQ(load_hidden_suite_receipt(data).value(), std::nullopt);
    EXPECT_FALSE(load_hidden_suite_material(data).value().has_value());
    // A reader writes nothing.
    EXPECT_EQ(files(), Names{});

    const json first = seal();
    EXPECT_EQ(first["schema"], "korvanta.trialworks_hidden_suite_seal_result.v1");
    EXPECT_EQ(first["created"], true);
    EXPECT_EQ(first["replaced"], false);
    EXPECT_EQ(first["contents_returned"], false);
    EXPECT_EQ(first["receipt"]["hidden_seeds_total"], 5);
    EXPECT_EQ(files(), (Names{kMain, kLock}));
    const std::string stored = read_bytes(main_file);
    // The stored text must be its own two-space serialization, with sorted keys and no final
    // newline. The place helper relies on this form to imitate the vault.
    EXPECT_EQ(stored, json::parse(stored).dump(2));
    EXPECT_EQ(status()["receipt"], first["receipt"]);
    EXPECT_EQ(load_hidden_suite_receipt(data).value(), first["receipt"]);
    // The outer value is the success of the load, the inner one the presence of a suite; an empty
    // vault succeeds with nothing inside. The material carries the seeds themselves, which the
    // receipt leaves out.
    const HiddenSuiteMaterial material = load_hidden_suite_material(data).value().value();
    EXPECT_EQ(material.hidden_seeds, json::parse(stored)["hidden_seeds"].get<std::vector<std::uint64_t>>());
    EXPECT_EQ(material.receipt_digest, first["receipt"]["integrity"]["digest"].get<std::string>());
    EXPECT_EQ(material.suite_digest, first["receipt"]["suite_digest"].get<std::string>());
    EXPECT_EQ(material.private_checks_total, 5u);

    // An absent flag and an explicit false mean the same: the existing suite is kept, its receipt
    // answered and its file left byte for byte as it was.
    for (std::optional<bool> keep : {std::optional<bool>(), std::optional<bool>(false)}) {
        const json again = seal(keep);
        EXPECT_EQ(again["created"], false);
        EXPECT_EQ(again["replaced"], false);
        EXPECT_EQ(again["receipt"], first["receipt"]);
        EXPECT_EQ(read_bytes(main_file), stored);
    }
    // "created" says that a new suite was made, "replaced" that another one stood there before it.
    // Replacing gives true for both; the same request on the cleared vault below gives true and
    // false.
    const json replaced = seal(true);
    EXPECT_EQ(replaced["created"], true);
    EXPECT_EQ(replaced["replaced"], true);
    EXPECT_NE(replaced["receipt"]["suite_id"], first["receipt"]["suite_id"]);
    EXPECT_NE(replaced["receipt"]["suite_digest"], first["receipt"]["suite_digest"]);
    EXPECT_NE(replaced["receipt"]["integrity"]["digest"], first["receipt"]["integrity"]["digest"]);
    // The previous suite stays as the backup.
    EXPECT_EQ(files(), (Names{kMain, kBackup, kLock}));
    EXPECT_EQ(read_bytes(backup_file), stored);

    // The lock file stays: a process waiting on it must find the same one.
    EXPECT_EQ(clear_hidden_suite_vault(data).value(), empty);
    EXPECT_EQ(files(), Names{kLock});
    EXPECT_EQ(clear_hidden_suite_vault(data).value(), empty);
    const json fresh = seal(true);
    EXPECT_EQ(fresh["created"], true);
    EXPECT_EQ(fresh["replaced"], false);
    // The two ends of the accepted range, 3 and 16. The replace flag is needed since a suite is
    // already stored, and without it the count would have no effect.
    for (std::uint64_t count : {3u, 16u}) {
        auto sized = seal_hidden_suite_vault(data, request(count, true));
        ASSERT_TRUE(sized.has_value()) << sized.error();
        EXPECT_EQ(sized->at("receipt")["hidden_seeds_total"], count);
    }
}

// Whatever the umask, the file and its backup are the owner's alone.
TEST_F(HiddenSuiteVault, FilesAreReadableByTheOwnerOnly) {
    // With a umask of 0 the system strips no permission bits, so 0600 can come only from the way
    // the vault creates its files. The second seal is there to produce a backup, and the umask is
    // restored before the checks because it applies to the whole process.
    const mode_t previous = ::umask(0);
    seal();
    seal(true);
    ::umask(previous);
    for (const fs::path& path : {main_file, backup_file}) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path.filename();
        // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits,
        // so none of those may be set either.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << path.filename();
    }
}

// Refused before the lock: no folder made, no file written.
TEST_F(HiddenSuiteVault, BadSealRequestsWriteNothing) {
    const std::string count = "Nombre de seeds prives invalide.";
    const std::string contract = "Contrat de scellement Hidden Suite invalide.";
    // A count of 0 is refused like 2 and 17 and is not taken for "not given". The two contract
    // rows carry a valid count, so the schema or the benchmark id alone is at fault.
    const struct {
        SealHiddenSuiteRequest request;
        std::string message;
    } cases[] = {
        {request(2), count},
        {request(17), count},
        {request(0), count},
        {{"korvanta.trialworks_hidden_suite_seal_request.v2", "dezize-dara-v1", 5, true}, contract},
        {{std::string(kHiddenSuiteSealRequestSchema), "other-game", 5, true}, contract},
    };
    for (const auto& row : cases) {
        auto answer = seal_hidden_suite_vault(data, row.request);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), row.message);
    }
    // Requests the reader or the channel's strict parser refuses never
    // reach the seal.
    const std::string head =
        R"({"schema":"korvanta.trialworks_hidden_suite_seal_request.v1","benchmark_id":"dezize-dara-v1",)";
    for (std::string_view count : {"-1", "5.5"}) {
        // -1 and 5.5 are valid JSON, so the strict parser lets them through and the reader has to
        // refuse them as counts.
        const json value = core::parse_json_strict(head + "\"hidden_seed_count\":" + std::string(count) + "}").value();
        EXPECT_FALSE(read_seal_hidden_suite_request(value).has_value()) << count;
    }
    // Repeated members are refused by the parser, even inside "extra", which the reader would have
    // ignored.
    for (std::string_view tail :
         {R"("hidden_seed_count":5,"hidden_seed_count":3})", R"("replace_existing":true,"extra":{"a":1,"a":2}})"}) {
        EXPECT_TRUE(test::refusal_of(core::parse_json_strict(head + std::string(tail))).starts_with("duplicate field"))
            << tail;
    }
    // The data folder is created by none of the calls above, so its absence proves that each
    // refusal came before any work on disk.
    EXPECT_FALSE(fs::exists(data));
}

// A damaged vault answers its message from every road until it is cleared;
// the clear reads nothing, so it removes even a link or a FIFO.
TEST_F(HiddenSuiteVault, DamagedFileBlocksEveryRoadUntilCleared) {
    const json suite = sealed_suite();
    std::string oversized = suite.dump(2);
    // Trailing spaces are legal after a JSON document, so the size alone can be refused: the
    // padding stops one byte past the limit.
    oversized.append(kHiddenSuiteMaxBytes + 1 - oversized.size(), ' ');
    // Breaks a single contract rule and is resealed below, so the digest is right and the file
    // reads as well-formed JSON.
    json isolated = suite;
    isolated["isolation"]["evaluator_isolated"] = true;
    const fs::path outside = temp.path() / "outside.json";
    write_bytes(outside, suite.dump(2));
    // In the duplicate row the second "schema" key begins at column 15 and its closing quote is
    // column 22, where the parser reports it. The link and the FIFO are refused as files that may
    // not be read, whatever they lead to.
    const test::FileAtPath cases[] = {
        {"not JSON", std::nullopt, "{\"schema\": tr", "Hidden Suite locale corrompue: invalid JSON at line 1"},
        {"duplicate member", std::nullopt, R"({"schema":"a","schema":"b"})",
         "Hidden Suite locale corrompue: duplicate field at line 1 column 22"},
        {"65,537 bytes", std::nullopt, oversized, "Hidden Suite locale trop volumineuse."},
        {"suite rule", std::nullopt, resealed(isolated).dump(2), "Contrat Hidden Suite non conforme."},
        {"link", test::OddFile::link, "", "Lecture Hidden Suite impossible: "},
        {"fifo", test::OddFile::fifo, "", "Lecture Hidden Suite impossible: "},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        fs::create_directories(data);
        ASSERT_TRUE(test::put_file_at(row, main_file, outside));
        // Links and FIFOs are not read here: opening a FIFO for reading would block until a writer
        // appeared, and the test would hang.
        const std::string before = row.odd ? "" : read_bytes(main_file);
        // The calls run in the order written. Each one must refuse, including the seal that asks
        // for a replacement, so a damaged suite is never overwritten without an explicit clear.
        std::vector<std::string> answers = {
            test::refusal_of(hidden_suite_vault_status(data)),
            test::refusal_of(seal_hidden_suite_vault(data, request())),
            test::refusal_of(seal_hidden_suite_vault(data, request(5, true))),
            test::refusal_of(load_hidden_suite_receipt(data)),
            test::refusal_of(load_hidden_suite_material(data)),
        };
        for (const std::string& answer : answers) {
            EXPECT_TRUE(answer.starts_with(row.error_prefix)) << answer;
            test::expect_no_english_system_text(answer);
        }
        EXPECT_EQ(answers[0], answers[2]);
        if (!row.odd) EXPECT_EQ(read_bytes(main_file), before);
        // The lock file is the only thing those calls add: no backup of the damaged file and no
        // temporary file.
        EXPECT_EQ(files(), (Names{kMain, kLock}));
        // Junk under the other two names shows that the clear removes them without looking at
        // their contents.
        write_bytes(backup_file, "junk");
        write_bytes(temp_file, "junk");
        EXPECT_FALSE(clear_hidden_suite_vault(data).value()["exists"]);
        EXPECT_EQ(files(), Names{kLock});
        EXPECT_EQ(seal(true)["created"], true);
        // Leaves no suite and no backup behind, so the next row's file is placed in an empty
        // vault.
        ASSERT_TRUE(clear_hidden_suite_vault(data).has_value());
    }
    // The suite outside the vault is unchanged, so neither the seals nor the clears wrote through
    // the link or removed what lies behind it.
    EXPECT_EQ(read_bytes(outside), suite.dump(2));
    // 65,536 bytes are read.
    fs::create_directories(data);
    std::string padded = suite.dump(2);
    // Exactly the limit is still accepted, one byte less than the refused row above, and the
    // padding does no harm to the parsing.
    padded.append(kHiddenSuiteMaxBytes - padded.size(), ' ');
    write_bytes(main_file, padded);
    EXPECT_EQ(status()["receipt"]["suite_id"], suite["suite_id"]);
}

TEST_F(HiddenSuiteVault, BackupIsRestoredOnlyWhenTheMainFileIsMissing) {
    // The helpers write directly and create no folder, so it has to exist before the backup is
    // placed.
    fs::create_directories(data);
    const json suite = sealed_suite();
    // A backup alone comes back under the main name, and stays.
    place(backup_file, suite);
    EXPECT_EQ(status()["receipt"]["suite_id"], suite["suite_id"]);
    EXPECT_EQ(files(), (Names{kMain, kBackup, kLock}));
    EXPECT_EQ(read_bytes(main_file), suite.dump(2));
    struct stat st {};
    ASSERT_EQ(::stat(main_file.c_str(), &st), 0);
    // The backup was written by the test under the ordinary umask, yet the restored file is the
    // owner's alone: its mode does not depend on the backup's.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A damaged main file is reported; the backup is left as it is.
    write_bytes(main_file, "[");
    // The backup is good, so the vault could fall back on it; the calls below must report the
    // damaged main file instead and touch neither file.
    place(backup_file, suite);
    const auto damaged = hidden_suite_vault_status(data);
    ASSERT_FALSE(damaged.has_value());
    EXPECT_TRUE(damaged.error().starts_with("Hidden Suite locale corrompue: ")) << damaged.error();
    EXPECT_FALSE(seal_hidden_suite_vault(data, request(5, true)).has_value());
    EXPECT_EQ(read_bytes(main_file), "[");
    EXPECT_EQ(read_bytes(backup_file), suite.dump(2));

    // A backup alone that is not JSON keeps its name.
    fs::remove(main_file);
    write_bytes(backup_file, "not json");
    const auto unreadable = load_hidden_suite_receipt(data);
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_TRUE(unreadable.error().starts_with("Hidden Suite locale corrompue: ")) << unreadable.error();
    // No main file appears: the backup is checked before it is given the main name, so a broken
    // one does not turn into a broken main file.
    EXPECT_EQ(files(), (Names{kBackup, kLock}));

    // A restore the disk refuses answers so, in French, and leaves nothing.
    place(backup_file, suite);
    std::string refused;
    {
        // A suite cannot fit in 64 bytes, its nonce alone taking 64 hexadecimal digits, so the
        // restore's write has to fail. The limit covers the whole process, so the block ends
        // before the results are checked.
        FileSizeLimit full(64);
        refused = test::refusal_of(hidden_suite_vault_status(data));
    }
    EXPECT_EQ(refused,
              "Restauration Hidden Suite impossible: « trialworks-hidden-suite-v1.json » dépasse la taille que le "
              "disque permet");
    EXPECT_EQ(files(), (Names{kBackup, kLock}));

    // An older writer's temporary file alone is no suite; the next seal
    // removes it.
    fs::remove(backup_file);
    // Half-written text under this name would be reported as corrupt if it were read. The vault
    // answers that no suite exists, so the name is not taken for a source to restore from.
    write_bytes(temp_file, "half");
    EXPECT_EQ(status()["exists"], false);
    EXPECT_EQ(seal()["created"], true);
    EXPECT_EQ(files(), (Names{kMain, kLock}));
}

// A folder at a companion's name, or a disk that takes no more: the seal
// says why in French and the previous suite stays, with nothing left
// behind; once the cause is gone the next seal goes through.
TEST_F(HiddenSuiteVault, AFailedWriteKeepsThePreviousSuite) {
    // Both rows fail at the backup's name, so the backup is written before the main file is
    // touched. That order is what keeps the previous suite in place when the write fails.
    const struct {
        const char* name;
        const std::string* folder;  // made at that name, a file inside
        bool full_disk;
        std::string message;
    } cases[] = {
        {"a folder at the backup's name", &kBackup, false,
         "Validation Hidden Suite impossible: « trialworks-hidden-suite-v1.json.bak » est un dossier"},
        {"a full disk", nullptr, true,
         "Validation Hidden Suite impossible: « trialworks-hidden-suite-v1.json.bak » dépasse la taille que le disque "
         "permet"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row begins without a suite or a backup, whatever the row before it left; the seal
        // that follows then makes the suite that must survive.
        ASSERT_TRUE(clear_hidden_suite_vault(data).has_value());
        const json before = seal();
        const std::string stored = read_bytes(main_file);
        if (row.folder != nullptr) {
            fs::create_directories(data / *row.folder);
            // The inner file makes the folder non-empty, so it cannot be removed by a plain delete
            // of the name.
            write_bytes(data / *row.folder / "inner", "x");
        }
        std::expected<json, std::string> failed;
        {
            // An optional because only one row needs the limit and the type cannot be copied;
            // emplace builds it in place. It is gone at the end of the block, before the checks
            // and the next seal write anything.
            std::optional<FileSizeLimit> full;
            if (row.full_disk) full.emplace(64);
            failed = seal_hidden_suite_vault(data, request(5, true));
        }
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error(), row.message);
        test::expect_no_english_system_text(failed.error());
        EXPECT_EQ(read_bytes(main_file), stored);
        EXPECT_EQ(status()["receipt"], before["receipt"]);
        EXPECT_EQ(test::temporaries_under(data), Names{});
        if (row.folder != nullptr) fs::remove_all(data / *row.folder);
        // "replaced" is true only if the earlier suite was still there to be replaced, and the
        // seal goes through as soon as the folder or the limit is gone.
        EXPECT_EQ(seal(true)["replaced"], true);
        EXPECT_EQ(files(), (Names{kMain, kBackup, kLock}));
    }
}

// A folder at the suite's or its backup's name is refused, in French, and
// stays; what comes before it in the clear's order is gone. One at an
// earlier version's temporary name holds no suite: the clear goes through.
TEST_F(HiddenSuiteVault, AClearThatCannotRemoveANameSaysWhichAndWhy) {
    // The lists follow from the order of removal: main file, backup, then the older temporary
    // name. A folder at the main name stops the clear at once and everything stays; one at the
    // backup's name leaves the main file already deleted. The lock file stays in each case.
    const struct {
        const std::string* folder;
        Names left;
    } cases[] = {
        {&kMain, {kMain, kBackup, kLock, kOldTemp}},
        {&kBackup, {kBackup, kLock, kOldTemp}},
        {&kOldTemp, {kLock, kOldTemp}},
    };
    const std::string* cleared_anyway = &kOldTemp;
    for (const auto& row : cases) {
        SCOPED_TRACE(*row.folder);
        ASSERT_TRUE(clear_hidden_suite_vault(data).has_value());
        // The names not under test hold plain files, so what is left shows how far the clear went
        // before it stopped.
        for (const std::string* name : {&kMain, &kBackup, &kOldTemp}) {
            if (name == row.folder) {
                fs::create_directories(data / *name);
                write_bytes(data / *name / "inner", "x");
            } else {
                write_bytes(data / *name, "x");
            }
        }
        const std::string refused = test::refusal_of(clear_hidden_suite_vault(data));
        // refusal_of gives a text starting with "accepted" when the call succeeds. This row
        // expects success although the folder stays, because that name never holds a current
        // suite.
        if (row.folder == cleared_anyway)
            EXPECT_TRUE(refused.starts_with("accepted")) << refused;
        else
            EXPECT_EQ(refused, "Suppression Hidden Suite impossible: « " + *row.folder + " » est un dossier");
        test::expect_no_english_system_text(refused);
        EXPECT_EQ(files(), row.left);
        // Without this, a folder at the main or the backup's name would make the clear at the
        // start of the next row fail.
        fs::remove_all(data / *row.folder);
    }
}

// The data folder swapped for a link right after its check: the write is
// refused in French, nothing reaches the other folder, no temporary file
// stays, and the real folder keeps its suite.
TEST_F(HiddenSuiteVault, AFolderSwappedAfterItsCheckGetsNothing) {
    seal();
    // Read before the swap, since afterwards the data path no longer leads to the real folder.
    const std::string stored = read_bytes(main_file);
    const fs::path outside = temp.path() / "outside";
    fs::create_directories(outside);
    std::string refused;
    {
        test::SwapFolderAfterCheck swap(data, outside);
        refused = test::refusal_of(seal_hidden_suite_vault(data, request(5, true)));
        // Confirms that the swap took place during the seal; without it a refusal would prove
        // nothing about the race.
        EXPECT_TRUE(swap.swapped());
    }
    EXPECT_EQ(refused, "Validation Hidden Suite impossible: « app-data » a été déplacé ou remplacé pendant l'écriture");
    test::expect_no_english_system_text(refused);
    EXPECT_EQ(test::entries_under(outside), Names{});
    EXPECT_EQ(test::temporaries_under(temp.path()), Names{});
    // The real folder now stands under the name with ".swapped", and its main file must hold the
    // same bytes as before the attempt.
    EXPECT_EQ(read_bytes(temp.path() / "app-data.swapped" / kMain), stored);
}

// Seals killed at any moment of their write leave a vault that loads; what
// they left behind goes with a later seal once it has settled.
TEST_F(HiddenSuiteVault, KilledSealLeavesALoadableVault) {
    seal();
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const pid_t child = ::fork();
        // This has to stop the test before the kill below: a failed fork returns -1, and kill(-1,
        // SIGKILL) would reach every process this one may signal.
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child seals without end and never returns into the test framework, so the
            // parent's signal is its only way out. Each pass replaces the suite, which keeps the
            // files in motion for the kill to interrupt.
            for (;;) (void)seal_hidden_suite_vault(data, request(5, true));
        }
        // The delay grows from 3 ms in round 0 to 19.5 ms in round 11, so the kills fall at
        // different points of the seal.
        std::this_thread::sleep_for(std::chrono::microseconds(3000 + 1500 * round));
        ::kill(child, SIGKILL);
        int wait_status = 0;
        // Waits until the child is really gone, so that it cannot write during the check of the
        // status. WIFSIGNALED then confirms that the signal ended it and not a crash-free exit.
        ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(wait_status));
        EXPECT_EQ(status()["exists"], true);
    }
    // A recent temporary file may belong to a seal still at work, so only settled ones are
    // removed. Setting their times back by an hour spares the test the wait.
    const auto settled = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const std::string& name : test::temporaries_under(data)) fs::last_write_time(data / name, settled);
    EXPECT_EQ(seal(true)["replaced"], true);
    EXPECT_EQ(files(), (Names{kMain, kBackup, kLock}));
}

// Processes sealing the same empty vault at once: one makes the suite,
// every other one finds it and answers its receipt.
TEST_F(HiddenSuiteVault, ProcessesSealingAtOnceKeepOneSuite) {
    constexpr int kProcesses = 4;
    // Each process sends its result back as one line of text, because objects made in a child are
    // not visible to the parent. The request leaves replace absent: with true, each process would
    // make a suite of its own and the ids would differ.
    const std::vector<std::string> answers = test::answers_of_processes_at_once(kProcesses, [&](int) {
        const auto sealed = seal_hidden_suite_vault(data, request());
        return sealed ? std::string(sealed->at("created") == true ? "created " : "found ") +
                            sealed->at("receipt")["suite_id"].get<std::string>()
                      : "refused " + sealed.error();
    });
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(kProcesses));
    const std::string stored = status()["receipt"]["suite_id"].get<std::string>();
    int created = 0;
    int found = 0;
    for (const std::string& line : answers) {
        SCOPED_TRACE(line);
        if (line.starts_with("created ")) ++created;
        if (line.starts_with("found ")) ++found;
        // Each line must end in the id now on disk. A refusal, or a suite made and then
        // overwritten by another process, would end differently.
        EXPECT_TRUE(line.ends_with(" " + stored));
    }
    // One creator and three finders: the vault looks for an existing suite while it holds the
    // lock, not before taking it.
    EXPECT_EQ(created, 1);
    EXPECT_EQ(found, kProcesses - 1);
}

// A holder that throws leaves the lock unusable: that call and every later
// operation answer the lock's message; the request's own rules, checked
// before the lock, still answer theirs.
bool poisoned_lock_refuses_everything(const fs::path& data, const SealHiddenSuiteRequest& request,
                                      const SealHiddenSuiteRequest& two_seeds) {
    const std::string lock = "Verrou Hidden Suite indisponible.";
    // The folder's check throws, as a holder that fails inside the lock.
    core::set_folder_checked_hook([](const fs::path&) { throw std::runtime_error("disk gone"); });
    const bool thrown = test::refusal_of(seal_hidden_suite_vault(data, request)) == lock;
    // The hook is removed before the later calls, so their refusals come from the state of the
    // lock and not from another throw.
    core::set_folder_checked_hook(nullptr);
    // The last call asks for two seeds and gets the count's message, which is possible only
    // because requests are checked before the lock is taken.
    return thrown && test::refusal_of(hidden_suite_vault_status(data)) == lock &&
           test::refusal_of(seal_hidden_suite_vault(data, request)) == lock &&
           test::refusal_of(clear_hidden_suite_vault(data)) == lock &&
           test::refusal_of(load_hidden_suite_receipt(data)) == lock &&
           test::refusal_of(load_hidden_suite_material(data)) == lock &&
           test::refusal_of(seal_hidden_suite_vault(data, two_seeds)) == "Nombre de seeds prives invalide.";
}

// Poisoned for the rest of the process: a child of the test's.
TEST_F(HiddenSuiteVault, PoisonedLockRefusesEveryOperation) {
    // EXPECT_EXIT runs the statement in a child process. The lock's state lives in that process's
    // memory and ends with it, so the tests that follow can still use the vault.
    EXPECT_EXIT(std::exit(poisoned_lock_refuses_everything(data, request(), request(2)) ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
    // The parent's lock still works, and the child's refused seals left no suite on disk.
    EXPECT_EQ(status()["exists"], false);
}

// No answer, success or failure, names the data folder.
TEST_F(HiddenSuiteVault, NoAnswerNamesTheDataFolder) {
    std::vector<std::string> answers;
    // Keeps whatever text a caller would receive, the serialized document or the message. The
    // calls below are made for that text alone, so most of them are not checked for success or
    // failure here.
    const auto keep = [&](const std::expected<json, std::string>& answer) {
        answers.push_back(answer ? answer->dump() : answer.error());
    };
    keep(hidden_suite_vault_status(data));
    keep(seal_hidden_suite_vault(data, request()));
    keep(seal_hidden_suite_vault(data, request(5, true)));
    keep(hidden_suite_vault_status(data));
    fs::remove(backup_file);
    // A non-empty folder takes the backup's name: the seal fails at its backup, and the clear
    // fails there too, after it has removed the main file.
    fs::create_directories(backup_file / "inner");
    keep(seal_hidden_suite_vault(data, request(5, true)));
    keep(clear_hidden_suite_vault(data));
    fs::remove_all(backup_file);
    {
        // The clear just before removed the main file, so this seal meets the full disk in an
        // empty vault and not while replacing a suite.
        FileSizeLimit full(64);
        keep(seal_hidden_suite_vault(data, request(5, true)));
    }
    fs::create_directories(main_file / "inner");
    keep(clear_hidden_suite_vault(data));
    fs::remove_all(main_file);
    keep(clear_hidden_suite_vault(data));
    // Nothing was written at elsewhere.json, so the link leads nowhere; its target also lies in
    // the temporary folder, whose path no message may show.
    test::make_odd_file(test::OddFile::link, main_file, temp.path() / "elsewhere.json");
    keep(hidden_suite_vault_status(data));
    keep(seal_hidden_suite_vault(data, request(5, true)));
    fs::remove(main_file);
    // The text has a nonce's shape and then breaks the JSON, so a parser message that quoted its
    // input would reveal the 64 letters, which are searched for below.
    write_bytes(main_file, "{\"seal_nonce_hex\": \"" + std::string(64, 'a') + "\" x}");
    keep(hidden_suite_vault_status(data));
    keep(clear_hidden_suite_vault(data));
    // The data folder cannot be made: a file stands there.
    fs::remove_all(data);
    // A plain file in the place of the data folder makes each operation fail at the folder itself,
    // before any suite file is reached.
    write_bytes(data, "file");
    keep(hidden_suite_vault_status(data));
    keep(seal_hidden_suite_vault(data, request()));
    keep(clear_hidden_suite_vault(data));
    EXPECT_EQ(answers.back(),
              "Dossier Hidden Suite impossible a creer: le dossier de données n'est pas un dossier "
              "ordinaire (lien, fichier ou périphérique)");

    // The calls above give 16 answers, so a call dropped by mistake fails here instead of quietly
    // narrowing the test.
    ASSERT_GE(answers.size(), 16u);
    for (const std::string& answer : answers) {
        EXPECT_EQ(answer.find(temp.path().string()), std::string::npos) << answer;
        // The folder's bare name is searched for as well, since a message could leave out the full
        // path and still name the folder.
        EXPECT_EQ(answer.find("app-data"), std::string::npos) << answer;
        EXPECT_EQ(answer.find(std::string(64, 'a')), std::string::npos) << answer;
        test::expect_no_english_system_text(answer);
    }
}

}  // namespace
}  // namespace korvanta::agent_bench
