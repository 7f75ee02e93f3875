/*
 * Drives the stack arena calls from reading a request, through compiling and sealing a plan, to
 * checking a finished plan, and compares the results with exact documents, refusal texts and
 * digests. The helpers feed one another: stages go into a request, the request into the reader and
 * the compiler, and the resulting plan into the validator. Most refusal tests are tables whose
 * rows edit a fresh copy of a good document and expect one message. Rows that break two rules at
 * once pin the order of the checks, so swapping two checks in the tested code shows up as a
 * different message. Digests are recomputed here with test helpers or core::sha256_hex, so the
 * sealing code is not its own witness.
 */
#include "agent_bench/trialworks_stack_arena.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent_bench/trialworks.hpp"
#include "agent_bench/trialworks_contract.hpp"
#include "agent_bench/trialworks_vault.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/text.hpp"
#include "support/expect_answer.hpp"
#include "support/node_json.hpp"
#include "support/test_support.hpp"

namespace korvanta::agent_bench::stack_arena_test {

using nlohmann::json;

// Fixed clock handed to the compiler as now_ms, so created_at_ms in a plan is known in advance.
// Determinism compiles again one millisecond later to see what the time may change.
constexpr std::uint64_t kCompiledAt = 1'790'000'000'000;

// Folds success and refusal into one string, so a table needs a single expected column: "accepted"
// for success, otherwise the exact message.
std::string outcome(const std::expected<void, std::string>& result) { return result ? "accepted" : result.error(); }
// Same folding for calls that return a value. The value itself is dropped, so tests that care
// about it look at the result directly as well.
template <class T>
std::string outcome(const std::expected<T, std::string>& result) {
    return result ? "accepted" : result.error();
}

// The default identity and version pass the worker rules, so a row that names just a role and a
// provider can fail on those two alone.
json stage(std::string_view role, std::string_view provider, std::string_view identity = "Claude Code",
           std::string_view version = "2.1.0") {
    return json{{"role", role}, {"provider", provider}, {"identity", identity}, {"version", version}};
}

// Builds the object form of a request. A null task_id reads as no task and so selects the
// greenfield track, and a null price means not declared, which is kept apart from a price of 0.
json stage_request(json stages, json task_id = nullptr, json monthly = 20, json hardware = nullptr) {
    return json{{"schema", kStackPlanCompileRequestSchema},
                {"task_id", std::move(task_id)},
                {"label", "Ring Alpha"},
                {"target_runs", 3},
                {"stages", std::move(stages)},
                {"cost_profile",
                 {{"monthly_subscription_eur", std::move(monthly)},
                  {"local_hardware_amortization_eur_per_run", std::move(hardware)}}}};
}

// Smallest request that compiles: a lone builder. Its provider is a subscription one, so the
// default monthly price of 20 is allowed; rows that switch the provider to ollama_local must deal
// with that price as well.
json one_builder_request() {
    return stage_request(json::array({stage("builder", "openai_codex", "Codex CLI", "0.9.1")}));
}

// One stage for each of five roles, in the order the arrangement rule demands. Four providers are
// subscription tools and the last is local, so the lane is hybrid. The versions "k2" and "30b"
// show that an accepted version need not have dots.
json five_stages() {
    return json::array({stage("planner", "anthropic_claude", "Claude Code", "2.1.0"),
                        stage("builder", "openai_codex", "Codex CLI", "0.9.1"),
                        stage("reviewer", "google_gemini", "Gemini CLI", "1.4"),
                        stage("repairer", "moonshot_kimi", "Kimi Code", "k2"),
                        stage("final_verifier", "ollama_local", "qwen3-coder", "30b")});
}

// The repair request with the longest arrangement; the plan check starts from it because five
// stages and five cards leave room for edits at different positions.
json five_stage_repair_request() { return stage_request(five_stages(), std::string(kRepairTaskId)); }

// Runs the reader first and passes its error on unchanged, so a row using this helper sees one
// message whether the shape was unreadable or a rule was broken. RequestReaders calls the reader
// alone where that difference matters.
std::expected<json, std::string> compile_json(const json& request, const std::optional<json>& receipt = std::nullopt,
                                              std::uint64_t now_ms = kCompiledAt) {
    auto read = read_stack_plan_request(request);
    if (!read) return std::unexpected(read.error());
    return compile_stack_plan(*read, receipt, now_ms);
}

json compiled(const json& request, const std::optional<json>& receipt = std::nullopt) {
    auto plan = compile_json(request, receipt);
    // The streamed error is evaluated only when the expectation fails. That matters, because
    // calling error() on a result that holds a value is undefined behaviour.
    EXPECT_TRUE(plan.has_value()) << plan.error();
    // A refused plan becomes a null document after the failure is recorded, so the calling test
    // goes on with its own expectations instead of stopping here.
    return plan.value_or(json());
}

// A receipt of a suite sealed from fixed bytes, through the vault's own rules.
json sealed_receipt(std::uint64_t seeds = 5) {
    // The buffer length depends on the seed count: 5 seeds take 32 + 40 = 72 bytes, 3 seeds take
    // 56. The two must change together, since the same count is passed to seal_hidden_suite below.
    std::vector<std::uint8_t> bytes(32 + 8 * seeds);
    // A repeatable pattern cut to one byte: index 0 gives 7, index 1 gives 36, and index 9 gives
    // 268, which wraps to 12. As 29 is odd, the first 256 values are all different, so the bytes
    // do not repeat within the buffers used here.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 29 + 7);
    auto suite = seal_hidden_suite(bytes, seeds, 1783000000000);
    EXPECT_TRUE(suite.has_value()) << suite.error();
    // If sealing failed, a null document goes in, so the value of an empty result is not read; the
    // failure has already been recorded on the line before.
    auto receipt = build_hidden_suite_receipt(suite ? *suite : json());
    EXPECT_TRUE(receipt.has_value()) << receipt.error();
    return receipt.value_or(json());
}

// Repeats a whole unit, not a byte. An accented letter of two UTF-8 bytes repeated 160 times is
// 160 characters but 320 bytes, which is how the tables tell a character limit from a byte limit.
std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// Keeps empty lines, and text ending in LF yields a last empty element: "a\n" gives "a" and "".
// Empty text gives one empty line. The brief tests rely on this, because blank lines hold
// positions they index.
std::vector<std::string> split_lf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        // Without a further LF the rest of the text is taken; otherwise end - start leaves the LF
        // itself out. The list is returned once that last piece is stored.
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

// ---- Integrity ----

TEST(StackArenaIntegrity, SealsOverTheNormalisedDocument) {
    // Holds a whole-valued float at the top level, another inside an object inside an array, a
    // true fraction that must stay as it is, and an outdated integrity block.
    json document = json::parse(R"({"b": 3.0, "a": [1.5, {"n": 2.0}], "integrity": {"digest": "old"}})");
    ASSERT_EQ(outcome(seal_stack_document(document)), "accepted");
    // The type is asked for directly because json's == treats 3.0 and 3 as equal, so a plain
    // comparison would pass even if nothing had been normalised.
    EXPECT_TRUE(document["b"].is_number_unsigned());
    EXPECT_TRUE(document["a"][1]["n"].is_number_unsigned());
    const json written_as_integers = json::parse(R"({"b": 3, "a": [1.5, {"n": 2}]})");
    // The expected digest is taken over the integer spelling without any integrity block. It can
    // match only if 3.0 and 2.0 were hashed as 3 and 2 and the old block was left out.
    const std::string digest = test::node_digest(written_as_integers);
    // The whole block is compared, so an added or missing member fails too. The block states that
    // it is a digest and that the origin is not authenticated; the verifier insists on both
    // statements.
    EXPECT_EQ(document["integrity"], (json{{"algorithm", "SHA-256"},
                                           {"canonicalization", "recursive-key-sort-json-v1"},
                                           {"scope", "canonical_document_without_integrity"},
                                           {"digest", digest},
                                           {"kind", "integrity_digest_not_signature"},
                                           {"provenance_authenticated", false}}));
    // Verification returns the digest it confirmed. A refusal turns into empty text here and so
    // fails the comparison.
    EXPECT_EQ(verify_stack_document_integrity(document, kStackPlanLabel).value_or(""), digest);

    json again = written_as_integers;
    ASSERT_TRUE(seal_stack_document(again));
    EXPECT_EQ(again, document) << "an old block never enters the digest";

    // Something other than an object has nowhere to hold the block. It is refused, and the second
    // expectation shows that the array was left as it was.
    json array = json::array({1, 2});
    EXPECT_EQ(outcome(seal_stack_document(array)), "Document TrialWorks Stack Arena invalide.");
    EXPECT_EQ(array, json::array({1, 2}));
}

// The verifier looks at three things in turn: whether a well-formed digest is there, whether the
// block claims to be more than a digest, and whether the digest matches the content.
TEST(StackArenaIntegrity, VerificationMessagesInOrder) {
    json sealed = json::parse(R"({"name": "x", "n": 1, "list": [1, 2]})");
    ASSERT_TRUE(seal_stack_document(sealed));
    const std::string digest = sealed["/integrity/digest"_json_pointer];
    // The label carries its French article because it is placed inside the sentence, giving for
    // example "Empreinte du run Stack Arena absente."
    const std::string label = "du run Stack Arena";
    const std::string absent = "Empreinte du run Stack Arena absente.";
    const std::string signature =
        "Le controle d'integrite du run Stack Arena ne doit pas etre presente comme une signature.";
    const std::string mismatch = "Empreinte du run Stack Arena incoherente.";
    struct Row {
        std::string name;
        std::function<void(json&)> edit;
        std::string expected;
    };
    // The upper-case digest keeps its 64 hex digits, so it counts as present, but it differs from
    // the lower-case one that is recomputed. It therefore ends as a mismatch and not as an absent
    // digest.
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Digests of 63 or 65 characters, one with a "g", and a number all count as absent. The flag
    // must be the boolean false: a missing flag or the text "false" is refused as a signature
    // claim. Swapping two array elements changes the digest, since array order is part of the
    // content.
    const std::vector<Row> rows = {
        {"intact", [](json&) {}, "accepted"},
        {"members reordered", [](json& d) { d = json::parse(d.dump()); }, "accepted"},
        {"string changed", [](json& d) { d["name"] = "y"; }, mismatch},
        {"number 1 to 1.5", [](json& d) { d["n"] = 1.5; }, mismatch},
        {"array order",
         [](json& d) {
             d["list"] = json::array({2, 1});
         },
         mismatch},
        {"digest upper case", [&](json& d) { d["integrity"]["digest"] = upper; }, mismatch},
        {"digest of 63", [&](json& d) { d["integrity"]["digest"] = digest.substr(1); }, absent},
        {"digest of 65", [&](json& d) { d["integrity"]["digest"] = digest + "a"; }, absent},
        {"digest with g", [&](json& d) { d["integrity"]["digest"] = "g" + digest.substr(1); }, absent},
        {"digest a number", [](json& d) { d["integrity"]["digest"] = 7; }, absent},
        {"no block", [](json& d) { d.erase("integrity"); }, absent},
        {"authenticated", [](json& d) { d["integrity"]["provenance_authenticated"] = true; }, signature},
        {"authenticated as text", [](json& d) { d["integrity"]["provenance_authenticated"] = "false"; }, signature},
        {"no authenticated flag", [](json& d) { d["integrity"].erase("provenance_authenticated"); }, signature},
        {"other kind", [](json& d) { d["integrity"]["kind"] = "signature"; }, signature},
        {"signature before mismatch",
         [](json& d) {
             // Both the content and the kind are wrong here. The signature message comes back, so
             // the kind is looked at before the digest is compared.
             d["name"] = "z";
             d["integrity"]["kind"] = "x";
         },
         signature},
    };
    for (const Row& row : rows) {
        // Each row edits its own copy, so an edit cannot leak into the next row.
        json document = sealed;
        row.edit(document);
        // Taken after the edit, so the last expectation compares the document with what the
        // verifier was given and shows that verifying changes nothing, even on refusal.
        const json before = document;
        auto result = verify_stack_document_integrity(document, label);
        EXPECT_EQ(outcome(result), row.expected) << row.name;
        if (result) EXPECT_EQ(*result, digest) << row.name;
        EXPECT_EQ(document, before) << row.name;
    }
}

// One rule for short texts: trim Unicode white space, then require valid UTF-8, a length within
// the bounds, and neither angle brackets nor control characters. The result is the trimmed text,
// and the caller's label opens the refusal.
TEST(StackArenaIntegrity, BoundedTextTable) {
    struct Row {
        std::string text;
        std::size_t min;
        std::size_t max;
        std::string expected;  // the trimmed text, or the message
    };
    // Exactly at the limit of 160 characters although it is 320 bytes long, so accepting it proves
    // that characters are counted.
    const std::string accented_160 = repeat("é", 160);
    // Trimming comes before the length check, so four spaces fail a minimum of 1. U+0085 shows
    // both sides of the rule: at the ends it is trimmed as white space, between letters it is
    // refused as a control character. U+009F is refused and U+00A1 is taken, which places the
    // upper edge of the control range between them. The text with a NUL needs its explicit length
    // of 3, or the string would end after "a".
    const std::vector<Row> rows = {
        {"  Deux mots  ", 2, 160, "Deux mots"},
        {"\u00a0\u3000Nom\u2029\t", 2, 160, "Nom"},
        {"    ", 1, 96, "Nom invalide."},
        {"", 1, 96, "Nom invalide."},
        {"a", 2, 160, "Nom invalide."},
        {"ab", 2, 160, "ab"},
        {"a<b", 2, 160, "Nom invalide."},
        {"ab>", 2, 160, "Nom invalide."},
        {"a\tb", 2, 160, "Nom invalide."},
        {"a\nb", 2, 160, "Nom invalide."},
        {"a\u0085b", 2, 160, "Nom invalide."},
        {"\u0085ab\u0085", 2, 160, "ab"},
        {"a\u009fb", 2, 160, "Nom invalide."},
        {"a\u007fb", 2, 160, "Nom invalide."},
        {"a\u00a1b", 2, 160, "a\u00a1b"},
        {std::string("a\0b", 3), 2, 160, "Nom invalide."},
        {"\xff\xfe", 1, 160, "Nom invalide."},
        {accented_160, 2, 160, accented_160},
        {accented_160 + "é", 2, 160, "Nom invalide."},
        {repeat("x", 96), 2, 96, repeat("x", 96)},
        {repeat("x", 97), 2, 96, "Nom invalide."},
    };
    for (const Row& row : rows) {
        auto result = check_bounded_text(row.text, row.min, row.max, "Nom");
        // Uses the value instead of outcome(), because the trimmed text is part of what is being
        // checked.
        EXPECT_EQ(result ? *result : result.error(), row.expected) << row.text;
    }
}

// ---- Tasks ----

TEST(StackArenaTasks, CatalogueLookups) {
    auto none = stack_task_catalog(std::nullopt);
    ASSERT_TRUE(none.has_value()) << none.error();
    EXPECT_EQ(none->id, kGreenfieldTaskId);
    EXPECT_EQ(none->title, "Dezize Dara - construction v1");
    EXPECT_EQ(none->track, "greenfield_browser_game");
    EXPECT_EQ(none->contract, dezize_dara_benchmark_json());
    // The order of the files is relied on elsewhere: BundleDigests alters files[1] and expects the
    // refusal to name styles.css.
    EXPECT_EQ(none->files[0].name, "index.html");
    EXPECT_EQ(none->files[1].name, "styles.css");
    EXPECT_EQ(none->files[2].name, "game.js");

    auto repair = stack_task_catalog(std::string(kRepairTaskId));
    ASSERT_TRUE(repair.has_value()) << repair.error();
    EXPECT_EQ(repair->title, "Dezize Dara Repair v1");
    EXPECT_EQ(repair->mode, "maintenance");
    EXPECT_EQ(repair->issue_tickets_total, 4u);
    EXPECT_EQ(repair->contract, maintenance_task_document_text());
    // A second lookup has to give the same file contents, as the bundle digest is computed from
    // them.
    auto twice = stack_task_catalog(std::string(kRepairTaskId));
    ASSERT_TRUE(twice.has_value());
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(twice->files[i].content, repair->files[i].content);

    // A stray space before or after the id, or capitals, is enough to be refused: the lookup
    // neither trims nor folds case.
    for (std::string id : {" dezize-dara-repair-v1", "", "DEZIZE-DARA-REPAIR-V1", "dezize-dara-greenfield-v1 "}) {
        EXPECT_EQ(outcome(stack_task_catalog(id)), "Piste TrialWorks inconnue.") << id;
    }
}

// The bundle digest rebuilt from the lines "starter/<name>:<hex>", sorted, LF
// after each.
std::string bundle_from_lines(const StackTask& task) {
    std::vector<std::string> lines;
    // Hashes the file contents directly rather than reading digests stored in the task, so a wrong
    // stored digest cannot confirm itself.
    for (const StackStarterFile& file : task.files)
        lines.push_back("starter/" + file.name + ":" + core::sha256_hex(file.content));
    // The catalogue order is index, styles, game; sorted it becomes game, index, styles. The names
    // already differ at their first letter, so the hex part does not influence the order.
    std::sort(lines.begin(), lines.end());
    EXPECT_TRUE(lines[0].starts_with("starter/game.js:"));
    EXPECT_TRUE(lines[2].starts_with("starter/styles.css:"));
    return core::sha256_hex(lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n");
}

// Checks the bundle digest three ways: rebuilt from lines, computed by starter_bundle_digest, and
// stored in the task.
TEST(StackArenaTasks, BundleDigests) {
    const json benchmark = json::parse(dezize_dara_benchmark_json());
    for (const std::optional<std::string>& id :
         {std::optional<std::string>{}, std::optional<std::string>{std::string(kRepairTaskId)}}) {
        auto task = stack_task_catalog(id);
        ASSERT_TRUE(task.has_value()) << task.error();
        const std::string expected = bundle_from_lines(*task);
        EXPECT_EQ(starter_bundle_digest(*task).value_or(""), expected) << task->id;
        EXPECT_EQ(task->bundle_sha256, expected) << task->id;
        // The benchmark document records the greenfield starter, so the comparison is made for
        // that track alone.
        if (task->mode == "greenfield") EXPECT_EQ(benchmark["/starter/bundle_sha256"_json_pointer], expected);

        // One added space is enough to refuse the starter, and the message names the file. So the
        // files are checked one by one, and not merely through the bundle digest.
        StackTask altered = *task;
        altered.files[1].content += " ";
        EXPECT_EQ(outcome(starter_bundle_digest(altered)), "Starter TrialWorks " + task->id + " altere: styles.css.");
        // Starts again from the good task, so the file contents match once more and the recorded
        // bundle digest is the one thing left to be wrong.
        altered = *task;
        altered.bundle_sha256 = std::string(64, '0');
        EXPECT_EQ(outcome(starter_bundle_digest(altered)),
                  "Empreinte du bundle TrialWorks " + task->id + " incoherente.");
    }
}

// A descriptor built from a task must resolve back to that task, and a descriptor with an altered
// member must not. Both tracks go through the same rows.
TEST(StackArenaTasks, DescriptorRoundTrip) {
    for (const std::optional<std::string>& id :
         {std::optional<std::string>{}, std::optional<std::string>{std::string(kRepairTaskId)}}) {
        // value() throws when the result holds an error, which fails the test at once; nothing
        // below would make sense without a task.
        const StackTask task = stack_task_catalog(id).value();
        const json descriptor = build_task_descriptor(task).value();
        const bool repair = task.mode == "maintenance";
        // The specification digest is taken over the parsed contract, so spacing in the contract
        // text does not enter it. The ticket count is 4 for repair and 0 for greenfield.
        EXPECT_EQ(descriptor, (json{{"id", task.id},
                                    {"title", task.title},
                                    {"version", "1.0.0-exploratory"},
                                    {"task_family", repair ? "maintenance_browser_game" : "greenfield_browser_game"},
                                    {"mode", repair ? "maintenance" : "greenfield"},
                                    {"spec_sha256", test::node_digest(json::parse(task.contract))},
                                    {"starter_bundle_sha256", bundle_from_lines(task)},
                                    {"issue_tickets_total", repair ? 4 : 0},
                                    {"final_benchmark_id", "dezize-dara-v1"},
                                    {"same_final_evaluator", true}}));
        EXPECT_EQ(resolve_task_descriptor(descriptor).value().id, task.id);

        struct Row {
            std::string name;
            std::function<void(json&)> edit;
            std::string expected;
        };
        const std::string altered = "Identite de tache TrialWorks alteree.";
        // The id decides which message applies: missing or not text is absent, unknown is an
        // unknown track, and a known id with any difference tried here is an altered identity. The
        // float row turns 4 into 4.0, which json's == would call equal, so the comparison has to
        // be stricter about number types than that operator.
        const std::vector<Row> rows = {
            {"tickets as float",
             [](json& d) { d["issue_tickets_total"] = static_cast<double>(d["issue_tickets_total"].get<int>()); },
             altered},
            {"title changed", [](json& d) { d["title"] = "Autre"; }, altered},
            {"member removed", [](json& d) { d.erase("version"); }, altered},
            {"member added", [](json& d) { d["extra"] = true; }, altered},
            {"evaluator as text", [](json& d) { d["same_final_evaluator"] = "true"; }, altered},
            {"id a number", [](json& d) { d["id"] = 7; }, "Identite de tache TrialWorks absente."},
            {"no id", [](json& d) { d.erase("id"); }, "Identite de tache TrialWorks absente."},
            {"not an object", [](json& d) { d = json::array(); }, "Identite de tache TrialWorks absente."},
            {"other id", [](json& d) { d["id"] = "dezize-dara-v2"; }, "Piste TrialWorks inconnue."},
        };
        for (const Row& row : rows) {
            json edited = descriptor;
            row.edit(edited);
            EXPECT_EQ(outcome(resolve_task_descriptor(edited)), row.expected) << task.id << ": " << row.name;
        }
    }
}

// The benchmark block describes the final evaluator shared by both tracks, and its specification
// and starter digests are those of the greenfield task.
TEST(StackArenaTasks, BenchmarkBlock) {
    const json block = stack_benchmark_document().value();
    const json benchmark = json::parse(dezize_dara_benchmark_json());
    const json greenfield = build_task_descriptor(stack_task_catalog(std::nullopt).value()).value();
    // Seven members are checked by name below, so the count rules out an eighth one slipping in
    // unnoticed.
    EXPECT_EQ(block.size(), 7u);
    EXPECT_EQ(block["id"], "dezize-dara-v1");
    EXPECT_EQ(block["version"], benchmark["version"]);
    EXPECT_EQ(block["visible_contract_version"], "1.0.0");
    EXPECT_EQ(block["track"], "guided_multi_ai_arrangement");
    EXPECT_EQ(block["spec_sha256"], greenfield["spec_sha256"]);
    EXPECT_EQ(block["starter_bundle_sha256"], benchmark["/starter/bundle_sha256"_json_pointer]);
    // Checks the form of the digest and not its value, so a change to the visible contract does
    // not break this test.
    EXPECT_TRUE(core::is_hex_digest(block["visible_contract_sha256"].get<std::string>()));
}

// ---- Arrangements ----

std::vector<StackStageInput> inputs_of(const json& stages) {
    std::vector<StackStageInput> out;
    for (const json& s : stages) out.push_back(read_stack_stage_input(s).value());
    return out;
}

// The rules run in passes over the whole arrangement: the count first, then the roles and
// providers of all stages, then their order, then the identity and version texts. A missing
// builder has a message of its own.
TEST(StackArenaArrangement, RulesInOrder) {
    struct Row {
        std::string name;
        json stages;
        std::string expected;
    };
    const std::string count = "Une stack guidee doit contenir entre 1 et 5 etapes.";
    const std::string roles = "Roles ou fournisseurs de la stack guides invalides.";
    const std::string order = "Les etapes de la stack ne respectent pas l'ordre de travail.";
    const std::string identity = "Identite du worker invalide.";
    const std::string version = "Version du worker invalide.";
    const std::string builder = "La stack guidee doit contenir un builder.";
    // The sixth stage also repeats the builder role. The count message still comes back, so the
    // number of stages is checked before duplicates are.
    json six = five_stages();
    six.push_back(stage("builder", "openai_codex"));
    // Repeating a role gives the roles message, whereas repeating a provider is allowed. With a
    // misplaced reviewer followed by an unknown provider the provider wins, so roles and providers
    // are checked for the whole list before the order is. Stages may be skipped as long as those
    // present keep their order. Limits count characters: 160 accented letters pass for an identity
    // and 161 do not, while a version of 97 characters is too long.
    const std::vector<Row> rows = {
        {"no stage", json::array(), count},
        {"six stages", six, count},
        {"five stages", five_stages(), "accepted"},
        {"one builder", json::array({stage("builder", "openai_codex")}), "accepted"},
        {"planner builder final",
         json::array(
             {stage("planner", "xai_grok"), stage("builder", "zai_glm"), stage("final_verifier", "other_official")}),
         "accepted"},
        {"unknown role", json::array({stage("coder", "openai_codex")}), roles},
        {"capital role", json::array({stage("Builder", "openai_codex")}), roles},
        {"unknown provider", json::array({stage("builder", "openai")}), roles},
        {"two builders", json::array({stage("builder", "openai_codex"), stage("builder", "openai_codex")}), roles},
        {"builder then planner", json::array({stage("builder", "openai_codex"), stage("planner", "openai_codex")}),
         order},
        {"bad provider after bad order", json::array({stage("reviewer", "openai_codex"), stage("builder", "nobody")}),
         roles},
        {"order before identity",
         json::array({stage("reviewer", "openai_codex"), stage("builder", "openai_codex", "x")}), order},
        {"identity of one character", json::array({stage("builder", "openai_codex", "x")}), identity},
        {"identity with <", json::array({stage("builder", "openai_codex", "Codex <CLI>")}), identity},
        {"identity with a tab", json::array({stage("builder", "openai_codex", "Codex\tCLI")}), identity},
        {"identity with U+0085", json::array({stage("builder", "openai_codex", "Codex\u0085CLI")}), identity},
        {"identity of 160 accented", json::array({stage("builder", "openai_codex", repeat("é", 160))}), "accepted"},
        {"identity of 161 accented", json::array({stage("builder", "openai_codex", repeat("é", 161))}), identity},
        {"empty version", json::array({stage("builder", "openai_codex", "Codex", "")}), version},
        {"identity before version", json::array({stage("builder", "openai_codex", "x", "")}), identity},
        {"version of 97", json::array({stage("builder", "openai_codex", "Codex", repeat("1", 97))}), version},
        {"no builder", json::array({stage("planner", "openai_codex")}), builder},
        {"builder last rule", json::array({stage("planner", "openai_codex"), stage("reviewer", "openai_codex")}),
         builder},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(outcome(validate_stack_arrangement(inputs_of(row.stages))), row.expected) << row.name;
    }
}

// A validated arrangement is rewritten, not just approved: role, provider, identity and version
// are trimmed, no-break space included, and the ordinal comes from the position, starting at 1.
// Later steps can therefore compare roles and providers exactly.
TEST(StackArenaArrangement, StageObjectsAreTrimmed) {
    auto stages = validate_stack_arrangement(
        inputs_of(json::array({stage(" planner\u00a0", "\tanthropic_claude ", "  Claude Code ", " 2.1 "),
                               stage("builder", "ollama_local", "qwen", "7b")})));
    ASSERT_TRUE(stages.has_value()) << stages.error();
    EXPECT_EQ(*stages, json::parse(R"([
        {"ordinal": 1, "role": "planner", "provider": "anthropic_claude", "identity": "Claude Code",
         "version": "2.1", "execution_by_korvanta": false},
        {"ordinal": 2, "role": "builder", "provider": "ollama_local", "identity": "qwen", "version": "7b",
         "execution_by_korvanta": false}])"));
}

// The lane depends on how many stages have exactly the provider ollama_local: if all do it is
// local, if none do it is subscription, and a mixture is hybrid.
TEST(StackArenaArrangement, LaneTable) {
    struct Row {
        json stages;
        std::string lane;
    };
    // A stage without a provider counts as not local, so next to a local one it makes the lane
    // hybrid. A trailing space also stops a provider from being local, which is why stages need
    // trimming before the lane is derived.
    const std::vector<Row> rows = {
        {json::parse(R"([{"provider": "openai_codex"}])"), "subscription"},
        {json::parse(R"([{"provider": "ollama_local"}])"), "local"},
        {json::parse(R"([{"provider": "ollama_local"}, {"provider": "openai_codex"}])"), "hybrid"},
        {json::parse(R"([{"provider": "ollama_local"}, {"provider": "ollama_local"}])"), "local"},
        {json::parse(R"([{"provider": "ollama_local"}, {}])"), "hybrid"},
        {json::parse(R"([{"provider": "ollama_local "}])"), "subscription"},
        {json::parse(R"([{"provider": 3}, {"provider": null}])"), "subscription"},
    };
    for (const Row& row : rows) EXPECT_EQ(derive_stack_lane(row.stages), row.lane) << row.stages.dump();
}

TEST(StackArenaArrangement, StageLineDefaults) {
    // Only non-negative whole numbers survive as ordinals: the text "1", the number -3 and the
    // float 1.0 all print as 0. A missing role and the numeric role 5 both print as "etape", so a
    // wrong type is treated like an absence.
    EXPECT_EQ(format_stage_lines(json::parse(R"([
        {"ordinal": 2, "role": "builder", "provider": "openai_codex", "identity": "Codex CLI", "version": "0.9"},
        {"ordinal": "1", "role": "planner", "provider": "xai_grok", "version": "4"},
        {"ordinal": -3},
        {"ordinal": 1.0, "role": 5}])")),
              (std::vector<std::string>{"2. builder - Codex CLI 0.9 (openai_codex)", "0. planner - worker 4 (xai_grok)",
                                        "0. etape - worker version inconnue (provider)",
                                        "0. etape - worker version inconnue (provider)"}));
}

// A heading and five rules, the same in each brief. The line with the number of runs follows them
// but depends on the plan, so the tests add or check it separately.
const std::vector<std::string> kBriefRules = {
    "## Regles du ring",
    "- Utiliser chaque outil dans son environnement officiel, avec le compte de l'utilisateur.",
    "- Ne pas modifier le challenge, les tests, les seeds ou les permissions.",
    "- Chaque relais transmet uniquement l'artefact et le handoff prevus.",
    "- Compter toute correction semantique ou edition manuelle.",
    "- Korvanta n'automatise aucun abonnement et n'inspecte aucun jeton.",
};
// One line of the brief although it is wrapped here: adjacent literals are joined by the compiler
// with nothing in between, so each piece must carry its own trailing space.
constexpr std::string_view kBriefLastLine =
    "Une fois le dernier relais termine, selectionner uniquement le dossier contenant les trois fichiers finaux dans "
    "Korvanta.";
// Names the three files an entry must keep. The same names appear as the starter files of the
// catalogue.
constexpr std::string_view kBriefFilesLine =
    "Le resultat final doit conserver exactement `index.html`, `styles.css` et `game.js`, rester hors ligne, "
    "fonctionner au clavier, a la souris et au tactile, et respecter l'API visible versionnee.";
// Shared by both tracks, whose briefs promise the same final evaluator; the repair brief has it
// six lines further down.
constexpr std::string_view kBriefEvaluatorLine =
    "Le meme evaluateur final applique 7 checks statiques, 39 checks visibles et 5 familles de holdout.";

// Pins the greenfield brief as a whole. The compiler hashes this text into brief_sha256, so a
// changed space or blank line changes plans and must be a deliberate edit here too.
TEST(StackArenaArrangement, GreenfieldBriefLineByLine) {
    const StackTask task = stack_task_catalog(std::nullopt).value();
    const json stages = json::parse(
        R"([{"ordinal": 1, "role": "builder", "provider": "openai_codex", "identity": "Codex CLI", "version": "0.9.1"}])");
    const std::string brief = compose_stack_brief("Ring Alpha", stages, 3, task);
    std::vector<std::string> expected = {
        "# TrialWorks Arcade - Ring Alpha",
        "",
        "Tache: Dezize Dara - construction v1 (`dezize-dara-greenfield-v1`).",
        "Famille: `greenfield_browser_game`.",
        "Juge final: Dezize Dara v1.",
        "",
        "Objectif: Terminer le mini-jeu web deterministe fourni dans `workspace/`.",
        std::string(kBriefFilesLine),
        "",
        std::string(kBriefEvaluatorLine),
        "",
        "## Arrangement scelle",
        "1. builder - Codex CLI 0.9.1 (openai_codex)",
        "",
    };
    // The fixed rules go between the stage list and the line with the run count, after the blank
    // line that ends the first block.
    expected.insert(expected.end(), kBriefRules.begin(), kBriefRules.end());
    expected.push_back("- Objectif arcade: 3 runs independants avec le meme brief.");
    expected.push_back("");
    expected.push_back(std::string(kBriefLastLine));
    // 14 lines up to the blank after the stage, 6 rules and 3 closing lines make 23. With more
    // stages the part after the list moves down by one line per stage.
    ASSERT_EQ(expected.size(), 23u);
    EXPECT_EQ(split_lf(brief), expected);
    // Lines are joined with LF and not ended by it; a final LF would also show up in split_lf as
    // one more empty line.
    EXPECT_FALSE(brief.ends_with("\n"));
}

// The repair brief is the greenfield layout with a ticket section inserted: a heading, four
// tickets and a blank line, so 23 + 6 = 29 lines for one stage. The indexes below follow from that
// shift.
TEST(StackArenaArrangement, RepairBriefLineByLine) {
    const StackTask task = stack_task_catalog(std::string(kRepairTaskId)).value();
    const json stages = json::parse(R"([
        {"ordinal": 1, "role": "builder", "provider": "openai_codex", "identity": "Codex CLI", "version": "0.9.1"}])");
    const std::vector<std::string> lines = split_lf(compose_stack_brief("Ring Beta", stages, 5, task));
    ASSERT_EQ(lines.size(), 29u);
    EXPECT_EQ(lines[2], "Tache: Dezize Dara Repair v1 (`dezize-dara-repair-v1`).");
    EXPECT_EQ(lines[3], "Famille: `maintenance_browser_game`.");
    EXPECT_EQ(lines[6],
              "Objectif: Reprendre le projet existant dans `workspace/`, diagnostiquer puis corriger les quatre "
              "tickets publics sans changer les regles du jeu.");
    // The range is half open and takes indexes 9 to 15: the heading at 9, the tickets at 10 to 13,
    // the blank at 14 and the evaluator line at 15.
    EXPECT_EQ(
        std::vector<std::string>(lines.begin() + 9, lines.begin() + 16),
        (std::vector<std::string>{
            "## Tickets de maintenance", "- SMR-RESET-01 : Reinitialiser doit conserver le seed courant.",
            "- SMR-SEED-02 : les transformations versionnees doivent dependre du seed.",
            "- SMR-WIN-03 : connected_pairs et won doivent suivre les chemins acceptes.",
            "- SMR-MOBILE-04 : aucun debordement horizontal a 390 x 844.", "", std::string(kBriefEvaluatorLine)}));
    // In the greenfield brief this line is at index 20, and the six ticket lines move it to 26.
    // The number in it is the target of 5 passed above.
    EXPECT_EQ(lines[26], "- Objectif arcade: 5 runs independants avec le meme brief.");
    EXPECT_EQ(lines[28], kBriefLastLine);
}

// A stage card combines one stage with the arrangement label and the task, and picks its
// instruction by role and track.
TEST(StackArenaArrangement, StageCards) {
    const StackTask greenfield = stack_task_catalog(std::nullopt).value();
    const StackTask repair = stack_task_catalog(std::string(kRepairTaskId)).value();
    const json verifier = json::parse(R"({"ordinal": 3, "role": "final_verifier", "provider": "ollama_local",
        "identity": "qwen3", "version": "30b", "execution_by_korvanta": false})");
    // The whole card is compared, so it also shows that execution_by_korvanta from the stage is
    // not carried over; the card states automatic_execution instead.
    EXPECT_EQ(build_stage_card(verifier, "Ring", repair), json::parse(R"({
        "ordinal": 3, "role": "final_verifier", "provider": "ollama_local", "identity": "qwen3", "version": "30b",
        "arrangement_label": "Ring", "task_id": "dezize-dara-repair-v1", "task_family": "maintenance_browser_game",
        "instruction": "Verifier les quatre tickets et le contrat final sans ajouter de fonctionnalite.",
        "input_scope": "previous_handoff_and_workspace", "output_scope": "bounded_final_review",
        "hidden_suite_access": false, "automatic_execution": false})"));
    const json planner = json::parse(R"({"ordinal": 1, "role": "planner", "provider": "xai_grok",
        "identity": "Grok", "version": "4"})");
    const json card = build_stage_card(planner, "Ring", greenfield);
    EXPECT_EQ(card["instruction"],
              "Produire un plan de construction borne et un handoff vers le builder. Ne pas modifier les tests.");
    // The first planner starts from the brief, while the verifier above starts from the previous
    // handoff and the workspace.
    EXPECT_EQ(card["input_scope"], "sealed_public_brief");
    EXPECT_EQ(card["output_scope"], "workspace_or_bounded_handoff");
    EXPECT_EQ(card["task_family"], "greenfield_browser_game");

    // A role that is not text falls back to builder, both in the role member and in the
    // instruction. The missing ordinal and identity become null and are not left out, so a reader
    // finds the members present.
    const json bare = build_stage_card(json::parse(R"({"role": 4})"), "Ring", greenfield);
    EXPECT_EQ(bare["role"], "builder");
    EXPECT_EQ(bare["instruction"],
              "Construire ou completer les trois fichiers du mini-jeu a partir du brief et du handoff precedent.");
    EXPECT_TRUE(bare["ordinal"].is_null());
    EXPECT_TRUE(bare["identity"].is_null());
    // A role that is text but unknown is handled differently from one that is no text: it gets a
    // general instruction and not the builder's.
    EXPECT_EQ(build_stage_card(json::parse(R"({"role": "tester"})"), "Ring", repair)["instruction"],
              "Executer l'etape declaree sans modifier le challenge.");
}

// The reference is the part of a receipt that a plan carries. It always has the same members, with
// nulls and zeros when no suite is sealed.
TEST(StackArenaArrangement, HiddenSuiteReference) {
    EXPECT_EQ(stack_hidden_suite_reference(std::nullopt), json::parse(R"({"status": "not_sealed", "suite_id": null,
        "suite_digest": null, "receipt_digest": null, "hidden_seeds_total": 0, "private_checks_total": 0})"));
    const json receipt = sealed_receipt(5);
    const json ref = stack_hidden_suite_reference(receipt);
    EXPECT_EQ(ref["status"], "locally_sealed");
    EXPECT_EQ(ref["hidden_seeds_total"], 5);
    EXPECT_EQ(ref["suite_id"], receipt["suite_id"]);
    EXPECT_EQ(ref["receipt_digest"], receipt["/integrity/digest"_json_pointer]);
    // Two digests must not be confused: suite_digest belongs to the suite, receipt_digest is the
    // integrity digest of the receipt itself.
    EXPECT_NE(ref["receipt_digest"], receipt["suite_digest"]);
    // Building the reference does not check the receipt. A numeric suite_id is copied as it is, a
    // missing block gives a null digest and a missing count gives 0, yet the status is still
    // locally_sealed. The compiler therefore has to refuse a bad receipt on its own.
    json bare = receipt;
    bare.erase("integrity");
    bare.erase("private_checks_total");
    bare["suite_id"] = 12;
    const json bare_ref = stack_hidden_suite_reference(bare);
    EXPECT_EQ(bare_ref["status"], "locally_sealed");
    EXPECT_TRUE(bare_ref["receipt_digest"].is_null());
    EXPECT_EQ(bare_ref["private_checks_total"], 0);
    EXPECT_EQ(bare_ref["suite_id"], 12);
}

// ---- The plan compile ----

TEST(StackArenaCompile, RequestReaders) {
    const json request = one_builder_request();
    auto by_name = read_stack_plan_request(request);
    ASSERT_TRUE(by_name.has_value()) << by_name.error();
    EXPECT_FALSE(by_name->task_id.has_value());
    EXPECT_EQ(by_name->stages.size(), 1u);
    EXPECT_EQ(by_name->cost_profile.monthly_subscription_eur, 20.0);

    // The positional order is schema, task id, label, target, stages, cost profile. A stage is
    // role, provider, identity, version, and a cost profile is monthly price followed by hardware
    // price, so null and 1.5 here mean an undeclared subscription and 1.5 per run.
    const json as_array = json::array({request["schema"], kRepairTaskId, "Ring", 5,
                                       json::array({json::array({"builder", "openai_codex", "Codex", "1"})}),
                                       json::array({nullptr, 1.5})});
    auto positional = read_stack_plan_request(as_array);
    ASSERT_TRUE(positional.has_value()) << positional.error();
    EXPECT_EQ(positional->task_id, std::string(kRepairTaskId));
    EXPECT_EQ(positional->stages[0].identity, "Codex");
    EXPECT_FALSE(positional->cost_profile.monthly_subscription_eur.has_value());
    EXPECT_EQ(positional->cost_profile.local_hardware_amortization_eur_per_run, 1.5);

    struct Row {
        std::string name;
        std::function<void(json&)> edit;
    };
    // Each row breaks a type or leaves out something required. The target must be written as an
    // integer, so even 3.0 is refused although its value is allowed. A missing price member is a
    // different case from a price that is null, and the cost profile itself cannot be left out.
    const std::vector<Row> unreadable = {
        {"negative target", [](json& r) { r["target_runs"] = -3; }},
        {"fraction target", [](json& r) { r["target_runs"] = 3.5; }},
        {"target 3.0", [](json& r) { r["target_runs"] = 3.0; }},
        {"no label", [](json& r) { r.erase("label"); }},
        {"no cost profile", [](json& r) { r.erase("cost_profile"); }},
        {"stage version a number", [](json& r) { r["stages"][0]["version"] = 1; }},
        {"stage of three",
         [](json& r) {
             // Three elements where the positional form needs four: the version is missing, and
             // the reader does not fill it in.
             r["stages"][0] = json::array({"builder", "openai_codex", "Codex"});
         }},
        {"price as text", [](json& r) { r["cost_profile"]["monthly_subscription_eur"] = "20"; }},
        {"cost profile of one", [](json& r) { r["cost_profile"] = json::array({1}); }},
        {"stages an object", [](json& r) { r["stages"] = json::object(); }},
    };
    for (const Row& row : unreadable) {
        json edited = request;
        row.edit(edited);
        // Checks that the request is refused but not with which words, since these messages depend
        // on the shape error met.
        EXPECT_FALSE(read_stack_plan_request(edited).has_value()) << row.name;
    }
    // Removes the last element, the cost profile, so five remain: the array form cannot be
    // shortened either.
    json five = as_array;
    five.erase(5);
    EXPECT_FALSE(read_stack_plan_request(five).has_value());
    // Extra named members are skipped at the top level, in a stage and in the cost profile, so a
    // caller may send more than is read.
    json extra = request;
    extra["comment"] = "ignored";
    extra["stages"][0]["note"] = 1;
    extra["cost_profile"]["note"] = 1;
    EXPECT_TRUE(read_stack_plan_request(extra).has_value());
}

// Each row starts from a request that compiles and expects the first rule it breaks. The rows show
// this order: schema and target, label, stages, monthly price, hardware price.
TEST(StackArenaCompile, RefusalsInOrder) {
    struct Row {
        std::string name;
        std::function<void(json&)> edit;
        std::string expected;
    };
    const std::string contract = "Contrat de stack guidee invalide.";
    const std::string label = "Nom de la stack invalide.";
    // Six stages that also repeat the builder, so the count rule has to speak before the duplicate
    // rule.
    json six = five_stages();
    six.push_back(stage("builder", "openai_codex"));
    const std::vector<Row> rows = {
        {"target 4 before a bad label",
         [](json& r) {
             // Target 4 lies between two targets that are taken, 3 and 5, so this is not a range
             // check. The label is broken as well, and the contract message shows that the target
             // comes first.
             r["target_runs"] = 4;
             r["label"] = "<";
         },
         contract},
        {"plan schema before a bad label",
         [](json& r) {
             // The schema of a finished plan is not the schema of a request. The label " A " would
             // fail too, since one character is left after trimming.
             r["schema"] = kStackPlanSchema;
             r["label"] = " A ";
         },
         contract},
        {"label A", [](json& r) { r["label"] = " A "; }, label},
        {"label with >", [](json& r) { r["label"] = "Ring > autre"; }, label},
        {"label of 97", [](json& r) { r["label"] = repeat("x", 97); }, label},
        {"label before stages",
         [](json& r) {
             // Label and stages are both unusable; the label message comes first.
             r["label"] = "";
             r["stages"] = json::array();
         },
         label},
        {"six stages", [&](json& r) { r["stages"] = six; }, "Une stack guidee doit contenir entre 1 et 5 etapes."},
        {"builder planner",
         [](json& r) {
             r["stages"] = json::array({stage("builder", "openai_codex"), stage("planner", "xai_grok")});
         },
         "Les etapes de la stack ne respectent pas l'ordre de travail."},
        {"two builders",
         [](json& r) {
             // The two builders have different providers, so the refusal comes from the repeated
             // role.
             r["stages"] = json::array({stage("builder", "openai_codex"), stage("builder", "xai_grok")});
         },
         "Roles ou fournisseurs de la stack guides invalides."},
        {"capital role", [](json& r) { r["stages"][0]["role"] = "Builder"; },
         "Roles ou fournisseurs de la stack guides invalides."},
        {"identity of one", [](json& r) { r["stages"][0]["identity"] = "C"; }, "Identite du worker invalide."},
        {"identity with <", [](json& r) { r["stages"][0]["identity"] = "Codex<"; }, "Identite du worker invalide."},
        {"identity with a tab", [](json& r) { r["stages"][0]["identity"] = "Co\tdex"; },
         "Identite du worker invalide."},
        {"identity with U+0085", [](json& r) { r["stages"][0]["identity"] = "Co\u0085dex"; },
         "Identite du worker invalide."},
        {"160 accented", [](json& r) { r["stages"][0]["identity"] = repeat("é", 160); }, "accepted"},
        {"161 accented", [](json& r) { r["stages"][0]["identity"] = repeat("é", 161); },
         "Identite du worker invalide."},
        {"stages before prices",
         [](json& r) {
             // A bad role together with a negative price: stages are settled before prices are
             // looked at.
             r["stages"][0]["role"] = "x";
             r["cost_profile"]["monthly_subscription_eur"] = -1;
         },
         "Roles ou fournisseurs de la stack guides invalides."},
        {"monthly 10000", [](json& r) { r["cost_profile"]["monthly_subscription_eur"] = 10000; }, "accepted"},
        {"monthly 10000.5", [](json& r) { r["cost_profile"]["monthly_subscription_eur"] = 10000.5; },
         "Engagement mensuel invalide."},
        {"monthly negative", [](json& r) { r["cost_profile"]["monthly_subscription_eur"] = -0.5; },
         "Engagement mensuel invalide."},
        {"monthly infinite",
         [](json& r) { r["cost_profile"]["monthly_subscription_eur"] = std::numeric_limits<double>::infinity(); },
         "Engagement mensuel invalide."},
        {"monthly before hardware",
         [](json& r) {
             // Both prices exceed the limit of 10000, and the monthly one is reported.
             r["cost_profile"]["monthly_subscription_eur"] = 10001;
             r["cost_profile"]["local_hardware_amortization_eur_per_run"] = 10001;
         },
         "Engagement mensuel invalide."},
        {"hardware 10000.01", [](json& r) { r["cost_profile"]["local_hardware_amortization_eur_per_run"] = 10000.01; },
         "Amortissement materiel invalide."},
        {"local stack with a subscription",
         [](json& r) {
             // Changing the only stage to ollama_local makes the lane local, and a local stack
             // must not declare a subscription. The price of 5 would be fine with another
             // provider.
             r["stages"][0]["provider"] = "ollama_local";
             r["cost_profile"]["monthly_subscription_eur"] = 5;
         },
         "Une stack entierement locale ne doit pas declarer d'abonnement IA."},
        {"local stack with 0.00004",
         [](json& r) {
             // With four decimals 0.00004 becomes 0, so no subscription is declared any more. The
             // local rule works on the rounded price and not on the one given.
             r["stages"][0]["provider"] = "ollama_local";
             r["cost_profile"]["monthly_subscription_eur"] = 0.00004;
         },
         "accepted"},
        {"local stack with 0.00005",
         [](json& r) {
             // The nearest case on the other side: 0.00005 rounds up to 0.0001, which is above
             // zero and is refused.
             r["stages"][0]["provider"] = "ollama_local";
             r["cost_profile"]["monthly_subscription_eur"] = 0.00005;
         },
         "Une stack entierement locale ne doit pas declarer d'abonnement IA."},
        {"local stack with hardware",
         [](json& r) {
             // A local stack may declare what its hardware costs per run; the price it may not
             // have is the subscription.
             r["stages"][0]["provider"] = "ollama_local";
             r["cost_profile"]["monthly_subscription_eur"] = nullptr;
             r["cost_profile"]["local_hardware_amortization_eur_per_run"] = 0.4;
         },
         "accepted"},
        {"hybrid with a subscription",
         [](json& r) {
             // A single stage that is not local turns the lane into hybrid, and the subscription
             // price becomes legitimate again.
             r["stages"] = json::array({stage("builder", "ollama_local"), stage("reviewer", "openai_codex")});
             r["cost_profile"]["monthly_subscription_eur"] = 5;
         },
         "accepted"},
        {"repair id with a leading space", [](json& r) { r["task_id"] = " dezize-dara-repair-v1"; },
         "Piste TrialWorks inconnue."},
        {"empty task id", [](json& r) { r["task_id"] = ""; }, "Piste TrialWorks inconnue."},
        {"repair task", [](json& r) { r["task_id"] = kRepairTaskId; }, "accepted"},
        {"greenfield named", [](json& r) { r["task_id"] = kGreenfieldTaskId; }, "accepted"},
    };
    for (const Row& row : rows) {
        json request = one_builder_request();
        row.edit(request);
        EXPECT_EQ(outcome(compile_json(request)), row.expected) << row.name;
    }

    // Damages a good receipt in one member. The expected message is asked from the receipt
    // validator itself, so the test follows that rule's wording and checks just that the compiler
    // passes it on.
    json receipt = sealed_receipt();
    receipt["privacy"] = nullptr;
    auto refused = compile_json(one_builder_request(), receipt);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), test::refusal_of(validate_hidden_suite_receipt(receipt)));
    // Adds an unknown task to the bad receipt; getting the receipt's message again fixes which of
    // the two is checked first.
    json request = one_builder_request();
    request["task_id"] = "autre";
    EXPECT_EQ(outcome(compile_json(request, receipt)), refused.error()) << "the receipt is checked before the task";
}

// The versions the page's draft check takes and refuses are the seal's: a
// refused one is named by its stage; stages before it are checked first.
TEST(StackArenaCompile, StageVersionsAsThePageChecksThem) {
    // The accepted and refused versions live in a fixture file, found through the source directory
    // set by the build.
    const json versions =
        json::parse(test::file_text(std::filesystem::path(KVH_SOURCE_DIR) / "tests/fixtures/stack-stage-versions.json"));
    // The loop changes stages[2], which is the reviewer, and the message counts from 1, hence
    // stage 3.
    const std::string refusal =
        "La version de l'etape 3 (reviewer) n'est pas une version exacte (par exemple 1.2.3, 30b ou K2).";
    for (const auto& [list, expected] : {std::pair{versions.at("accepted"), std::string("accepted")},
                                         std::pair{versions.at("refused"), refusal}}) {
        for (const json& version : list) {
            json stages = five_stages();
            stages[2]["version"] = version;
            // The predicate gets text that is already trimmed, whereas compile_json gets the
            // version as it is listed and relies on the compiler to trim it. Both have to reach
            // the same verdict.
            EXPECT_EQ(is_stack_stage_version(core::trim_unicode_white_space_strict(version.get<std::string>())),
                      expected == "accepted")
                << version;
            EXPECT_EQ(outcome(compile_json(stage_request(stages))), expected) << version;
            // A second bad version further back. If stage 3 is good, the message moves on to stage
            // 5; if stage 3 is bad, it stays the one reported, so the first bad stage in order is
            // named.
            stages[4]["version"] = "latest";
            EXPECT_EQ(outcome(compile_json(stage_request(stages))),
                      expected == "accepted" ? "La version de l'etape 5 (final_verifier) n'est pas une version exacte "
                                               "(par exemple 1.2.3, 30b ou K2)."
                                             : refusal)
                << version;
        }
    }
}

// Stored prices have at most four decimals, and whole amounts are stored as integers. The same
// rule holds for both price members.
TEST(StackArenaCompile, PricesAreRoundedToFourDecimals) {
    struct Row {
        double given;
        json stored;
    };
    // 12.34567 becomes 12.3457, 0.00005 rises to 0.0001 and 0.00004 drops to 0. The value 60.0
    // must come out as 60.
    const std::vector<Row> rows = {{10000, 10000}, {0.00005, 0.0001}, {0.00004, 0}, {12.34567, 12.3457},
                                   {12.5, 12.5},   {60.0, 60},        {0, 0}};
    for (const Row& row : rows) {
        json request = one_builder_request();
        request["cost_profile"]["monthly_subscription_eur"] = row.given;
        request["cost_profile"]["local_hardware_amortization_eur_per_run"] = row.given;
        const json plan = compiled(request);
        for (std::string_view key : {"monthly_subscription_eur", "local_hardware_amortization_eur_per_run"}) {
            const json& stored = plan["cost_profile"][std::string(key)];
            // Compares the written text because json's == would accept 60.0 for 60. The spelling
            // matters here as the stored number goes into the sealed document.
            EXPECT_EQ(stored.dump(), row.stored.dump()) << row.given << " " << key;
        }
    }
    // Both prices are null in this request and must stay null: an unknown cost is not turned into
    // 0.
    const json none = compiled(stage_request(json::array({stage("builder", "openai_codex")}), nullptr, nullptr));
    EXPECT_TRUE(none["/cost_profile/monthly_subscription_eur"_json_pointer].is_null());
    EXPECT_TRUE(none["/cost_profile/local_hardware_amortization_eur_per_run"_json_pointer].is_null());
}

// Checks a plan member by member, from a request with spaces around its texts, so the values seen
// below are also proof that trimming happens before anything is derived.
TEST(StackArenaCompile, PlanDocument) {
    json request = stage_request(json::array(
        {stage(" planner ", "xai_grok", " Grok ", "4"), stage("builder", "ollama_local", "qwen3-coder", "30b")}));
    request["label"] = "  Ring Alpha  ";
    const json plan = compiled(request);
    const json expected_stages = json::parse(R"([
        {"ordinal": 1, "role": "planner", "provider": "xai_grok", "identity": "Grok", "version": "4",
         "execution_by_korvanta": false},
        {"ordinal": 2, "role": "builder", "provider": "ollama_local", "identity": "qwen3-coder", "version": "30b",
         "execution_by_korvanta": false}])");
    const json benchmark = stack_benchmark_document().value();
    const json task = build_task_descriptor(stack_task_catalog(std::nullopt).value()).value();
    // The plan id is built from these five members alone: label, stages, benchmark, task and
    // target. Prices, time and hidden suite are left out, so they can change without giving the
    // plan a new id.
    const json seed{{"label", "Ring Alpha"},
                    {"stages", expected_stages},
                    {"benchmark", benchmark},
                    {"task", task},
                    {"target_runs", 3}};
    // The prefix and the first 24 hex digits of the digest make 29 characters, the length
    // is_valid_stack_plan_id asks for.
    EXPECT_EQ(plan["plan_id"], "twsa-" + test::node_digest(seed).substr(0, 24));
    EXPECT_EQ(plan["schema"], "korvanta.trialworks_stack_plan.v1");
    EXPECT_EQ(plan["contract_version"], "2026-07-29");
    EXPECT_EQ(plan["created_at_ms"], kCompiledAt);
    EXPECT_EQ(plan["benchmark"], benchmark);
    EXPECT_EQ(plan["task"], task);
    // One xai_grok stage and one ollama_local stage, so the derived lane is hybrid.
    EXPECT_EQ(plan["arrangement"], (json{{"label", "Ring Alpha"}, {"lane", "hybrid"}, {"stages", expected_stages}}));
    EXPECT_EQ(plan["run_policy"], json::parse(R"({"target_runs": 3, "tier": "arcade", "same_sealed_task": true,
        "native_tool_usage": true, "role_specific_handoffs": true, "exact_versions_required": true,
        "unlogged_human_help_invalidates_autonomy_claim": true})"));
    EXPECT_EQ(plan["cost_profile"], json::parse(R"({"currency": "EUR", "monthly_subscription_eur": 20,
        "local_hardware_amortization_eur_per_run": null, "monthly_price_is_not_run_cost": true,
        "unknown_cost_is_zero": false})"));
    EXPECT_EQ(plan["hidden_suite_ref"], stack_hidden_suite_reference(std::nullopt));
    // Without a receipt the starter can be exported but results cannot be evaluated, and the
    // blocker names the reason.
    EXPECT_EQ(plan["readiness"], json::parse(R"({"starter_export_ready": true, "artifact_evaluation_ready": false,
        "blockers": ["hidden_suite_not_sealed"]})"));
    EXPECT_EQ(plan["security"], json::parse(R"({"subscription_tool_started": false, "local_model_started": false,
        "network_called": false, "credential_read": false, "project_read": false,
        "hidden_suite_contents_returned": false, "winner_declared": false})"));
    const std::string brief = plan["/handoff/brief_markdown"_json_pointer];
    EXPECT_EQ(split_lf(brief)[0], "# TrialWorks Arcade - Ring Alpha");
    // Twelve lines come before the stage list in a greenfield brief, so the stages start at index
    // 12, one line each.
    EXPECT_EQ(split_lf(brief)[12], "1. planner - Grok 4 (xai_grok)");
    EXPECT_EQ(split_lf(brief)[13], "2. builder - qwen3-coder 30b (ollama_local)");
    // The digest covers the exact bytes of the brief, as the plan check compares the two again.
    EXPECT_EQ(plan["/handoff/brief_sha256"_json_pointer], core::sha256_hex(brief));
    EXPECT_EQ(plan["/handoff/raw_private_context_included"_json_pointer], false);
    const json& cards = plan["/handoff/stage_cards"_json_pointer];
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[1]["role"], "builder");
    EXPECT_EQ(cards[1]["ordinal"], 2);
    EXPECT_EQ(cards[1]["arrangement_label"], "Ring Alpha");
    // Takes the block out and hashes the rest, which repeats the sealing rule from outside: the
    // digest covers the document without its own block.
    json without = plan;
    without.erase("integrity");
    EXPECT_EQ(plan["/integrity/digest"_json_pointer], test::node_digest(without));
    // Counts the integrity block too. A new top-level member has to be added to the expectations
    // above before this number is raised.
    EXPECT_EQ(plan.size(), 14u);

    // A target of 5 selects another tier. The target is also part of the id's seed, so the plan id
    // changes with it.
    json five = request;
    five["target_runs"] = 5;
    const json monthly = compiled(five);
    EXPECT_EQ(monthly["/run_policy/tier"_json_pointer], "monthly_compass");
    EXPECT_NE(monthly["plan_id"], plan["plan_id"]);
}

// Separates what identifies a plan from what merely belongs to it: the id stays the same across
// time, price and hidden suite, while the integrity digest follows changes in the document.
TEST(StackArenaCompile, Determinism) {
    const json request = one_builder_request();
    const json first = compiled(request);
    // One millisecond later the handoff and arrangement must be equal, so no time may find its way
    // into the brief or the cards. created_at_ms differs, and therefore so does the digest.
    const json second = compile_json(request, std::nullopt, kCompiledAt + 1).value();
    EXPECT_EQ(first["plan_id"], second["plan_id"]);
    EXPECT_EQ(first["handoff"], second["handoff"]);
    EXPECT_EQ(first["arrangement"], second["arrangement"]);
    EXPECT_NE(first["/integrity/digest"_json_pointer], second["/integrity/digest"_json_pointer]);

    json cheaper = request;
    // A new price changes the cost profile and the digest but not the id, so two plans with one id
    // can differ in declared cost.
    cheaper["cost_profile"]["monthly_subscription_eur"] = 8;
    const json other_cost = compiled(cheaper);
    EXPECT_EQ(other_cost["plan_id"], first["plan_id"]);
    EXPECT_NE(other_cost["/integrity/digest"_json_pointer], first["/integrity/digest"_json_pointer]);

    // Adding a receipt fills the reference, makes the plan ready for evaluation and clears the
    // blockers, without changing the id.
    const json receipt = sealed_receipt();
    const json with_suite = compiled(request, receipt);
    EXPECT_EQ(with_suite["plan_id"], first["plan_id"]);
    EXPECT_EQ(with_suite["hidden_suite_ref"], stack_hidden_suite_reference(receipt));
    EXPECT_EQ(with_suite["readiness"],
              json::parse(R"({"starter_export_ready": true, "artifact_evaluation_ready": true, "blockers": []})"));
}

// Compiler and validator have to agree: 2 tasks, 5 arrangement sizes and 2 suite states give 20
// plans, and the validator must accept each one.
TEST(StackArenaCompile, EveryCompiledPlanValidates) {
    const json all = five_stages();
    const json receipt = sealed_receipt(3);
    for (json task_id : {json(nullptr), json(kRepairTaskId)}) {
        for (std::size_t count = 1; count <= 5; ++count) {
            // A builder, then the last count - 1 roles of the five; all five for 5.
            json stages = json::array({stage("builder", "openai_codex")});
            // For a count of 3 the index runs over 3 and 4, giving builder, repairer,
            // final_verifier; for a count of 1 it starts at 5 and adds nothing. The condition
            // count < 5 keeps the loop from running for the full set, which is assigned as a whole
            // on the next line.
            for (std::size_t i = 5 - (count - 1); i < 5 && count < 5; ++i) stages.push_back(all[i]);
            if (count == 5) stages = all;
            for (const std::optional<json>& suite : {std::optional<json>{}, std::optional<json>{receipt}}) {
                const json request = stage_request(stages, task_id);
                const json plan = compiled(request, suite);
                EXPECT_EQ(outcome(validate_stack_plan(plan)), "accepted") << count << " " << task_id;
                if (count == 5) {
                    // Sends the largest plan through the page's JSON handling and parses it again.
                    // A number or text rewritten on the way would break the exact checks or the
                    // digest.
                    const json back = json::parse(test::through_page_json(plan.dump()));
                    EXPECT_EQ(outcome(validate_stack_plan(back)), "accepted") << "after the page's JSON round trip";
                }
            }
        }
    }
}

// ---- The plan check ----

TEST(StackArenaValidation, PlanId) {
    EXPECT_TRUE(is_valid_stack_plan_id("twsa-0123456789abcdef01234567"));
    EXPECT_TRUE(is_valid_stack_plan_id("twsa-0123456789ABCDEF0123-567"));
    EXPECT_FALSE(is_valid_stack_plan_id("twsa-0123456789abcdef0123456"));
    EXPECT_FALSE(is_valid_stack_plan_id("twsa-0123456789abcdef012345678"));
    EXPECT_FALSE(is_valid_stack_plan_id("twsa-0123456789abcdef_1234567"));
    EXPECT_FALSE(is_valid_stack_plan_id("twsr-0123456789abcdef01234567"));
    EXPECT_FALSE(is_valid_stack_plan_id("TWSA-0123456789abcdef01234567"));
}

// One edit per row on a valid sealed plan, to reach each message of the validator from as close to
// a good plan as possible.
TEST(StackArenaValidation, OneMutationPerMessage) {
    // The widest starting point: five stages, the repair track with its tickets, and a sealed
    // suite, so that edits to cards, task and holdout reference all have something to act on.
    const json good = compiled(five_stage_repair_request(), sealed_receipt());
    ASSERT_EQ(outcome(validate_stack_plan(good)), "accepted");
    struct Row {
        std::string name;
        std::function<void(json&)> edit;
        // With true the edited plan is sealed again, so its digest fits and the row reaches the
        // rule itself. With false the old block stays, either because integrity is what the row
        // tests or because sealing would undo the edit, as it turns 4.0 back into 4.
        bool reseal;
        std::string expected;
    };
    const std::string misleading = "Plan TrialWorks Stack Arena trompeur.";
    const std::string handoff = "Handoff de stack incoherent.";
    // Returns an edit that writes one value at a JSON pointer. Pointer and value are captured by
    // copy, since the returned function is called long after this call has ended.
    auto set = [](std::string pointer, json value) {
        return [pointer, value](json& plan) { plan[json::json_pointer(pointer)] = value; };
    };
    const std::string plan_id = good["plan_id"];
    std::string upper_id = plan_id;
    // Starts at index 5 to leave the prefix "twsa-" alone, because capitals there would fail the
    // id check. The result is a well-formed id that differs from the sealed one, so the row ends
    // at the digest comparison.
    for (std::size_t i = 5; i < upper_id.size(); ++i) upper_id[i] = static_cast<char>(std::toupper(upper_id[i]));
    const std::string brief_sha = good["/handoff/brief_sha256"_json_pointer];
    // The brief digest is compared as text, so the same digits in capitals no longer agree with
    // the brief, even after the plan has been sealed again.
    std::string upper_sha = brief_sha;
    for (char& c : upper_sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The task identity comes first, then the fixed statements a plan must make, then label,
    // stages, lane, handoff, holdout and readiness, with the integrity block behind the rest. The
    // rows with 4.0 and 5.0 keep an old block and still get the misleading-plan message, so number
    // types are checked before the digest. A claimed lane is compared with the one derived from
    // the stages, and a missing security flag counts as a wrong one.
    const std::vector<Row> rows = {
        {"no task id", [](json& p) { p["task"].erase("id"); }, true, "Identite de tache TrialWorks absente."},
        {"no task id before the schema",
         [](json& p) {
             // Two faults at once: the task identity is reported, so it is resolved before the
             // schema is compared.
             p["task"].erase("id");
             p["schema"] = "x";
         },
         true, "Identite de tache TrialWorks absente."},
        {"task id a number", set("/task/id", 4), true, "Identite de tache TrialWorks absente."},
        {"unknown task", set("/task/id", "dezize-dara-v9"), true, "Piste TrialWorks inconnue."},
        {"schema", set("/schema", "korvanta.trialworks_stack_plan.v2"), true, misleading},
        {"contract version", set("/contract_version", "2026-07-28"), true, misleading},
        {"plan id of 28", set("/plan_id", plan_id.substr(0, 28)), true, misleading},
        {"plan id with _", set("/plan_id", plan_id.substr(0, 28) + "_"), true, misleading},
        {"plan id upper case, not resealed", set("/plan_id", upper_id), false,
         "Empreinte du plan Stack Arena incoherente."},
        {"benchmark version", set("/benchmark/version", "2.0"), true, misleading},
        {"benchmark extra member", set("/benchmark/note", true), true, misleading},
        {"task of the other track", set("/task/task_family", "greenfield_browser_game"), true, misleading},
        {"tickets as 4.0, not resealed", set("/task/issue_tickets_total", 4.0), false, misleading},
        {"lane unknown", set("/arrangement/lane", "cloud"), true, misleading},
        {"target 4", set("/run_policy/target_runs", 4), true, misleading},
        {"target 5.0, not resealed", set("/run_policy/target_runs", 5.0), false, misleading},
        {"target missing", [](json& p) { p["run_policy"].erase("target_runs"); }, true, misleading},
        {"monthly price as run cost", set("/cost_profile/monthly_price_is_not_run_cost", false), true, misleading},
        {"unknown cost is zero", set("/cost_profile/unknown_cost_is_zero", true), true, misleading},
        {"winner declared", set("/security/winner_declared", true), true, misleading},
        {"credential read missing", [](json& p) { p["security"].erase("credential_read"); }, true, misleading},
        {"no label", set("/arrangement/label", 7), true, "Nom de stack absent."},
        {"label with <", set("/arrangement/label", "Ring <b>"), true, "Nom de la stack invalide."},
        {"label with spaces", set("/arrangement/label", "  Ring  "), true, "accepted"},
        {"stages an object", set("/arrangement/stages", json::object()), true, "Etapes de stack absentes."},
        {"no stage", set("/arrangement/stages", json::array()), true, "Nombre d'etapes de stack invalide."},
        {"six stages", [](json& p) { p["arrangement"]["stages"].push_back(p["arrangement"]["stages"][0]); }, true,
         "Nombre d'etapes de stack invalide."},
        {"stage role capitalised", set("/arrangement/stages/1/role", "Builder"), true,
         "Roles ou fournisseurs de la stack guides invalides."},
        {"stage without provider", [](json& p) { p["arrangement"]["stages"][0].erase("provider"); }, true,
         "Roles ou fournisseurs de la stack guides invalides."},
        {"stages out of order",
         [](json& p) { std::swap(p["arrangement"]["stages"][0], p["arrangement"]["stages"][1]); }, true,
         "Les etapes de la stack ne respectent pas l'ordre de travail."},
        {"identity of one", set("/arrangement/stages/2/identity", "G"), true, "Identite du worker invalide."},
        {"version missing", [](json& p) { p["arrangement"]["stages"][2].erase("version"); }, true,
         "Version du worker invalide."},
        {"no builder", [](json& p) { p["arrangement"]["stages"].erase(1); }, true,
         "La stack guidee doit contenir un builder."},
        {"lane local with codex", set("/arrangement/lane", "local"), true, "Lane de stack incoherente."},
        {"lane subscription with a local stage", set("/arrangement/lane", "subscription"), true,
         "Lane de stack incoherente."},
        {"brief missing", [](json& p) { p["handoff"].erase("brief_markdown"); }, true,
         "Brief de stack absent ou trop grand."},
        {"brief of 32769 bytes", set("/handoff/brief_markdown", std::string(32769, 'b')), true,
         "Brief de stack absent ou trop grand."},
        {"brief edited", set("/handoff/brief_markdown", "# autre"), true, handoff},
        {"brief digest upper case", set("/handoff/brief_sha256", upper_sha), true, handoff},
        {"one card removed", [](json& p) { p["handoff"]["stage_cards"].erase(0); }, true, handoff},
        {"cards an object", set("/handoff/stage_cards", json::object()), true, handoff},
        {"card of the other family", set("/handoff/stage_cards/2/task_family", "greenfield_browser_game"), true,
         "Tache des handoffs TrialWorks incoherente."},
        {"card without task id", [](json& p) { p["handoff"]["stage_cards"][4].erase("task_id"); }, true,
         "Tache des handoffs TrialWorks incoherente."},
        {"card role ../x", set("/handoff/stage_cards/0/role", "../x"), true, "accepted"},
        {"card without ordinal", [](json& p) { p["handoff"]["stage_cards"][0].erase("ordinal"); }, true, "accepted"},
        {"suite status unknown", set("/hidden_suite_ref/status", "sealed"), true, "Statut holdout de stack invalide."},
        {"suite status missing", [](json& p) { p["hidden_suite_ref"].erase("status"); }, true,
         "Statut holdout de stack invalide."},
        {"suite digest of 63",
         [](json& p) {
             // Drops the first character to leave 63, one short of a digest, while the status
             // still says that the suite is sealed.
             std::string d = p["/hidden_suite_ref/suite_digest"_json_pointer];
             p["/hidden_suite_ref/suite_digest"_json_pointer] = d.substr(1);
         },
         true, "Reference holdout de stack invalide."},
        {"receipt digest of 63",
         [](json& p) {
             // Same shortening for the receipt's digest; both references must be well formed in a
             // plan that claims a sealed suite.
             std::string d = p["/hidden_suite_ref/receipt_digest"_json_pointer];
             p["/hidden_suite_ref/receipt_digest"_json_pointer] = d.substr(1);
         },
         true, "Reference holdout de stack invalide."},
        {"sealed but not ready", set("/readiness/artifact_evaluation_ready", false), true,
         "Plan scelle non evaluable."},
        {"not sealed but ready", set("/hidden_suite_ref/status", "not_sealed"), true,
         "Plan sans holdout presente comme evaluable."},
        {"not sealed, readiness as text",
         [](json& p) {
             // Without a sealed suite, readiness must be the boolean false. The text "false" is
             // another type and is refused just like true.
             p["/hidden_suite_ref/status"_json_pointer] = "not_sealed";
             p["/readiness/artifact_evaluation_ready"_json_pointer] = "false";
         },
         true, "Plan sans holdout presente comme evaluable."},
        {"not sealed and not ready",
         [](json& p) {
             // Status and readiness have to move together. Changing either one alone is refused in
             // the rows above; changing both gives a consistent plan that is accepted.
             p["/hidden_suite_ref/status"_json_pointer] = "not_sealed";
             p["/readiness/artifact_evaluation_ready"_json_pointer] = false;
         },
         true, "accepted"},
        {"network called, not resealed", set("/security/network_called", true), false,
         "Empreinte du plan Stack Arena incoherente."},
        {"created later, not resealed", set("/created_at_ms", kCompiledAt + 1), false,
         "Empreinte du plan Stack Arena incoherente."},
        {"block presented as a signature", set("/integrity/provenance_authenticated", true), false,
         "Le controle d'integrite du plan Stack Arena ne doit pas etre presente comme une signature."},
        {"no integrity", [](json& p) { p.erase("integrity"); }, false, "Empreinte du plan Stack Arena absente."},
    };
    for (const Row& row : rows) {
        json plan = good;
        row.edit(plan);
        // Sealing replaces the old block with one for the edited plan. If it failed, the next
        // expectation would be about the wrong thing, so the test stops here.
        if (row.reseal) ASSERT_TRUE(seal_stack_document(plan)) << row.name;
        EXPECT_EQ(outcome(validate_stack_plan(plan)), row.expected) << row.name;
    }
    // An array has no task member to read, so it is reported as a missing identity, the first
    // thing the validator looks for.
    EXPECT_EQ(outcome(validate_stack_plan(json::array())), "Identite de tache TrialWorks absente.");
}

// ---- Ordering and selections ----

TEST(StackArenaServices, SortByLabel) {
    // The number n records the starting position, so the expected order below also shows what
    // happens to equal labels. The last entry is an array and has no n at all.
    std::vector<json> entries = {json{{"label", "b"}, {"n", 0}},
                                 json{{"label", "B"}, {"n", 1}},
                                 json{{"label", "a"}, {"n", 2}},
                                 json{{"n", 3}},
                                 json{{"label", "ab"}, {"n", 4}},
                                 json{{"label", "a"}, {"n", 5}},
                                 json{{"label", 7}, {"n", 6}},
                                 json{{"label", "\u00e9"}, {"n", 7}},
                                 json::array()};
    sort_by_label(entries);
    std::vector<json> order;
    // The array cannot be asked for a member by name, so a word stands for it in the result.
    for (const json& e : entries) order.push_back(e.is_object() ? e["n"] : json("array"));
    // A missing label, the number 7 and the array sort as if empty and keep their order 3, 6,
    // array. Capital "B" comes before "a" in byte order, the two "a" entries stay as 2 then 5,
    // "ab" follows them, and the accented letter is last because its first UTF-8 byte is above the
    // ASCII range.
    EXPECT_EQ(json(order), json::parse(R"([3, 6, "array", 1, 2, 5, 4, 0, 7])"));
}

// The selections work on stored documents and are strict about types: a text or a number that
// looks like true does not count as true.
TEST(StackArenaServices, SelectionsAndTests) {
    const std::vector<json> entries = {
        json::parse(R"({"label": "a", "arcade_ready": true, "cost": {"monthly_subscription_eur": 0,
            "marginal_cost_complete": true}})"),
        json::parse(R"({"label": "b", "arcade_ready": "true"})"),
        json::parse(R"({"label": "c"})"),
        json::parse(R"({"label": "d", "arcade_ready": 1})"),
        json::parse(R"({"label": "e", "arcade_ready": true, "cost": {"monthly_subscription_eur": 12.5,
            "marginal_cost_complete": true}})"),
    };
    // Of the five entries just "a" and "e" carry the boolean true; the text "true", the number 1
    // and a missing member are left out. The order of the entries is kept.
    const std::vector<json> ready = select_arcade_ready(entries);
    ASSERT_EQ(ready.size(), 2u);
    EXPECT_EQ(ready[0]["label"], "a");
    EXPECT_EQ(ready[1]["label"], "e");
    // A cost counts as declared when the monthly price is known and the marginal cost is marked
    // complete. Entry "a" has a price of 0, which is a declared price, unlike null.
    EXPECT_TRUE(all_costs_declared(ready));
    // An empty list passes, as no entry contradicts the claim; a caller that needs at least one
    // entry has to check that separately.
    EXPECT_TRUE(all_costs_declared({}));
    EXPECT_TRUE(all_costs_declared(std::vector<json>{entries[0]}));
    EXPECT_FALSE(all_costs_declared(std::vector<json>{
        json::parse(R"({"cost": {"monthly_subscription_eur": null, "marginal_cost_complete": true}})")}));
    EXPECT_FALSE(all_costs_declared(std::vector<json>{json::parse(R"({"cost": {"monthly_subscription_eur": 3}})")}));
    // One entry with the flag given as text is enough to fail a list whose other entry is
    // complete.
    EXPECT_FALSE(all_costs_declared(std::vector<json>{
        entries[0], json::parse(R"({"cost": {"monthly_subscription_eur": 3, "marginal_cost_complete": "true"}})")}));

    // Near misses for the schema: another version number, capitals, no schema, and a bare string
    // that equals the schema but is not an object. None of them may be selected.
    const std::vector<json> attempts = {
        json{{"schema", kStackRunResultSchema}, {"n", 0}},
        json{{"schema", kStackFailureReceiptSchema}, {"n", 1}},
        json{{"schema", "korvanta.trialworks_stack_run_result.v2"}, {"n", 2}},
        json{{"schema", "KORVANTA.trialworks_stack_run_result.v1"}, {"n", 3}},
        json{{"n", 4}},
        json(kStackRunResultSchema),
        json{{"schema", kStackRunResultSchema}, {"n", 6}},
    };
    const auto runs = select_stack_run_results(attempts);
    ASSERT_EQ(runs.size(), 2u);
    // The selection returns pointers into the list and not copies, so they are valid only as long
    // as the list exists and its elements stay where they are.
    EXPECT_EQ(runs[0], &attempts[0]);
    EXPECT_EQ(runs[1], &attempts[6]);
    const auto receipts = select_stack_failure_receipts(attempts);
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0], &attempts[1]);

    // The cards of a plan must name its task and family. The call answers true as soon as one card
    // deviates, and the validator turns such a deviation into its message about handoffs.
    const json cards = json::parse(R"([{"task_id": "t", "task_family": "f"}, {"task_id": "t", "task_family": "f"}])");
    EXPECT_FALSE(stage_cards_off_task(cards, "t", "f"));
    // No cards means no deviation. The plan check refuses a wrong number of cards under a
    // different message.
    EXPECT_FALSE(stage_cards_off_task(json::array(), "t", "f"));
    EXPECT_TRUE(stage_cards_off_task(cards, "t", "g"));
    // The second card has no family. A missing member counts as a deviation, and the correct first
    // card does not hide it.
    EXPECT_TRUE(
        stage_cards_off_task(json::parse(R"([{"task_id": "t", "task_family": "f"}, {"task_id": "t"}])"), "t", "f"));
    // The number 1 is not the text "1": values are compared without conversion.
    EXPECT_TRUE(stage_cards_off_task(json::parse(R"([{"task_id": 1, "task_family": "f"}])"), "1", "f"));
}

}  // namespace korvanta::agent_bench::stack_arena_test
