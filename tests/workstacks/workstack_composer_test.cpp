/*
 * Checks how a board card becomes a sealed workstack plan and how such a plan is validated. A
 * request is read from JSON, its card is compiled into a plan at a given time, and the plan goes
 * to the validator; the tests enter at each of these points. Most start from one ready card,
 * change a member and look at the answer, so a failure points at that member. Ids, digests and
 * seals are also worked out by a separate writer in node, so an error in the C++ canonical form
 * cannot confirm itself. No state is shared between the tests.
 */
#include "workstacks/workstack_composer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/json_records.hpp"
#include "core/process_runner.hpp"
#include "core/time.hpp"
#include "support/expect_answer.hpp"
#include "support/node_json.hpp"
#include "support/trialworks_fixtures.hpp"

namespace korvanta::workstacks {
namespace {

namespace tw = test::trialworks;

// Each rule's variant answers its message; the accepted ones (the document
// as composed, a blocked one, an integrity block whose algorithm alone
// changed) answer nothing.
TEST(WorkstackDocument, EachRuleAnswersItsMessageInOrder) {
    // The fixture pairs each document with its message, so a new rule is covered by adding a
    // variant there; the trace names the one that failed.
    for (const tw::Variant& variant : tw::workstack_variants()) {
        SCOPED_TRACE(variant.name);
        test::expect_answer(validate_workstack_document(variant.document), variant.message);
    }
}

// The first rule broken decides: an executable workstack without policy or
// digest is refused as executable, never as unsealed.
TEST(WorkstackDocument, EarlierRulesWinOverLaterOnes) {
    tw::json document = tw::workstack();
    document["execution_enabled"] = true;
    document.erase("policy");
    document.erase("integrity");
    EXPECT_EQ(test::refusal_of(validate_workstack_document(document)), msg::kExecutable);
    // With the schema broken as well, the contract message takes over from the executable one, so
    // the schema is looked at before the execution flag.
    document["schema"] = nullptr;
    EXPECT_EQ(test::refusal_of(validate_workstack_document(document)), msg::kContract);
}

// The digest covers the document as held: a whole float somewhere in it is
// digested as written (8.0), so the same document with 8 does not match.
TEST(WorkstackDocument, NumbersAreDigestedAsHeld) {
    tw::json document = tw::workstack();
    document["objective"]["permission_boundaries"] = tw::json::array({8.0});
    // Sealed after the edit, so the digest is that of a document holding 8.0 and the first check
    // passes.
    document = tw::sealed(document);
    EXPECT_TRUE(validate_workstack_document(document).has_value());
    // As json values 8 and 8.0 compare equal, but they are written differently, and the digest is
    // taken over the written form. The stored digest therefore no longer fits.
    document["objective"]["permission_boundaries"][0] = 8;
    EXPECT_EQ(test::refusal_of(validate_workstack_document(document)), msg::kDigestMismatch);
}

}  // namespace

namespace composer_test {
namespace {

using nlohmann::json;

// A fixed time in milliseconds, passed in so that the same request gives the same document on
// every run.
constexpr std::uint64_t kNow = 1767225600123;

// A ready card: context present, three checks, one boundary.
json ready_card() {
    // Holds all that readiness asks for, so it compiles without blockers; the tests below spoil or
    // remove one part at a time. The boundaries use json::array to make it plain that a list is
    // meant, even with one entry.
    return json{{"source_key", "board:card-42"},
                {"name", "Livrer l'export"},
                {"work_state", "ready_for_agent"},
                {"description", "never copied"},
                {"contract",
                 {{"context_present", true},
                  {"acceptance_checks_total", 3},
                  {"permission_boundaries", json::array({"workspace_only"})}}}};
}

// The schema is always the right one here; a test of a wrong schema changes it afterwards. Context
// and priority are absent unless given, which is not the same as empty: an empty priority is
// refused.
CompileWorkCardRequest request_for(json card, std::optional<std::string> context = std::nullopt,
                                   std::optional<std::string> priority = std::nullopt) {
    return {std::string(kCompileRequestSchema), std::move(card), std::move(context), std::move(priority)};
}

// For requests that should be accepted. A refusal is recorded with its message and a null document
// is returned.
json compiled(const CompileWorkCardRequest& request, std::uint64_t now = kNow) {
    auto plan = compile_workstack(request, now);
    EXPECT_TRUE(plan.has_value()) << plan.error();
    return plan.value_or(json());
}

// Works on its own copy, so the caller's plan keeps its seal for the checks that follow.
json without_integrity(json document) {
    document.erase("integrity");
    return document;
}

// Counts pieces, not bytes: 256 times a two-byte letter gives 512 bytes.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// ---- The request reader ----

struct ReaderCase {
    const char* name;
    const char* text;
    const char* message;  // empty: read, as `expected`
    // Left empty for the refused texts, where the message alone is compared.
    std::optional<CompileWorkCardRequest> expected = std::nullopt;
};

// The reader judges the shape of a request: members present, of the right type, and in array form
// exactly four. What the schema or the priority says is left to the composer, which is why "x" as
// a schema does not stop the rows about types.
TEST(CompileWorkCardRequestReader, ObjectAndArrayForms) {
    const std::string schema(kCompileRequestSchema);
    // A null card counts as given, while a null priority or context counts as absent. Too few and
    // too many array elements have different messages, and with both required members missing the
    // schema is named first. Member names are matched exactly, so "Schema" does not stand for
    // "schema".
    const ReaderCase cases[] = {
        {"object, unknown key skipped",
         R"({"extra":[1],"priority":"cost","local_context":"note","card":{"a":1},"schema":"korvanta.workstack_compile_request.v1"})",
         "", CompileWorkCardRequest{schema, json{{"a", 1}}, "note", "cost"}},
        {"null card is present, null options absent",
         R"({"schema":"korvanta.workstack_compile_request.v1","card":null,"priority":null,"local_context":null})", "",
         CompileWorkCardRequest{schema, nullptr, std::nullopt, std::nullopt}},
        {"array of 4", R"(["korvanta.workstack_compile_request.v1",{},null,"speed"])", "",
         CompileWorkCardRequest{schema, json::object(), std::nullopt, "speed"}},
        {"array of 3", R"(["korvanta.workstack_compile_request.v1",{},null])",
         "invalid length 3, expected struct CompileWorkCardRequest with 4 elements"},
        {"array of 5", R"(["korvanta.workstack_compile_request.v1",{},null,null,null])",
         "invalid length 5, expected fewer elements in array"},
        {"missing schema", R"({"card":{}})", "missing field `schema`"},
        {"missing both: schema first", R"({})", "missing field `schema`"},
        {"missing card", R"({"schema":"korvanta.workstack_compile_request.v1"})", "missing field `card`"},
        {"capitalised Schema", R"({"Schema":"korvanta.workstack_compile_request.v1","card":{}})",
         "missing field `schema`"},
        {"priority a number", R"({"schema":"x","card":{},"priority":5})",
         "invalid type: integer `5`, expected a string"},
        {"context in an array", R"(["x",{},true,null])", "invalid type: boolean `true`, expected a string"},
        {"schema a number", R"({"schema":1,"card":{}})", "invalid type: integer `1`, expected a string"},
        {"neither object nor array", R"("request")",
         "invalid type: string \"request\", expected struct CompileWorkCardRequest"},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto value = core::parse_json_strict(c.text);
        // The text goes through the strict parser first, so a mistake in a row's JSON stops the
        // test here and is not taken for an answer of the reader.
        ASSERT_TRUE(value.has_value()) << value.error();
        auto read = read_compile_work_card_request(*value);
        test::expect_answer(read, c.message);
        // The members are compared one by one, so a failure names the member that was misread.
        if (read && c.expected) {
            EXPECT_EQ(read->schema, c.expected->schema);
            EXPECT_EQ(read->card, c.expected->card);
            EXPECT_EQ(read->local_context, c.expected->local_context);
            EXPECT_EQ(read->priority, c.expected->priority);
        }
    }
}

// ---- Refusals ----

struct RefusalCase {
    const char* name;
    CompileWorkCardRequest request;
    std::string_view message;  // empty: accepted
};

// Sets one member of the ready card and leaves the rest valid, so a refusal can only be about that
// member.
CompileWorkCardRequest with_card_member(const char* key, json value) {
    json card = ready_card();
    card[key] = std::move(value);
    return request_for(std::move(card));
}

// Rows come in pairs around each limit, one value that just fits and one that is a byte too long.
// Rows with two faults fix the order: schema, source key, name, priority, context.
TEST(WorkstackComposer, RefusesEachBadInputWithItsMessage) {
    // "board:" is 6 bytes and 250 more make 256, the longest key accepted; a row below adds one
    // letter and is refused at 257.
    const std::string cut_key = "board:" + std::string(250, 'k');  // 256 bytes
    // Two-byte letters show that bytes are counted: with one "a" more the name has 257 letters but
    // 513 bytes, and a limit of 512 letters would let it through.
    const std::string two_byte_title = repeat("\xC3\xA9", 256);    // 512 bytes
    // 32768 letters of two bytes are 65536 bytes, the most a context may have once trimmed.
    const std::string two_byte_context = repeat("\xC3\xA9", 32768);
    // Schema and source key are both bad; the answer must be about the schema.
    CompileWorkCardRequest bad_schema = with_card_member("source_key", "board:");
    bad_schema.schema = "korvanta.workstack_compile_request.v2";
    // The array holds a perfectly good card, but a card must itself be an object; the refusal is
    // worded as a missing source key.
    CompileWorkCardRequest card_array = request_for(json::array({ready_card()}));
    json no_key = ready_card();
    no_key.erase("source_key");
    // The NUL row gives the length 11 explicitly: without it the string would end at the NUL,
    // become "board:ca" and be accepted. Control characters are refused in one-byte form (DEL) and
    // two-byte form (U+0085, U+009F), and a lone \xC3 is not valid UTF-8. Only the first colon
    // splits the key, so "board:card:42" is fine. Name and context are measured after trimming,
    // which is why 512 and 65536 bytes with white space around them still pass.
    const RefusalCase cases[] = {
        {"schema and source key both bad", bad_schema, msg::kComposerContract},
        {"card not an object", card_array, msg::kSourceKey},
        {"no source key", request_for(no_key), msg::kSourceKey},
        {"source key a number", with_card_member("source_key", 42), msg::kSourceKey},
        {"empty source key", with_card_member("source_key", ""), msg::kSourceKey},
        {"nothing after the colon", with_card_member("source_key", "board:"), msg::kSourceKey},
        {"nothing before the colon", with_card_member("source_key", ":42"), msg::kSourceKey},
        {"dot in the adapter", with_card_member("source_key", "bo.ard:42"), msg::kSourceKey},
        {"space before the colon", with_card_member("source_key", "board :42"), msg::kSourceKey},
        {"em space at the end", with_card_member("source_key", "board:42\xE2\x80\x83"), msg::kSourceKey},
        {"no colon", with_card_member("source_key", "board-42"), msg::kSourceKey},
        {"257 bytes", with_card_member("source_key", cut_key + "k"), msg::kSourceKey},
        {"NUL in the reference", with_card_member("source_key", std::string("board:ca\0rd", 11)), msg::kSourceKey},
        {"U+0085 in the reference", with_card_member("source_key", "board:ca\xC2\x85rd"), msg::kSourceKey},
        {"U+009F in the reference", with_card_member("source_key", "board:ca\xC2\x9Frd"), msg::kSourceKey},
        {"DEL in the reference", with_card_member("source_key", "board:ca\x7Frd"), msg::kSourceKey},
        {"not UTF-8", with_card_member("source_key", "board:ca\xC3rd"), msg::kSourceKey},
        {"256 bytes", with_card_member("source_key", cut_key), ""},
        {"colons in the reference", with_card_member("source_key", "board:card:42"), ""},
        {"name of spaces only", with_card_member("name", " \t\xE3\x80\x80 "), msg::kObjective},
        {"name not a string", with_card_member("name", 12), msg::kObjective},
        {"name of 513 bytes", with_card_member("name", two_byte_title + "a"), msg::kObjective},
        {"name of 512 bytes after trimming", with_card_member("name", " " + two_byte_title + "\n"), ""},
        {"bad name before bad priority", request_for(json{{"source_key", "a:b"}}, std::nullopt, "x"), msg::kObjective},
        {"priority in another case", request_for(ready_card(), std::nullopt, "Balanced"), msg::kPriority},
        {"empty priority", request_for(ready_card(), std::nullopt, ""), msg::kPriority},
        {"priority with a space", request_for(ready_card(), std::nullopt, "cost "), msg::kPriority},
        {"bad priority before big context", request_for(ready_card(), two_byte_context + "a", "fast"), msg::kPriority},
        {"65537 bytes of context", request_for(ready_card(), two_byte_context + "a"), msg::kContextTooLarge},
        {"65536 bytes of context inside white space",
         request_for(ready_card(), "\n  " + two_byte_context + "\xE2\x80\xA8 "), ""},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::expect_answer(compile_workstack(c.request, kNow), c.message);
    }
}

// ---- Derivation ----

struct BlockerCase {
    const char* name;
    // A merge patch goes into nested objects, so a row can change one contract member and keep the
    // others; an array in the patch replaces the old one whole.
    json card_patch;  // merged into the ready card (null removes)
    std::optional<std::string> context;
    // Compared as an array, so order and repeats count: the composer has to give the blockers
    // sorted and each one once.
    json blockers;
    // What the plan should show, not what the card says: a count the composer does not accept
    // becomes 0.
    std::uint64_t checks_total;
};

// Each row lists its blockers by hand; status, readiness, boundaries and context mode are then
// worked out from the row, so they cannot contradict the list.
TEST(WorkstackComposer, BlockersReadinessAndObjective) {
    // Some rows traced: a count of 3.0 or -2 is not a whole positive number as held, so it reads
    // as 0 and blocks. The missing list "zz", "b", "zz", 5 loses its repeat and its number, and
    // with the absent checks gives "acceptance_checks", "b", "zz". A missing "context" is dropped
    // once the request brings one, but a context of white space only counts as none.
    // context_present must be true itself; 1 is not enough.
    const BlockerCase cases[] = {
        {"ready card", json::object(), std::nullopt, json::array(), 3},
        {"no contract, not ready",
         {{"contract", nullptr}, {"work_state", nullptr}},
         std::nullopt,
         {"acceptance_checks", "card_not_ready_for_agent", "context", "permission_boundary"},
         0},
        {"contract not an object",
         {{"contract", json::array({1})}},
         std::nullopt,
         {"acceptance_checks", "context", "permission_boundary"},
         0},
        {"other work state", {{"work_state", "READY_FOR_AGENT"}}, std::nullopt, {"card_not_ready_for_agent"}, 3},
        {"no checks", {{"contract", {{"acceptance_checks_total", 0}}}}, std::nullopt, {"acceptance_checks"}, 0},
        {"checks as a float",
         {{"contract", {{"acceptance_checks_total", 3.0}}}},
         std::nullopt,
         {"acceptance_checks"},
         0},
        {"negative checks", {{"contract", {{"acceptance_checks_total", -2}}}}, std::nullopt, {"acceptance_checks"}, 0},
        {"missing texts once each, numbers dropped",
         {{"contract", {{"missing", {"zz", "b", "zz", 5}}, {"acceptance_checks_total", 0}}}},
         std::nullopt,
         {"acceptance_checks", "b", "zz"},
         0},
        {"missing context kept without a context",
         {{"contract", {{"missing", {"context"}}}}},
         std::nullopt,
         {"context"},
         3},
        {"missing context dropped with a context", {{"contract", {{"missing", {"context"}}}}}, "x", json::array(), 3},
        {"context present not true", {{"contract", {{"context_present", 1}}}}, std::nullopt, {"context"}, 3},
        {"context of white space only", {{"contract", {{"context_present", false}}}}, " \r\n\t ", {"context"}, 3},
        {"boundaries empty",
         {{"contract", {{"permission_boundaries", json::array()}}}},
         std::nullopt,
         {"permission_boundary"},
         3},
        {"boundaries not an array",
         {{"contract", {{"permission_boundaries", {{"a", 1}}}}}},
         std::nullopt,
         {"permission_boundary"},
         3},
    };
    for (const BlockerCase& c : cases) {
        SCOPED_TRACE(c.name);
        json card = ready_card();
        card.merge_patch(c.card_patch);
        const json plan = compiled(request_for(card, c.context));
        EXPECT_EQ(plan["readiness"]["blockers"], c.blockers);
        const bool ready = c.blockers.empty();
        EXPECT_EQ(plan["readiness"]["ready"], ready);
        EXPECT_EQ(plan["status"], ready ? "ready_for_human_review" : "blocked");
        EXPECT_EQ(plan["objective"]["acceptance_checks_total"], c.checks_total);
        // Null when the card has no contract or one that is not an object; the plan then shows an
        // empty list of boundaries.
        const json* contract = card.contains("contract") && card["contract"].is_object() ? &card["contract"] : nullptr;
        // The boundaries are expected just as the card holds them, even when they are an object
        // and not a list: that blocks the plan but does not change the value.
        const json boundaries = contract != nullptr && contract->contains("permission_boundaries")
                                    ? (*contract)["permission_boundaries"]
                                    : json::array();
        EXPECT_EQ(plan["objective"]["permission_boundaries"], boundaries);
        // The context counts when one character is not white space; the rows use only ASCII white
        // space, so this short set is enough here.
        const bool has_context = c.context && c.context->find_first_not_of(" \r\n\t") != std::string::npos;
        EXPECT_EQ(plan["objective"]["context_mode"], has_context ? "local_digest" : "source_reference");
        EXPECT_EQ(plan["objective"]["context_digest"].is_null(), !has_context);
        // A blocked plan is still a valid document: blockers change its status, not its form.
        EXPECT_TRUE(validate_workstack_document(plan).has_value());
    }
}

TEST(WorkstackComposer, PriorityGivesItsWeights) {
    // Each set of weights adds up to 100, for example 45 + 25 + 10 + 10 + 10 for quality; keep
    // that when one is changed. No priority gives the same weights as "balanced".
    const std::pair<std::optional<std::string>, json> cases[] = {
        {std::nullopt, {{"quality", 25}, {"reliability", 25}, {"speed", 20}, {"cost", 15}, {"privacy", 15}}},
        {"balanced", {{"quality", 25}, {"reliability", 25}, {"speed", 20}, {"cost", 15}, {"privacy", 15}}},
        {"cost", {{"quality", 20}, {"reliability", 20}, {"speed", 10}, {"cost", 40}, {"privacy", 10}}},
        {"speed", {{"quality", 20}, {"reliability", 20}, {"speed", 40}, {"cost", 10}, {"privacy", 10}}},
        {"quality", {{"quality", 45}, {"reliability", 25}, {"speed", 10}, {"cost", 10}, {"privacy", 10}}},
        {"privacy", {{"quality", 20}, {"reliability", 20}, {"speed", 10}, {"cost", 10}, {"privacy", 40}}},
    };
    for (const auto& [priority, weights] : cases) {
        SCOPED_TRACE(priority.value_or("(none)"));
        const json plan = compiled(request_for(ready_card(), std::nullopt, priority));
        // An absent priority is written out as "balanced", so a reader of the plan need not know
        // the default.
        EXPECT_EQ(plan["routing"]["priority"], priority.value_or("balanced"));
        EXPECT_EQ(plan["routing"]["capability_weights_percent"], weights);
    }
}

// The id follows the card, priority, context and blockers, never the time
// nor the contract beyond its blockers; the digest covers the time.
TEST(WorkstackComposer, IdIsStableAndDigestFollowsTheTime) {
    const CompileWorkCardRequest request = request_for(ready_card(), "note");
    const json first = compiled(request, kNow);
    // One millisecond later is enough to change the digest, while the id stays.
    const json second = compiled(request, kNow + 1);
    EXPECT_EQ(first["workstack_id"], second["workstack_id"]);
    EXPECT_NE(first["created_at_ms"], second["created_at_ms"]);
    EXPECT_NE(first["integrity"]["digest"], second["integrity"]["digest"]);

    // Nine checks instead of three leave the list of blockers empty, so the id must not move. The
    // context "note" is kept in the comparison, since dropping it would change the id by itself.
    json more_checks = ready_card();
    more_checks["contract"]["acceptance_checks_total"] = 9;
    EXPECT_EQ(compiled(request_for(more_checks, "note"))["workstack_id"], first["workstack_id"]);
    // Priority, context text and the presence of a context are changed one at a time, so each is
    // shown to count for the id.
    EXPECT_NE(compiled(request_for(ready_card(), "note", "speed"))["workstack_id"], first["workstack_id"]);
    EXPECT_NE(compiled(request_for(ready_card(), "other note"))["workstack_id"], first["workstack_id"]);
    EXPECT_NE(compiled(request_for(ready_card()))["workstack_id"], first["workstack_id"]);
}

// The whole document of one request, and its id, context digest and seal
// recomputed by the canonical writer in node.
TEST(WorkstackComposer, DocumentAndDigestsMatchTheIndependentWriter) {
    // Built to meet many rules at once: white space around the name, one of them U+3000, a state
    // that is not ready, a repeated entry and a number among the missing texts, and a whole float
    // among the boundaries.
    const json card = {{"source_key", "planka:card:42"},
                       {"name", "\xE3\x80\x80 Corriger l'export \n"},
                       {"work_state", "in_review"},
                       {"contract",
                        {{"missing", {"tests", "context", "tests", 7}},
                         {"context_present", false},
                         {"acceptance_checks_total", 2},
                         {"permission_boundaries", {"repo:read", 8.0, 8.5}}}}};
    // Quotes, a tab and accented letters, because these are where two JSON writers may escape a
    // text differently.
    const std::string context = "dire \"oui\"\t\xC3\xA0 l'\xC3\xA9t\xC3\xA9";
    // The request carries the context with white space around it; the digest below is of the
    // trimmed text, so the trim has to come before the digest.
    const json plan = compiled(request_for(card, "  " + context + "\n", "privacy"));

    // The digest of the context as a JSON string value, in the canonical writing, not of its bare
    // bytes.
    const std::string context_digest = test::node_digest(json(context));
    EXPECT_EQ(context_digest.size(), 64u);
    // Traced from the card: "in_review" adds the first entry; "tests" is listed twice and kept
    // once; "context" goes because the request brings one; 7 is no text. Two checks and a list of
    // boundaries add nothing.
    const json blockers = {"card_not_ready_for_agent", "tests"};
    // Only these five members decide the id. The title is the trimmed name, so white space around
    // a card's name does not give it another id.
    const json seed = {{"source_key", "planka:card:42"},
                       {"title", "Corriger l'export"},
                       {"priority", "privacy"},
                       {"context_digest", context_digest},
                       {"blockers", blockers}};
    // The prefix and the first 24 of the digest's 64 hex digits.
    const std::string id = "ws-" + test::node_digest(seed).substr(0, 24);
    // Id, role, action and enabled, in the order the stages must have. Only the human confirmation
    // of the scope is enabled; the later stages wait.
    const json stage_rows[][4] = {{"scope", "human_owner", "confirm_scope", true},
                                  {"plan", "planner", "produce_bounded_plan", false},
                                  {"execute", "worker", "produce_isolated_patch_or_artifact", false},
                                  {"verify", "independent_verifier", "rerun_acceptance_checks", false},
                                  {"approve", "human_owner", "approve_merge_or_delivery", false}};
    json stages = json::array();
    for (const auto& row : stage_rows) {
        // The status follows from the enabled flag: "required" for the first stage, "not_started"
        // for the others.
        stages.push_back({{"id", row[0]},
                          {"role", row[1]},
                          {"action", row[2]},
                          {"enabled", row[3]},
                          {"status", row[3] == true ? "required" : "not_started"}});
    }
    // The whole document is written out, so a member added, dropped or renamed fails the
    // comparison. Such a change also alters the sealed form and has to be made here on purpose.
    const json expected = {
        {"schema", "korvanta.workstack.v1"},
        {"contract_version", "2026-07-12"},
        {"workstack_id", id},
        {"created_at_ms", kNow},
        {"status", "blocked"},
        {"execution_enabled", false},
        {"source", {{"type", "board_card"}, {"source_key", "planka:card:42"}, {"adapter", "planka"}}},
        {"objective",
         {{"title", "Corriger l'export"},
          {"context_mode", "local_digest"},
          {"context_digest", context_digest},
          {"raw_context_included", false},
          {"acceptance_checks_total", 2},
          {"permission_boundaries", {"repo:read", 8, 8.5}}}},
        {"readiness", {{"ready", false}, {"blockers", blockers}, {"human_review_required", true}}},
        {"routing",
         {{"priority", "privacy"},
          {"capability_weights_percent",
           {{"quality", 20}, {"reliability", 20}, {"speed", 10}, {"cost", 10}, {"privacy", 40}}},
          {"worker_assignment", "unassigned"},
          {"brand_locked", false}}},
        {"budget",
         {{"max_workers", 2},
          {"max_attempts_per_stage", 1},
          {"max_duration_seconds", 1800},
          {"max_api_cost_eur", 0},
          {"cloud_allowed", false}}},
        {"stages", stages},
        {"policy",
         {{"plan_only", true},
          {"start_agents", false},
          {"create_worktrees", false},
          {"write_board", false},
          {"publish", false},
          {"merge", false},
          {"human_gate_non_delegable", true}}},
        {"privacy",
         {{"raw_context_included", false},
          {"raw_board_description_included", false},
          {"credentials_included", false},
          {"persisted", false}}},
    };
    // Compared without the seal, which is checked on its own below. This equality takes 8.0 and 8
    // for the same number, hence the separate check of the type.
    EXPECT_EQ(without_integrity(plan), expected);
    // 8.0 is sealed as the integer 8, as the page writes it back.
    EXPECT_TRUE(plan["objective"]["permission_boundaries"][1].is_number_integer());
    // The digest is worked out from the expected document and not from the plan, so it proves that
    // the seal covers exactly the content listed above.
    EXPECT_EQ(plan["integrity"], json({{"algorithm", "SHA-256"},
                                       {"canonicalization", "recursive-key-sort-json-v1"},
                                       {"scope", "canonical_document_without_integrity"},
                                       {"digest", test::node_digest(expected)}}));
}

// A whole float of the card is sealed as an integer, so the document still
// checks after the page's JSON.parse / JSON.stringify, and after our own.
TEST(WorkstackComposer, WholeFloatsSurviveThePageRoundTrip) {
    json card = ready_card();
    card["contract"]["permission_boundaries"] = {8.0, 8.5};
    // 8.0 becomes the integer 8 before the seal, while 8.5 stays a float, as the dump shows.
    const json plan = compiled(request_for(card));
    EXPECT_EQ(plan["objective"]["permission_boundaries"].dump(), "[8,8.5]");
    EXPECT_TRUE(validate_workstack_document(plan).has_value());

    // First our own way round, writing and strict reading, where a kept 8.0 would still come back
    // as 8.0.
    auto ours = core::parse_json_strict(plan.dump());
    ASSERT_TRUE(ours.has_value());
    EXPECT_TRUE(validate_workstack_document(*ours).has_value());

    // JavaScript has a single kind of number and writes 8.0 as 8. Had the plan been sealed with
    // 8.0, the text coming back from the page would no longer match its digest.
    const std::string page_text = test::through_page_json(plan.dump());
    auto through_page = core::parse_json_strict(page_text);
    ASSERT_TRUE(through_page.has_value()) << page_text;
    EXPECT_TRUE(validate_workstack_document(*through_page).has_value());
}

// The compile result: fixed members in order, the plan, and never the
// local context's text.
TEST(WorkstackComposer, CompileResultCarriesThePlanWithoutTheContext) {
    // A text that appears nowhere else in the request, so finding it in the result can only mean
    // that the context was copied.
    const std::string secret = "contexte-prive-7f3a9c";
    // compile_work_card takes no time and reads the clock itself, so the creation time can only be
    // held between two readings, one before and one after the call.
    const std::uint64_t before = core::to_json_u64(core::now_ms());
    auto result = compile_work_card(request_for(ready_card(), secret));
    const std::uint64_t after = core::to_json_u64(core::now_ms());
    ASSERT_TRUE(result.has_value()) << result.error();
    std::vector<std::string> keys;
    for (const auto& item : result->items()) keys.push_back(item.key());
    // The result keeps its members in the order they were put in; sorted by name, "compiler" would
    // come first.
    EXPECT_EQ(keys, (std::vector<std::string>{"schema", "contract_version", "compiler", "execution_started",
                                              "raw_context_returned", "plan"}));
    EXPECT_EQ((*result)["schema"], "korvanta.workstack_compile_result.v1");
    EXPECT_EQ((*result)["contract_version"], "2026-07-12");
    EXPECT_EQ((*result)["compiler"], "korvanta-workstack-composer-v0");
    EXPECT_EQ((*result)["execution_started"], false);
    EXPECT_EQ((*result)["raw_context_returned"], false);
    // Searches the whole text, the nested plan included; of the context only its digest may
    // appear.
    EXPECT_EQ(result->dump().find(secret), std::string::npos);

    // The plan is converted to the plain json type the validator and the checks below use; its
    // seal must still hold, since the digest does not depend on the order of the members.
    const json plan((*result)["plan"]);
    EXPECT_TRUE(validate_workstack_document(plan).has_value());
    EXPECT_EQ(plan["objective"]["context_mode"], "local_digest");
    EXPECT_GE(plan["created_at_ms"].get<std::uint64_t>(), before);
    EXPECT_LE(plan["created_at_ms"].get<std::uint64_t>(), after);

    // A refusal by the composer comes out unchanged here, with no result document around it.
    EXPECT_EQ(test::refusal_of(compile_work_card(request_for(ready_card(), std::nullopt, "Balanced"))), msg::kPriority);
}

}  // namespace
}  // namespace composer_test
}  // namespace korvanta::workstacks
