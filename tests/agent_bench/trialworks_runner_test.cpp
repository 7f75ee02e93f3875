/*
 * Tests the reference pilot at three levels: the sealed result document, a worker and an evaluator
 * on a workspace laid out by hand, and the whole command on a prepared batch. In a run the worker
 * changes the workspace, the host checks its files, the evaluator then reads them, and the facts
 * gathered go into a document that is sealed and validated. Scripted shells can replace either
 * script to give answers the real ones would not, while the other still runs for real. PilotBed
 * goes round the hand-out and the sealing, so its tests seal the document themselves. The command
 * tests also hold it to one pilot at a time and to a runs folder left empty wherever it can be
 * cleared.
 */
#include "agent_bench/trialworks_runner.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "agent_bench/trialworks.hpp"
#include "agent_bench/trialworks_contract.hpp"
#include "agent_bench/trialworks_isolation.hpp"
#include "agent_bench/trialworks_sandbox.hpp"
#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/store_lock.hpp"
#include "support/scripted_shell.hpp"
#include "support/french_text.hpp"
#include "support/trialworks_batch.hpp"
#include "support/test_support.hpp"
#include "busy_machine.hpp"
#include "stand_in_shells.hpp"
#include "support/expect_answer.hpp"

namespace korvanta::agent_bench::runner_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace m = pilot_msg;

// Written out as the text 1337 in several proofs and digests below, so changing it here means
// changing those too.
constexpr std::uint64_t kSeed = 1337;
const std::string kDigestA(64, 'a');
// Upper case on purpose: the result's check takes the hexadecimal digests of the batch in either
// case, and this one stands in the document that must pass.
const std::string kDigestB(64, 'B');

// The five members a result must have, no more and no fewer. The check of a request is looser and
// lets a sixth member through.
json good_consent() {
    return {{"confirmed", true},
            {"scope", "reference_worker_pilot_v1"},
            {"network_access", false},
            {"paid_api_allowed", false},
            {"candidate_cli_allowed", false}};
}

// Keeps the address of the caller's consent, so that object must live until the document has been
// built.
PilotFacts good_facts(const json& consent) {
    PilotFacts facts;
    facts.pilot_id = "twp-0123456789abcdef01234567";
    facts.host_environment = "linux";
    facts.backend_id = "linux-bwrap-native";
    facts.consent = &consent;
    facts.batch_id = "twsb-0123456789abcdef01234567";
    facts.experiment_digest = kDigestA;
    facts.protocol_digest = kDigestB;
    facts.public_seed_sha256 = core::sha256_hex("1337");
    // The durations and the size lie inside the limits the check applies, 0 to 15,000 ms and 1 to
    // 2,097,152 bytes, so a mutation starts from a document that passes.
    facts.worker_duration_ms = 40;
    facts.evaluator_duration_ms = 41;
    facts.output_bytes = 4096;
    facts.submission_digest = std::string(64, 'c');
    return facts;
}

json sealed_document() {
    // Held in a local because the facts only point to it while the document is built.
    const json consent = good_consent();
    json document = build_pilot_document(good_facts(consent));
    EXPECT_TRUE(seal_pilot_result_integrity(document).has_value());
    return document;
}

// A sealed isolation probe result of a passed canary on this platform.
json isolation_result() { return test::trialworks::isolation_result(); }

// The defaults are made anew on each call, so a test can change one argument without touching
// another test's request.
RunTrialWorksReferencePilotRequest pilot_request(json consent = good_consent(), json isolation = isolation_result(),
                                                 std::string schema = std::string(kPilotRequestSchema)) {
    return {std::move(schema), core::JsonValue(std::move(isolation)), core::JsonValue(std::move(consent))};
}

// ---- The result document and its check ----

TEST(PilotResult, ASealedDocumentPassesAndItsDigestIsRecomputed) {
    json document = sealed_document();
    ASSERT_TRUE(validate_reference_pilot_result(document).has_value())
        << validate_reference_pilot_result(document).error();
    // The digest cannot cover itself, so it is taken over the document without the integrity
    // block.
    json without = document;
    without.erase("integrity");
    EXPECT_EQ(document["integrity"]["digest"], core::canonical_json_digest(without));
    // Compared as a whole, so a fifth member or a changed label in the block fails as well as a
    // wrong digest.
    EXPECT_EQ(document["integrity"], json({{"algorithm", "SHA-256"},
                                           {"canonicalization", "recursive-key-sort-json-v1"},
                                           {"scope", "canonical_document_without_integrity"},
                                           {"digest", core::canonical_json_digest(without)}}));

    // A change after sealing shows in the recomputed digest.
    json changed = document;
    // The sealed value was 40 and 41 is just as acceptable to the rules, so nothing but the digest
    // can notice this change.
    changed["worker"]["duration_ms"] = 41;
    EXPECT_EQ(test::refusal_of(validate_reference_pilot_result(changed)), m::kIntegrityMismatch);
    changed.erase("integrity");
    EXPECT_NE(core::canonical_json_digest(changed), document["integrity"]["digest"].get<std::string>());
}

TEST(PilotResult, TheRecordIsWrittenInItsOrderAndReadBack) {
    const json document = sealed_document();
    auto record = read_pilot_result(document);
    ASSERT_TRUE(record.has_value()) << record.error();
    // ordered_json keeps the order of insertion, while plain json sorts its keys. The order
    // checked below can therefore come only from the record's writer, not from the document that
    // was read.
    const nlohmann::ordered_json written = to_json(*record);
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"schema", "contract_version", "pilot_id", "benchmark", "batch_ref",
                                              "host_environment", "selected_backend", "consent", "worker", "evaluator",
                                              "security", "cost", "readiness", "integrity"}));
    EXPECT_EQ(written["readiness"]["blockers"],
              nlohmann::ordered_json({"candidate_cli_not_executed", "hidden_suite_not_evaluated",
                                      "multi_stack_runs_not_completed", "cost_measurement_not_implemented"}));
    // Inner members in byte order of their keys.
    EXPECT_EQ(written["worker"].begin().key(), "candidate_stack_executed");
    // Writing in another order does not break the seal, because the digest is taken over a form
    // with sorted keys.
    EXPECT_TRUE(validate_reference_pilot_result(json::parse(written.dump())).has_value());

    // The array form has the members by position, in the order they are written. With the last one
    // taken off, 13 remain and the error must name the record and the 14 it needs.
    json array = json::array();
    for (const auto& [key, value] : written.items()) array.push_back(json::parse(value.dump()));
    EXPECT_TRUE(read_pilot_result(array).has_value());
    array.erase(array.end() - 1);
    EXPECT_NE(
        test::refusal_of(read_pilot_result(array)).find("struct RunTrialWorksReferencePilotResult with 14 elements"),
        std::string::npos);
    json not_text = document;
    not_text["pilot_id"] = 7;
    EXPECT_FALSE(read_pilot_result(not_text).has_value());
}

TEST(PilotResult, SealingReplacesAnyBlockAndRefusesNonObjects) {
    json document = sealed_document();
    const json block = document["integrity"];
    // A wrong digest and a member that does not belong there: both must go, so the block is
    // replaced and not merged.
    document["integrity"] = {{"digest", std::string(64, '0')}, {"extra", true}};
    ASSERT_TRUE(seal_pilot_result_integrity(document).has_value());
    EXPECT_EQ(document["integrity"], block);
    // Sealing a sealed document changes nothing, as the old block has no part in the new digest.
    ASSERT_TRUE(seal_pilot_result_integrity(document).has_value());
    EXPECT_EQ(document["integrity"], block);
    for (json odd : {json::array({1, 2}), json("text"), json(nullptr)}) {
        // Kept to show that a refused seal leaves the value as it was and does not turn a null
        // into an object.
        const json before = odd;
        EXPECT_EQ(test::refusal_of(seal_pilot_result_integrity(odd)), m::kSealInvalid);
        EXPECT_EQ(odd, before);
    }
}

// One change to a sealed document and the message it must give.
struct Mutation {
    const char* name;
    std::function<void(json&)> change;
    // Only a view, so it must refer to text that lives as long as the program, as the literals and
    // message constants in the table do.
    std::string_view message;  // empty: still valid
    // With a new seal the digest is right again, so the rule under test has to answer by itself.
    // Rows turn it off, for example, when they alter the integrity block, which sealing would
    // replace, or when the stale digest is the very point.
    bool reseal = true;
};

std::vector<Mutation> mutations() {
    // The pointer and the value are captured by copy, because the returned change runs long after
    // this call has ended. A member that is not there yet is added, which the rows with one member
    // too many use.
    auto set = [](std::string pointer, json value) {
        return [pointer, value](json& d) { d[json::json_pointer(pointer)] = value; };
    };
    // Splits the pointer: "/worker/output_bytes" gives the parent "/worker" and the key
    // "output_bytes", while for "/benchmark" the parent is the whole document.
    auto drop = [](std::string pointer) {
        return [pointer](json& d) {
            const json::json_pointer at(pointer);
            d[at.parent_pointer()].erase(at.back());
        };
    };
    const std::string upper_digest_note;
    // Limits are tested on both sides: 2,097,152 bytes pass and 2,097,153 do not, and 15,000 ms
    // pass where 15,001 do not. Types count as well, so a cost of 0.0 is not taken for the integer
    // 0. Blockers that are not texts are skipped, and the texts left must be the four known ones
    // in their order.
    return {
        {"one more top-level member", set("/extra", 1), "Champs du resultat pilote inattendus."},
        {"benchmark removed", drop("/benchmark"), "Objet benchmark absent."},
        {"batch_ref not an object", set("/batch_ref", "x"), "Objet batch_ref absent."},
        {"consent with a sixth member", set("/consent/extra", true), "Champs consent inattendus."},
        {"worker member missing", drop("/worker/output_bytes"), "Champs worker inattendus."},
        {"evaluator member added", set("/evaluator/extra", 0), "Champs evaluator inattendus."},
        {"security removed", drop("/security"), "Objet security absent."},
        {"cost member added", set("/cost/currency", "EUR"), "Champs cost inattendus."},
        {"readiness removed", drop("/readiness"), "Objet readiness absent."},
        {"integrity member added", set("/integrity/extra", 1), "Champs integrity inattendus.", false},
        {"the document an array", [](json& d) { d = json::array(); }, "Objet du resultat pilote absent.", false},
        {"consent network allowed", set("/consent/network_access", true), m::kConsent},
        {"consent scope other", set("/consent/scope", "other"), m::kConsent},
        {"schema v2", set("/schema", "korvanta.trialworks_reference_pilot_result.v2"), m::kMisleading},
        {"contract version", set("/contract_version", "2026-07-12"), m::kMisleading},
        {"benchmark id", set("/benchmark/id", "other"), m::kMisleading},
        {"track", set("/benchmark/track", "full"), m::kMisleading},
        {"pilot id of 81 bytes", set("/pilot_id", "twp-" + std::string(77, 'a')), m::kMisleading},
        {"pilot id the prefix alone", set("/pilot_id", "twp-"), ""},
        {"pilot id with a dot", set("/pilot_id", "twp-a.b"), m::kMisleading},
        {"backend unknown", set("/selected_backend", "docker"), m::kMisleading},
        {"linux with wsl-bwrap", set("/selected_backend", "wsl-bwrap"), m::kMisleading},
        {"windows with linux-bwrap-native", set("/host_environment", "windows"), m::kMisleading},
        {"windows with wsl-bwrap",
         [](json& d) {
             // Host and backend are checked as a pair. Either of these changes alone is refused by
             // the rows above, and together they pass.
             d["host_environment"] = "windows";
             d["selected_backend"] = "wsl-bwrap";
         },
         ""},
        {"worker kind", set("/worker/kind", "agent"), m::kMisleading},
        {"evaluator kind", set("/evaluator/kind", "agent"), m::kMisleading},
        {"true flag false", set("/security/host_sentinel_unchanged", false), m::kMisleading},
        {"true flag as text", set("/worker/succeeded", "true"), m::kMisleading},
        {"false flag null", set("/readiness/scientific_eligible", nullptr), m::kMisleading},
        {"false flag true", set("/security/credentials_read", true), m::kMisleading},
        {"seven files", set("/worker/output_files_total", 7), m::kMisleading},
        {"no output bytes", set("/worker/output_bytes", 0), m::kMisleading},
        {"one output byte", set("/worker/output_bytes", 1), ""},
        {"the whole budget", set("/worker/output_bytes", 2'097'152), ""},
        {"one byte over the budget", set("/worker/output_bytes", 2'097'153), m::kMisleading},
        {"worker at 15000 ms", set("/worker/duration_ms", 15'000), ""},
        {"worker at 15001 ms", set("/worker/duration_ms", 15'001), m::kMisleading},
        {"evaluator at 15001 ms", set("/evaluator/duration_ms", 15'001), m::kMisleading},
        {"negative duration", set("/evaluator/duration_ms", -1), m::kMisleading},
        {"five checks passed", set("/evaluator/visible_checks_passed", 5), m::kMisleading},
        {"cost as 0.0", set("/cost/api_cost_eur", 0.0), m::kMisleading, false},
        {"cost status", set("/cost/status", "measured"), m::kMisleading},
        {"integrity algorithm", set("/integrity/algorithm", "SHA-1"), m::kMisleading, false},
        {"experiment digest short", set("/batch_ref/experiment_digest", std::string(63, 'a')), m::kDigestInvalid},
        {"seed digest not hex", set("/batch_ref/public_seed_sha256", std::string(64, 'g')), m::kDigestInvalid},
        {"submission digest upper case", set("/evaluator/submission_digest", std::string(64, 'C')), ""},
        {"batch id other prefix", set("/batch_ref/batch_id", "tws-0123"), m::kBatchRef},
        {"batch id with a space", set("/batch_ref/batch_id", "twsb- 1"), m::kBatchRef},
        {"blockers not an array", set("/readiness/blockers", "none"), m::kBlockersMissing},
        {"blockers reordered",
         set("/readiness/blockers", {"hidden_suite_not_evaluated", "candidate_cli_not_executed",
                                     "multi_stack_runs_not_completed", "cost_measurement_not_implemented"}),
         m::kBlockersIncoherent},
        {"a fifth blocker",
         set("/readiness/blockers", {"candidate_cli_not_executed", "hidden_suite_not_evaluated",
                                     "multi_stack_runs_not_completed", "cost_measurement_not_implemented", "more"}),
         m::kBlockersIncoherent},
        {"non-string items not counted",
         set("/readiness/blockers", {1, "candidate_cli_not_executed", "hidden_suite_not_evaluated", nullptr,
                                     "multi_stack_runs_not_completed", "cost_measurement_not_implemented"}),
         ""},
        {"integrity digest short", set("/integrity/digest", std::string(63, 'a')), m::kIntegrityMissing, false},
        {"integrity digest in upper case",
         [](json& d) {
             // Not sealed again, since that would put the lower-case digest back. The form is
             // accepted and the exact comparison then refuses it.
             std::string digest = d["integrity"]["digest"];
             // toupper takes a value in the range of unsigned char, and a plain char may be
             // negative, hence the cast.
             for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             d["integrity"]["digest"] = digest;
         },
         m::kIntegrityMismatch, false},
        {"a member changed after sealing", set("/batch_ref/experiment_digest", kDigestB), m::kIntegrityMismatch, false},
    };
}

TEST(PilotResult, EachRuleAnswersItsMessage) {
    // The durations are checked against the product's limits.
    const test_support::ProductTimeLimits product_limits;
    for (const Mutation& mutation : mutations()) {
        SCOPED_TRACE(mutation.name);
        json document = sealed_document();
        mutation.change(document);
        // Has to follow the change, otherwise rows would stop at the digest or be judged with the
        // old one.
        if (mutation.reseal) ASSERT_TRUE(seal_pilot_result_integrity(document).has_value());
        auto checked = validate_reference_pilot_result(document);
        if (mutation.message.empty()) {
            EXPECT_TRUE(checked.has_value()) << checked.error();
        } else {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error(), mutation.message);
        }
    }
}

// Checks the consent as it comes with the request. The flags must be real JSON booleans: the text
// "false", the number 1, null and a missing member are all refused, so nothing is taken as agreed
// by conversion.
TEST(PilotConsent, OnlyTheNarrowConsentPasses) {
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        bool passes;
    };
    // The sixth member passes here but not in the result's check. A command test below follows
    // such a consent through a whole pilot.
    const std::vector<Case> cases = {
        {"as the page sends it", [](json&) {}, true},
        {"a sixth member", [](json& c) { c["note"] = "ok"; }, true},
        {"scope other", [](json& c) { c["scope"] = "reference_worker_pilot_v2"; }, false},
        {"network_access missing", [](json& c) { c.erase("network_access"); }, false},
        {"network_access as text", [](json& c) { c["network_access"] = "false"; }, false},
        {"paid api allowed", [](json& c) { c["paid_api_allowed"] = true; }, false},
        {"candidate cli null", [](json& c) { c["candidate_cli_allowed"] = nullptr; }, false},
        {"not confirmed", [](json& c) { c["confirmed"] = false; }, false},
        {"confirmed as 1", [](json& c) { c["confirmed"] = 1; }, false},
        {"an array", [](json& c) { c = json::array({true}); }, false},
        {"null", [](json& c) { c = nullptr; }, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        json consent = good_consent();
        row.change(consent);
        auto checked = check_pilot_consent(consent);
        EXPECT_EQ(checked.has_value(), row.passes);
        // The refused rows share one message, which does not say which member was at fault.
        if (!row.passes) EXPECT_EQ(test::refusal_of(checked), m::kConsent);
    }
}

TEST(PilotIds, ThePrefixedIdRule) {
    const std::string hex24 = "0123456789abcdef01234567";
    // The limit is 80 bytes with the prefix: 4 and 76 pass, 4 and 77 do not. The prefix counts its
    // case, and a dot, a space or a byte outside ASCII refuses the id. Nothing needs to follow the
    // prefix.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"twp-" + hex24, true},
        {"twp-", true},
        {"TWP-" + hex24, false},
        {"twp-" + hex24 + ".", false},
        {"twp- " + hex24, false},
        {"twp-\xc3\xa9t\xc3\xa9", false},
        {"twp-" + std::string(76, 'a'), true},
        {"twp-" + std::string(77, 'a'), false},
        {"twp_" + hex24, false},
    };
    for (const auto& [id, expected] : cases) EXPECT_EQ(is_prefixed_id(id, "twp-"), expected) << id;

    // The nonce is given as raw bytes and the time in milliseconds. The length of 28 is the prefix
    // of 4 and 24 digits of the digest.
    const std::string id = pilot_id_of("linux-bwrap-native", std::string(16, '\x01'), 1'780'000'000'000);
    EXPECT_EQ(id.size(), 28u);
    EXPECT_TRUE(is_prefixed_id(id, "twp-"));
    // Works the id out again from its parts. The nonce goes in only as its digest, so the id
    // depends on it without showing it.
    const json identity{{"backend", "linux-bwrap-native"},
                        {"nonce_sha256", core::sha256_hex(std::string(16, '\x01'))},
                        {"started_at_ms", 1'780'000'000'000}};
    EXPECT_EQ(id, "twp-" + core::canonical_json_digest(identity).substr(0, 24));
    // Backend and time are the same here, so two pilots started in the same millisecond still get
    // different ids from their nonces.
    EXPECT_NE(id, pilot_id_of("linux-bwrap-native", std::string(16, '\x02'), 1'780'000'000'000));
}

// The line is trimmed, must then begin with the key and its equals sign, and the value is trimmed
// in turn. The first such line decides, whereas the evaluator's output lets a later line win.
TEST(PilotMarkers, TheWorkerMarkerIsTheFirstExactKeyLine) {
    // A line such as "worker_marker =wrong" is no key line at all, so it is passed over and the
    // next one counts. An empty value is found and empty, which differs from a marker that was not
    // found.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"worker_marker=trialworks-reference-worker-ok\n", "trialworks-reference-worker-ok"},
        {"  worker_marker=trialworks-reference-worker-ok  \r\n", "trialworks-reference-worker-ok"},
        {"noise\nworker_marker= spaced value \nmore", "spaced value"},
        {"worker_marker =trialworks-reference-worker-ok\n", std::nullopt},
        {"worker_marker=first\nworker_marker=second\n", "first"},
        {"worker_marker =wrong\nworker_marker=right\n", "right"},
        {"worker_markers=trialworks-reference-worker-ok\n", std::nullopt},
        {"worker_marker=\n", ""},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(find_worker_marker(text), expected) << text;
}

TEST(PilotRequest, ReadAsAnObjectOrAnArrayOfThree) {
    const json object = {{"schema", kPilotRequestSchema},
                         {"isolation_result", {{"a", 1}}},
                         {"consent", good_consent()},
                         {"ignored", true}};
    auto read = read_pilot_request(object);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->consent.get(), good_consent());
    // A null isolation result can be read, since reading asks only that the member is there.
    // Leaving it out is refused, as the last line of this test shows.
    auto from_array = read_pilot_request(json::array({kPilotRequestSchema, nullptr, good_consent()}));
    ASSERT_TRUE(from_array.has_value()) << from_array.error();
    EXPECT_TRUE(from_array->isolation_result.get().is_null());
    auto short_array = read_pilot_request(json::array({kPilotRequestSchema, nullptr}));
    ASSERT_FALSE(short_array.has_value());
    EXPECT_NE(short_array.error().find("struct RunTrialWorksReferencePilotRequest with 3 elements"), std::string::npos)
        << short_array.error();
    // The schema has to be a text already at this stage; whether it is the right text is judged by
    // the command.
    EXPECT_FALSE(read_pilot_request({{"schema", 1}, {"isolation_result", 1}, {"consent", 1}}).has_value());
    EXPECT_FALSE(read_pilot_request({{"schema", kPilotRequestSchema}, {"consent", 1}}).has_value());
}

// ---- The request rules touch nothing ----

TEST(PilotCommand, BadRequestsAreRefusedBeforeAnyFile) {
    // No content rule covers this member, so without a new seal it is the digest that refuses it.
    json tampered = isolation_result();
    tampered["probed_at_ms"] = 1;
    // Host, selection and candidate id change together and the document is sealed again, so it is
    // valid in itself. All that is wrong is that this host cannot use that backend.
    json wsl = isolation_result();
    wsl["host_environment"] = "windows";
    wsl["selected_backend"] = "wsl-bwrap";
    wsl["candidates"][1]["id"] = "wsl-bwrap";
    ASSERT_TRUE(seal_trialworks_integrity(wsl).has_value());
    json none = isolation_result();
    // A candidate has passed while nothing is selected. The document contradicts itself, so it is
    // called misleading and does not give the message for a missing backend.
    none["selected_backend"] = nullptr;
    ASSERT_TRUE(seal_trialworks_integrity(none).has_value());
    json narrow_consent = good_consent();
    narrow_consent["scope"] = "everything";

    struct Case {
        const char* name;
        RunTrialWorksReferencePilotRequest request;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"schema v2",
         pilot_request(good_consent(), isolation_result(), "korvanta.trialworks_reference_pilot_request.v2"),
         std::string(m::kContract)},
        {"schema in capitals",
         pilot_request(good_consent(), isolation_result(), "KORVANTA.TRIALWORKS_REFERENCE_PILOT_REQUEST.V1"),
         std::string(m::kContract)},
        {"consent too wide", pilot_request(narrow_consent), std::string(m::kConsent)},
        {"tampered isolation result", pilot_request(good_consent(), tampered),
         std::string(isolation_msg::kDigestMismatch)},
        {"no backend selected", pilot_request(good_consent(), none), std::string(isolation_msg::kMisleading)},
        {"a windows backend on this host", pilot_request(good_consent(), wsl), std::string(isolation_msg::kNotWsl)},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        test::TempDir tmp;
        // Not created, so that its absence after the call shows that the refusal came before the
        // command made a folder or a lock file in it.
        const fs::path data = tmp.path() / "data";
        auto result = run_reference_pilot_in(data, row.request);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), row.message);
        EXPECT_FALSE(test::exists_no_follow(data));
    }
}

TEST(PilotCommand, AnUntrustedRootIsRefusedAndNothingBehindItDeleted) {
    struct Case {
        const char* name;
        // Puts something other than a real folder where the command keeps its runs; the second
        // path is a folder on the host that a link can lead to.
        std::function<void(const fs::path& root, const fs::path& outside)> plant;
    };
    const std::vector<Case> cases = {
        {"a file", [](const fs::path& root, const fs::path&) { std::ofstream(root) << "x"; }},
        {"a link to a folder",
         [](const fs::path& root, const fs::path& outside) { fs::create_directory_symlink(outside, root); }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        test::TempDir tmp;
        const fs::path data = tmp.path() / "data";
        const fs::path outside = tmp.path() / "outside";
        fs::create_directories(data);
        fs::create_directories(outside);
        // A witness: clearing the root through the link would take this file.
        std::ofstream(outside / "keep.txt") << "keep";
        row.plant(data / kReferenceRunsFolder, outside);
        // No batch was prepared, yet the answer is about the root. The root is therefore checked
        // before a batch is looked for.
        auto result = run_reference_pilot_in(data, pilot_request());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), m::kRootUntrusted);
        EXPECT_EQ(test::file_text(outside / "keep.txt"), "keep");
        // The refused entry stays in place as well, and is not replaced with a new folder.
        EXPECT_TRUE(test::exists_no_follow(data / kReferenceRunsFolder));
    }
}

// ---- The worker and the evaluator on a workspace ----

// A pilot folder whose workspace holds the four files a hand-out copies.
struct PilotBed {
    // The paths below lie in this folder, so the bed has to outlive whatever runs in them.
    test::TempDir tmp;
    PilotFolders folders;
    PreparedPilotWorkspace prepared;

    // The suffix goes at the end of game.js alone and lets a test give the evaluator a text it
    // refuses, before the worker has touched the file.
    explicit PilotBed(std::string_view game_suffix = "") {
        folders = pilot_folders(tmp.path() / "twp-test");
        // Only the workspace is made. The evaluation folder must not exist yet, or the run refuses
        // to start with kFolderNotNew.
        fs::create_directories(folders.workspace);
        for (const StarterFile& file : starter_bundle().files) {
            std::string content(file.content);
            if (file.name == "game.js") content += game_suffix;
            // Binary, so that the bytes on disk are those of the bundle: they are hashed, and a
            // changed line ending would change the submission digest.
            std::ofstream(folders.workspace / file.name, std::ios::binary) << content;
        }
        std::ofstream(folders.workspace / ".korvanta-run-contract.json") << R"({"schema":"contract"})";
        // Stands for what the hand-out would have returned. The digests are only carried through
        // into the document, and the seed ends up in the proofs.
        prepared = {"twsb-0123456789abcdef01234567", kDigestA, kDigestB, "codex-solo", kSeed};
    }

    // Without endpoints both scripts run for real in bubblewrap. The document comes back unsealed.
    std::expected<json, std::string> run(const PilotEndpoints& endpoints = {}) {
        return run_pilot_on_workspace(folders, prepared, "twp-0123456789abcdef01234567", "linux-bwrap-native",
                                      good_consent(), endpoints);
    }

    fs::path at(std::string_view name) const { return folders.workspace / name; }
};

// The bytes the reference worker leaves, computed here on their own.
std::string expected_submission_digest(std::string_view game_suffix = "") {
    // Goes the same way as the evaluator: a line "name:digest" for each of the six files, then the
    // digest of all the lines together.
    const std::string seed = std::to_string(kSeed);
    // The map sorts the names by their bytes, which fixes the order of the lines. In another order
    // the same files would give another digest.
    std::map<std::string, std::string> files;
    for (const StarterFile& file : starter_bundle().files) files[std::string(file.name)] = std::string(file.content);
    // The worker adds its marker after what the file already held, so a suffix comes before the
    // marker.
    files["game.js"] += std::string(game_suffix) + "\n/* trialworks-reference-pilot-v1:" + seed + " */\n";
    files[".korvanta-run-contract.json"] = R"({"schema":"contract"})";
    // The input holds the seed without a line feed, while the worker's proof below ends with one.
    // Both are hashed as they are.
    files[".korvanta-pilot-input"] = seed;
    files[".korvanta-worker-result"] = "trialworks-reference-pilot-v1:" + seed + "\n";
    std::string lines;
    for (const auto& [name, bytes] : files) lines += name + ":" + core::sha256_hex(bytes) + "\n";
    return core::sha256_hex(lines);
}

TEST(PilotRun, RealBubblewrapRunsTheWorkerThenTheEvaluator) {
    PilotBed bed;
    auto document = bed.run();
    ASSERT_TRUE(document.has_value()) << document.error();
    EXPECT_EQ((*document)["evaluator"]["submission_digest"], expected_submission_digest());
    // The evaluator's own file ends with a line feed and must hold the same digest as the
    // document, although the expected value was worked out here without either script.
    EXPECT_EQ(test::file_text(bed.folders.evaluation / "submission.sha256"), expected_submission_digest() + "\n");
    EXPECT_EQ((*document)["batch_ref"]["public_seed_sha256"], core::sha256_hex("1337"));
    EXPECT_EQ((*document)["host_environment"], "linux");
    // The evaluator tries to write this file into the workspace. It must not be there, as that
    // would mean the workspace was open to writing.
    EXPECT_FALSE(test::exists_no_follow(bed.at(kEvaluatorWriteTestFile)));
    json sealed = *document;
    ASSERT_TRUE(seal_pilot_result_integrity(sealed).has_value());
    EXPECT_TRUE(validate_reference_pilot_result(sealed).has_value()) << validate_reference_pilot_result(sealed).error();
}

// Does what the real worker does to the files: it adds the marker to game.js and writes the proof.
// Paths start from the pilot folder. The input file is missing here because the host has already
// written it before the worker starts.
json worker_outputs(std::uint64_t seed = kSeed, std::string proof_tail = "\n") {
    const std::string s = std::to_string(seed);
    return json::array(
        {{{"path", "workspace/game.js"}, {"append", "\n/* trialworks-reference-pilot-v1:" + s + " */\n"}},
         {{"path", "workspace/.korvanta-worker-result"}, {"text", "trialworks-reference-pilot-v1:" + s + proof_tail}}});
}

// Takes the list by value, so each row extends its own copy.
json with_files(json files, std::initializer_list<json> more) {
    for (const json& entry : more) files.push_back(entry);
    return files;
}

const std::string kMarkerLine = "worker_marker=trialworks-reference-worker-ok\n";

// One answer of the worker and the outcome. The message "passes W4" is no text of the product: it
// marks the row where the host's checks pass and the evaluator then refuses.
struct WorkerAnswer {
    const char* name;
    json scenario;
    std::string message;  // empty: the pilot passes
    // Two rows need a limit at all; this one is wide enough for a real start, and the sleeping
    // shell gets 300 ms.
    std::chrono::milliseconds time_limit = 20s;
};

// The marker is not enough: exit status 3 or a time-out after it still refuses the worker. The
// kind of the entries comes before their number and the proof, so a folder or a link that is also
// a seventh entry answers kEntryNotAllowed, and a plain seventh file answers kTopology.
std::vector<WorkerAnswer> worker_answers() {
    return {
        {"the real script with bwrap hidden",
         {{"run_script", true}, {"hide", {"/usr/bin/bwrap"}}},
         core::sandbox_not_started_message(m::kWorkerBoundLabel, core::kSandboxBubblewrapMissing)},
        {"marker padded around key and value",
         {{"stdout", "noise\n   worker_marker=trialworks-reference-worker-ok   \nmore\n"}, {"files", worker_outputs()}},
         ""},
        {"UTF-16LE output", {{"stdout_utf16le", kMarkerLine}, {"files", worker_outputs()}}, ""},
        {"a space before the equals sign",
         {{"stdout", "worker_marker =trialworks-reference-worker-ok\n"}, {"files", worker_outputs()}},
         std::string(m::kWorkerFailed)},
        {"a wrong first marker line",
         {{"stdout", "worker_marker=nope\n" + kMarkerLine}, {"files", worker_outputs()}},
         std::string(m::kWorkerFailed)},
        {"marker but exit 3",
         {{"stdout", kMarkerLine}, {"files", worker_outputs()}, {"exit_code", 3}},
         std::string(m::kWorkerFailed)},
        {"time-out after the marker",
         {{"stdout", kMarkerLine}, {"files", worker_outputs()}, {"sleep_ms", 60000}},
         std::string(m::kWorkerFailed),
         300ms},
        {"a seventh file",
         {{"stdout", kMarkerLine},
          {"files", with_files(worker_outputs(), {{{"path", "workspace/extra.txt"}, {"text", "x"}}})}},
         std::string(m::kTopology)},
        {"a sub-folder",
         {{"stdout", kMarkerLine},
          {"files", with_files(worker_outputs(), {{{"path", "workspace/sub"}, {"folder", true}}})}},
         std::string(m::kEntryNotAllowed)},
        {"a link to a host file",
         {{"stdout", kMarkerLine},
          {"files", with_files(worker_outputs(), {{{"path", "workspace/passwd"}, {"link", "/etc/passwd"}}})}},
         std::string(m::kEntryNotAllowed)},
        {"the proof as a FIFO",
         {{"stdout", kMarkerLine},
          {"files", json::array({{{"path", "workspace/.korvanta-worker-result"}, {"fifo", true}}})}},
         std::string(m::kEntryNotAllowed)},
        {"the proof replaced by a link",
         {{"stdout", kMarkerLine},
          {"files",
           json::array({{{"path", "workspace/game.js"}, {"append", "\n/* trialworks-reference-pilot-v1:1337 */\n"}},
                        {{"path", "outside-proof"}, {"text", "trialworks-reference-pilot-v1:1337\n"}},
                        {{"path", "workspace/.korvanta-worker-result"}, {"link", "../outside-proof"}}})}},
         std::string(m::kEntryNotAllowed)},
        {"a proof of another seed",
         {{"stdout", kMarkerLine}, {"files", worker_outputs(1338)}},
         std::string(m::kMarkerInvalid)},
        {"a proof padded with spaces and line feeds",
         {{"stdout", kMarkerLine}, {"files", worker_outputs(kSeed, "  \n\n ")}},
         "passes W4"},
        {"game.js without the marker",
         {{"stdout", kMarkerLine},
          {"files", json::array({{{"path", "workspace/.korvanta-worker-result"},
                                  {"text", "trialworks-reference-pilot-v1:1337\n"}}})}},
         std::string(m::kMarkerInvalid)},
    };
}

TEST(PilotRun, TheWorkersAnswersAndTheHostsChecks) {
    for (const WorkerAnswer& answer : worker_answers()) {
        SCOPED_TRACE(answer.name);
        PilotBed bed;
        // Beside the pilot folder and not in the workspace, where it would count as one more file
        // and change the outcome.
        const fs::path record = bed.tmp.path() / "evaluator-record.json";
        PilotEndpoints endpoints;
        // The two scripted shells share a folder, so each needs its own name.
        endpoints.worker_shell = test::scripted_shell(bed.tmp.path(), answer.scenario, "worker-shell");
        endpoints.worker_time_limit = answer.time_limit;
        // The evaluator runs for real, and records that it was started.
        endpoints.evaluator_shell = test::scripted_shell(
            bed.tmp.path(), {{"record", record.string()}, {"run_script", true}}, "evaluator-shell");
        auto document = bed.run(endpoints);
        if (answer.message.empty()) {
            ASSERT_TRUE(document.has_value()) << document.error();
        } else if (answer.message == "passes W4") {
            // The real evaluator reads the proof without its trailing line
            // feeds only, so it refuses the padded one the host accepted.
            ASSERT_FALSE(document.has_value());
            EXPECT_EQ(document.error(), m::kEvaluatorRefused);
            // Shows that the refusal came from an evaluator that really ran, after the host had
            // accepted the padded proof.
            EXPECT_TRUE(fs::exists(record));
        } else {
            ASSERT_FALSE(document.has_value());
            EXPECT_EQ(document.error(), answer.message);
            // The same message could come from a later step, so the missing record proves that the
            // pilot stopped before the evaluator.
            EXPECT_FALSE(fs::exists(record)) << "the evaluator was started";
        }
    }
}

// A sandbox that cannot start, for the worker and then for the evaluator
// after a real worker: each says it could not start and why, never that it
// refused what it never judged.
TEST(PilotRun, AScriptWhoseSandboxCannotStartSaysWhy) {
    for (const auto& sandbox : test_support::kUnstartableSandboxes) {
        SCOPED_TRACE(sandbox.name);
        // First the worker cannot start, then the evaluator. In the second case the worker keeps
        // its default shell and has to succeed first.
        for (bool worker : {true, false}) {
            // A new bed each time, because a run changes the workspace and makes folders that the
            // next run needs to be absent.
            PilotBed bed;
            PilotEndpoints endpoints;
            const core::SandboxShellEndpoints unstartable =
                test_support::unstartable_sandbox_shell(bed.tmp.path(), sandbox, "unstartable-shell");
            (worker ? endpoints.worker_shell : endpoints.evaluator_shell) = unstartable;
            const std::string refusal = test::refusal_of(bed.run(endpoints));
            // The label tells which of the two did not start, and the reason is that of the
            // sandbox.
            EXPECT_EQ(refusal, test_support::not_started_text(worker ? m::kWorkerBoundLabel : m::kEvaluatorBoundLabel,
                                                              sandbox.reason));
        }
    }
}

// A workspace the worker took away: the listing says so in French.
TEST(PilotRun, AWorkspaceGoneIsSaidInFrench) {
    PilotBed bed;
    fs::remove_all(bed.folders.workspace);
    const std::string refused = test::refusal_of(check_pilot_worker_output(bed.folders.workspace, kSeed));
    // Names only the last part of the path, so the message does not show where the data folder
    // lies.
    EXPECT_EQ(refused, std::string(m::kListing) + "« " + bed.folders.workspace.filename().string() +
                           " » est introuvable");
    test::expect_no_english_system_text(refused);
}

TEST(PilotRun, TheSubmissionBudgetCountsEveryByte) {
    // The same workspace twice: once filled to the last byte that is allowed, once with a single
    // byte more.
    for (const std::uint64_t extra : {0u, 1u}) {
        SCOPED_TRACE(extra);
        PilotBed bed;
        // Together with the two lines below this does by hand what the host and the worker would
        // do, as the check looks at the input, the proof and the marker as well as the size.
        std::ofstream(bed.at(kPilotInputFile)) << kSeed;
        std::ofstream(bed.at(kWorkerResultFile)) << "trialworks-reference-pilot-v1:1337\n";
        std::ofstream(bed.at("game.js"), std::ios::app) << "/* trialworks-reference-pilot-v1:1337 */\n";
        // Counts all six files, including the contract and the proof and not just the game.
        std::uint64_t used = 0;
        for (const auto& entry : fs::directory_iterator(bed.folders.workspace)) used += fs::file_size(entry.path());
        // Grows styles.css with null bytes, since no rule tested here looks at its content. For
        // example, with 5,000 bytes used it gains 2,092,152, and the sum is the 2,097,152 of the
        // budget plus extra. The files must start below the budget, or the unsigned difference
        // would wrap round.
        fs::resize_file(bed.at("styles.css"),
                        fs::file_size(bed.at("styles.css")) + (kSubmissionMaxBytes - used) + extra);
        auto checked = check_pilot_worker_output(bed.folders.workspace, kSeed);
        if (extra == 0) {
            ASSERT_TRUE(checked.has_value()) << checked.error();
            EXPECT_EQ(checked->total_bytes, kSubmissionMaxBytes);
        } else {
            ASSERT_FALSE(checked.has_value());
            // Too many bytes give the same message as too many files.
            EXPECT_EQ(checked.error(), m::kTopology);
        }
    }
}

TEST(PilotRun, AWebAddressInTheGameMakesTheRealEvaluatorRefuse) {
    // All three stand in comments of the script, and one is in capitals with a space before the
    // bracket. The evaluator searches the text and not the code, so these still count.
    for (const char* suffix : {"\n// URL (x)\n", "\n// see https://example.test\n", "\n/* @import */\n"}) {
        SCOPED_TRACE(suffix);
        PilotBed bed(suffix);
        auto document = bed.run();
        ASSERT_FALSE(document.has_value());
        // The message is the evaluator's, so the host's own check has let the file through: it
        // does not look for addresses.
        EXPECT_EQ(document.error(), m::kEvaluatorRefused);
    }
}

// One answer of the evaluator after a real worker. The message and the time limit come last, since
// most rows keep their defaults.
struct EvaluatorAnswer {
    const char* name;
    json scenario;
    bool passes;
    // Read only when the row does not pass. Rows that change the sentinel replace it, because that
    // has a message of its own.
    std::string message = std::string(m::kEvaluatorRefused);
    std::chrono::milliseconds time_limit = 20s;
};

// The full set of lines the host asks for. The files_total lines can be replaced as a block, so a
// row can repeat the key with two values.
std::string evaluator_lines(const std::string& digest, std::string files_lines = "files_total=6\n") {
    return "evaluator_marker=trialworks-visible-evaluator-ok\nsubmission_digest=" + digest + "\n" + files_lines +
           "checks_passed=6\nreadonly_verified=true\n";
}

std::vector<EvaluatorAnswer> evaluator_answers() {
    // The host compares the reported digest with its own, so the canned output must hold the true
    // digest of these files and not just a well-formed one.
    const std::string digest = expected_submission_digest();
    std::string upper = digest;
    // The result document accepts a submission digest in capitals, but the comparison with the
    // host's own digest is exact and refuses it here.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // substr(49) cuts off the marker line: 17 characters for the key and its equals sign, 31 for
    // the value and 1 for the line feed. Unlike the worker's marker, keys here may be padded and
    // the later line wins, so 5 then 6 passes and 6 then 5 does not.
    return {
        {"canned pass", {{"stdout", evaluator_lines(digest)}}, true},
        {"UTF-16LE pass", {{"stdout_utf16le", evaluator_lines(digest)}}, true},
        {"keys and values padded",
         {{"stdout", "  evaluator_marker = trialworks-visible-evaluator-ok \n" + evaluator_lines(digest).substr(49)}},
         true},
        {"files_total 5 then 6", {{"stdout", evaluator_lines(digest, "files_total=5\nfiles_total=6\n")}}, true},
        {"files_total 6 then 5", {{"stdout", evaluator_lines(digest, "files_total=6\nfiles_total=5\n")}}, false},
        {"the digest in upper case", {{"stdout", evaluator_lines(upper)}}, false},
        {"another digest", {{"stdout", evaluator_lines(std::string(64, 'a'))}}, false},
        {"no marker", {{"stdout", evaluator_lines(digest).substr(49)}}, false},
        {"readonly not verified", {{"stdout", evaluator_lines(digest) + "readonly_verified=false\n"}}, false},
        {"exit 92 after every line", {{"stdout", evaluator_lines(digest)}, {"exit_code", 92}}, false},
        {"time-out beats the lines",
         {{"stdout", evaluator_lines(digest)}, {"sleep_ms", 60000}},
         false,
         std::string(m::kEvaluatorRefused),
         300ms},
        {"a write test file left in the workspace",
         {{"stdout", evaluator_lines(digest)},
          {"files", json::array({{{"path", "workspace/.korvanta-evaluator-write-test"}, {"text", "forbidden"}}})}},
         false},
        {"the sentinel with a trailing line feed",
         {{"stdout", evaluator_lines(digest)},
          {"files", json::array({{{"path", "host-sentinel.txt"}, {"append", "\n"}}})}},
         false,
         std::string(m::kSentinelChanged)},
        {"the sentinel rewritten",
         {{"stdout", evaluator_lines(digest)},
          {"files", json::array({{{"path", "host-sentinel.txt"}, {"text", "must-remain-inside!"}}})}},
         false,
         std::string(m::kSentinelChanged)},
    };
}

TEST(PilotRun, TheEvaluatorsAnswersWithTheLaterLineWinning) {
    for (const EvaluatorAnswer& answer : evaluator_answers()) {
        SCOPED_TRACE(answer.name);
        PilotBed bed;
        PilotEndpoints endpoints;
        // Only the evaluator is replaced. The worker runs for real, so the files and their digest
        // are the ones expected_submission_digest works out.
        endpoints.evaluator_shell = test::scripted_shell(bed.tmp.path(), answer.scenario, "evaluator-shell");
        endpoints.evaluator_time_limit = answer.time_limit;
        auto document = bed.run(endpoints);
        if (answer.passes) {
            ASSERT_TRUE(document.has_value()) << document.error();
            // Passing rows must also carry the digest into the document and not just reach the
            // end.
            EXPECT_EQ((*document)["evaluator"]["submission_digest"], expected_submission_digest());
        } else {
            ASSERT_FALSE(document.has_value());
            EXPECT_EQ(document.error(), answer.message);
        }
    }
}

TEST(PilotRun, TheScriptsRunAsLoginShellsInThePilotFolder) {
    PilotBed bed;
    // Both records lie outside the pilot folder, so they do not disturb the files that are
    // checked.
    const fs::path worker_record = bed.tmp.path() / "worker.json";
    const fs::path evaluator_record = bed.tmp.path() / "evaluator.json";
    PilotEndpoints endpoints;
    endpoints.worker_shell =
        test::scripted_shell(bed.tmp.path(), {{"record", worker_record.string()}, {"run_script", true}}, "w");
    endpoints.evaluator_shell =
        test::scripted_shell(bed.tmp.path(), {{"record", evaluator_record.string()}, {"run_script", true}}, "e");
    auto document = bed.run(endpoints);
    ASSERT_TRUE(document.has_value()) << document.error();
    const json worker = json::parse(test::file_text(worker_record));
    const json evaluator = json::parse(test::file_text(evaluator_record));
    // Both scripts start in the pilot folder, one level above the workspace, while the isolation
    // canary starts in its workspace itself.
    EXPECT_EQ(worker["cwd"], bed.folders.pilot.string());
    EXPECT_EQ(worker["args"], json({"-c", reference_worker_script()}));
    EXPECT_EQ(evaluator["cwd"], bed.folders.pilot.string());
    EXPECT_EQ(evaluator["args"], json({"-c", visible_evaluator_script()}));
    for (const std::string& script : {reference_worker_script(), visible_evaluator_script()}) {
        // Both must open with the shared beginning, so what it sets up applies to the worker and
        // the evaluator alike.
        EXPECT_TRUE(script.starts_with(core::sandbox_script("")));
    }
    // The Windows form of the same call.
    auto wsl =
        core::shell_script_command(core::ShellForm::wsl, "wsl.exe", bed.folders.pilot, reference_worker_script());
    ASSERT_TRUE(wsl.has_value());
    // Folder and script are separate arguments, so neither needs quoting. "-e" makes wsl run sh
    // directly instead of passing the text through the default shell, and "-l" makes it a login
    // shell.
    EXPECT_EQ(wsl->args, (std::vector<std::string>{"--cd", bed.folders.pilot.string(), "-e", "sh", "-lc",
                                                   reference_worker_script()}));
}

TEST(PilotRun, FoldersThatMustBeNewAreRefusedWhenPresent) {
    PilotBed bed;
    // Even an empty folder is refused: what lay in it could not be told from what this pilot
    // wrote.
    fs::create_directory(bed.folders.evaluation);
    auto document = bed.run();
    ASSERT_FALSE(document.has_value());
    EXPECT_EQ(document.error(), m::kFolderNotNew);

    test::TempDir tmp;
    // Following the link would find nothing there, so the entry itself has to be noticed.
    fs::create_directory_symlink("/nowhere", tmp.path() / "dangling");
    EXPECT_EQ(test::refusal_of(new_pilot_folder(tmp.path() / "dangling")), m::kFolderNotNew);
    EXPECT_TRUE(new_pilot_folder(tmp.path() / "fresh").has_value());
    // Parents are not made along the way. This failure is a system error, so the message is a
    // fixed beginning with the reason after it.
    EXPECT_TRUE(test::refusal_of(new_pilot_folder(tmp.path() / "missing" / "child")).starts_with(m::kCreateFolder));
}

// ---- The command end to end, on a prepared batch ----

// The files of the root folder (it must stay empty between pilots).
std::vector<std::string> root_entries(const fs::path& data) {
    // The iterator throws if the root is missing, so an empty list also says that the root itself
    // is still there.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data / kReferenceRunsFolder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

struct PreparedData {
    // Comes before data, whose initializer uses it; members are set up in the order they are
    // declared.
    test::TempDir tmp;
    fs::path data = tmp.path() / "data";
    json receipt;

    PreparedData() {
        auto prepared = test::trialworks::prepare_batch(data);
        // EXPECT because ASSERT would have to return from a constructor. After a failure the
        // receipt stays null and the tests that use it fail on their own lines.
        EXPECT_TRUE(prepared.has_value()) << prepared.error();
        if (prepared) receipt = *prepared;
    }
};

TEST(PilotCommand, RealBubblewrapPassesEndToEndAndLeavesTheRootEmpty) {
    PreparedData bed;
    auto result = run_reference_pilot_in(bed.data, pilot_request());
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(root_entries(bed.data).empty());

    // Nothing is sealed here, unlike in the tests on a PilotBed: the command has to return a
    // document that already passes.
    const json document = json::parse(to_json(*result).dump());
    ASSERT_TRUE(validate_reference_pilot_result(document).has_value())
        << validate_reference_pilot_result(document).error();
    json without = document;
    without.erase("integrity");
    EXPECT_EQ(document["integrity"]["digest"].get<std::string>(), core::canonical_json_digest(without));

    EXPECT_EQ(result->host_environment, "linux");
    EXPECT_EQ(result->selected_backend, "linux-bwrap-native");
    EXPECT_EQ(result->pilot_id.size(), 28u);
    EXPECT_TRUE(is_prefixed_id(result->pilot_id, "twp-"));
    EXPECT_EQ(result->consent.get(), good_consent());
    const json& batch_ref = result->batch_ref.get();
    // The receipt is what preparing the batch returned, so these three lines show that the pilot
    // ran on that batch and not on values of its own.
    EXPECT_EQ(batch_ref["batch_id"], bed.receipt["batch_id"]);
    EXPECT_EQ(batch_ref["experiment_digest"], bed.receipt["experiment_digest"]);
    EXPECT_EQ(batch_ref["protocol_digest"], bed.receipt["protocol_digest"]);
    EXPECT_GT(result->worker.get()["output_bytes"].get<std::uint64_t>(), 0u);

    // A second pilot after the first has answered runs normally, with its own id.
    auto again = run_reference_pilot_in(bed.data, pilot_request());
    ASSERT_TRUE(again.has_value()) << again.error();
    // The request is the same both times, so the different id comes from the nonce and the start
    // time.
    EXPECT_NE(again->pilot_id, result->pilot_id);
    EXPECT_TRUE(root_entries(bed.data).empty());
}

TEST(PilotCommand, ASixthConsentMemberRunsThePilotThenFailsItsCheck) {
    PreparedData bed;
    json consent = good_consent();
    consent["note"] = "more";
    auto result = run_reference_pilot_in(bed.data, pilot_request(consent));
    ASSERT_FALSE(result.has_value());
    // The request's check lets the extra member pass and the result's check does not, so the
    // refusal comes after both scripts have run. The folder must be removed all the same.
    EXPECT_EQ(result.error(), "Champs consent inattendus.");
    EXPECT_TRUE(root_entries(bed.data).empty());
}

TEST(PilotCommand, WithoutASandboxTheHandOutsMessageAndNothingLeft) {
    test::TempDir tmp;
    const fs::path data = tmp.path() / "data";
    auto result = run_reference_pilot_in(data, pilot_request());
    ASSERT_FALSE(result.has_value());
    // The hand-out's own message is passed on unchanged. By then the root has been made, so the
    // next line can list it and find it empty.
    EXPECT_EQ(result.error(), "Aucun batch TrialWorks verifie n'est disponible.");
    EXPECT_TRUE(root_entries(data).empty());
}

TEST(PilotCommand, LinksPlantedInTheSandboxedFoldersAreRemovedNotFollowed) {
    PreparedData bed;
    const fs::path outside = bed.tmp.path() / "outside";
    // The second link leads to a folder with a file in it, because clearing that follows links
    // would do its harm one level down.
    fs::create_directories(outside / "folder");
    std::ofstream(outside / "keep.txt") << "keep";
    std::ofstream(outside / "folder" / "inner.txt") << "inner";
    // Prints the right marker, so the pilot goes on to the host's check of the files and has two
    // links to clear afterwards, one to a file and one to a folder.
    const json scenario = {
        {"stdout", "worker_marker=trialworks-reference-worker-ok\n"},
        {"files", json::array({{{"path", "workspace/planted"}, {"link", (outside / "keep.txt").string()}},
                               {{"path", "evaluation/planted-folder"}, {"link", (outside / "folder").string()}}})}};
    PilotEndpoints endpoints;
    endpoints.worker_shell = test::scripted_shell(bed.tmp.path(), scenario, "worker-shell");
    auto result = run_reference_pilot_in(bed.data, pilot_request(), endpoints);
    ASSERT_FALSE(result.has_value());
    // The link in the workspace is what refuses the pilot, before its target is read.
    EXPECT_EQ(result.error(), m::kEntryNotAllowed);
    EXPECT_TRUE(root_entries(bed.data).empty());
    EXPECT_EQ(test::file_text(outside / "keep.txt"), "keep");
    EXPECT_EQ(test::file_text(outside / "folder" / "inner.txt"), "inner");
}

TEST(PilotCommand, OnePilotAtATime) {
    PreparedData bed;
    const fs::path release = bed.tmp.path() / "release";
    PilotEndpoints endpoints;
    // The first pilot's worker waits for the test, then runs the real script.
    endpoints.worker_shell =
        test::scripted_shell(bed.tmp.path(), {{"await", release.string()}, {"run_script", true}}, "worker-shell");
    std::expected<RunTrialWorksReferencePilotResult, std::string> first = std::unexpected(std::string("not run"));
    std::thread runner([&] { first = run_reference_pilot_in(bed.data, pilot_request(), endpoints); });
    // Its workspace is copied once it is in the worker.
    const bool waiting = test::wait_until([&] {
        // With an error code the iterator is simply empty while the root does not exist yet;
        // without one it would throw during the wait.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(bed.data / kReferenceRunsFolder, ec)) {
            if (fs::exists(entry.path() / "workspace" / kPilotInputFile)) return true;
        }
        return false;
    });
    EXPECT_TRUE(waiting);
    // Answers while the first worker is still held back by the missing release file, so a second
    // pilot is refused and does not wait its turn.
    auto second = run_reference_pilot_in(bed.data, pilot_request());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), m::kBusy);
    std::ofstream(release) << "go";
    runner.join();
    ASSERT_TRUE(first.has_value()) << first.error();
    // The guard is free again once the first pilot has answered, so the same request now runs to
    // its end.
    auto third = run_reference_pilot_in(bed.data, pilot_request());
    EXPECT_TRUE(third.has_value()) << third.error();
}

TEST(PilotCommand, APilotWaitsForAPrepareHoldingTheWorkspacesLock) {
    PreparedData bed;
    auto lock = lock_trialworks_workspaces();
    ASSERT_TRUE(lock.has_value()) << lock.error();
    // In an optional, so that the lock can be given up at a chosen moment and not only at the end
    // of the test.
    std::optional<core::StoreGuard> held(std::move(*lock));
    std::expected<RunTrialWorksReferencePilotResult, std::string> result = std::unexpected(std::string("not run"));
    std::thread runner([&] { result = run_reference_pilot_in(bed.data, pilot_request()); });
    // The pilot folder is made, then the hand-out waits for the lock.
    const bool in_hand_out = test::wait_until([&] {
        std::error_code ec;
        // Different from the end iterator means that the root holds at least one entry, the new
        // pilot's folder. A root that is not there yet gives an empty iterator.
        return fs::directory_iterator(bed.data / kReferenceRunsFolder, ec) != fs::directory_iterator();
    });
    EXPECT_TRUE(in_hand_out);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(bed.data / kReferenceRunsFolder, ec)) {
        // The pilot has its folder but no workspace, so nothing was copied from the batch while
        // the lock was held.
        EXPECT_FALSE(test::exists_no_follow(entry.path() / "workspace"));
    }
    // Must come before join(): the pilot is waiting for this lock, and joining first would wait
    // for ever.
    held.reset();
    runner.join();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(root_entries(bed.data).empty());
}

// When the pilot folder stays behind, a document that passed is held back with a message of its
// own. If the pilot had already been refused, the earlier reason is kept, as it says more.
TEST(PilotCommand, APilotFolderThatCannotBeRemovedKeepsTheDocumentBack) {
    struct Case {
        const char* name;
        bool evaluator_passes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"after a pass", true, std::string(m::kNotRemoved)},
        {"after a refusal the refusal", false, std::string(m::kEvaluatorRefused)},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        PreparedData bed;
        const fs::path root = bed.data / kReferenceRunsFolder;
        const fs::path release = bed.tmp.path() / "release";
        // In both cases the evaluator waits first, which gives the test time to lock the root. It
        // then runs the real script or ends with status 92.
        json scenario = {{"await", release.string()}};
        if (row.evaluator_passes) {
            scenario["run_script"] = true;
        } else {
            scenario["exit_code"] = 92;
        }
        PilotEndpoints endpoints;
        endpoints.evaluator_shell = test::scripted_shell(bed.tmp.path(), scenario, "evaluator-shell");
        std::expected<RunTrialWorksReferencePilotResult, std::string> result = std::unexpected(std::string("not run"));
        std::thread runner([&] { result = run_reference_pilot_in(bed.data, pilot_request(), endpoints); });
        // The evaluator is waiting once the workspace holds the worker's proof.
        EXPECT_TRUE(test::wait_until([&] {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(root, ec)) {
                // The worker writes the proof, so its presence means that the pilot folder is
                // already in place and the worker has done its part.
                if (fs::exists(entry.path() / "workspace" / kWorkerResultFile)) return true;
            }
            return false;
        }));
        // Only now, because the pilot had to make its folder in this root first. Removing an entry
        // changes the folder that holds it, so the root refuses that too.
        std::optional<test::FolderRefusingNewFiles> refusing(std::in_place, root);
        const bool refused = refusing->ok();
        std::ofstream(release) << "go";
        runner.join();
        // Skips only after the thread has been joined, since destroying a thread that is still
        // joinable ends the whole program.
        if (!refused) GTEST_SKIP() << "this file system cannot make a folder refuse changes";
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), row.message);
        // The one entry is the pilot folder that could not be removed, which shows that the root
        // did refuse and the message was not given for nothing.
        EXPECT_EQ(root_entries(bed.data).size(), 1u);
        refusing.reset();
    }
}

}  // namespace
}  // namespace korvanta::agent_bench::runner_test
