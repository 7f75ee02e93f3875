/*
 * Runs the TrialWorks worker sandbox against real temporary folders: a prepare writes a batch of
 * workspaces, a status checks it again from disk, a hand-out copies one workspace elsewhere, and a
 * clear removes the root. Most tests share one fixture, which keeps the data folder and reads
 * manifests back, so expected digests and trees are worked out here and compared with what was
 * written. Tables of cases change one thing and compare the French message, which makes the
 * wording and the order of the checks part of what is tested. Tests that prepare twice in one root
 * need another nonce or a clear in between, because the nonce goes into the batch id.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "agent_bench/trialworks_sandbox.hpp"
#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/folder.hpp"
#include "support/at_once.hpp"
#include "support/expect_answer.hpp"
#include "support/folder_swap.hpp"
#include "support/french_text.hpp"
#include "support/test_support.hpp"
#include "support/trialworks_batch.hpp"

namespace korvanta::agent_bench::workspaces_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace tw = test::trialworks;

// Every entry under the folder, relative, sorted (links not followed).
std::set<std::string> tree(const fs::path& folder) {
    // A missing folder and an empty one both give an empty set, so a caller that must tell them
    // apart checks for existence as well.
    std::set<std::string> out;
    // The overloads that take an error code do not throw: a failed step turns the iterator into
    // the end iterator, and the walk stops with what it has.
    std::error_code error;
    // symlink_status looks at the entry itself, so a dangling link is not taken for a missing
    // folder at this point.
    if (!fs::exists(fs::symlink_status(folder, error))) return out;
    for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        out.insert(fs::relative(it->path(), folder).string());
    }
    return out;
}

// Replaces the bytes of an existing file. The parent folder must be there, since a stream creates
// none, and a failed write is not reported. Opening goes through a link, so a caller that wants to
// replace a link removes it first.
void write_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The names directly in the folder.
std::set<std::string> top_of(const fs::path& folder) {
    std::set<std::string> top;
    // Only one level is read, and hidden names count too, so a staging folder or a backup left in
    // the sandbox root shows up in the comparison. A folder that cannot be read throws and fails
    // the test.
    for (const auto& entry : fs::directory_iterator(folder)) top.insert(entry.path().filename().string());
    return top;
}

// A folder that cannot be opened makes value() throw, which ends the test at once instead of
// letting it go on without a handle.
core::OpenFolder opened(const fs::path& folder) { return core::open_folder(folder).value(); }

// Gives each test its own data folder, with helpers that call the sandbox functions on it. The
// helpers come in pairs: one expects success and returns the document, the other turns the outcome
// into text that can be compared with a message.
class WorkerSandbox : public ::testing::Test {
protected:
    // Must stay the first member: the two paths below are built from it, and members are
    // initialised in the order of their declaration.
    test::TempDir temp{"kvh-sandbox"};
    fs::path data = temp.path() / "data";
    // The name is spelled out again here, so renaming the folder in the sandbox code means
    // changing this line too. SetUp does not create it, which lets tests check that a refusal or a
    // status did not create it either.
    fs::path root = data / "trialworks-worker-sandboxes-v1";

    void SetUp() override { fs::create_directories(data); }

    // Prepares a batch that is expected to succeed. It uses EXPECT because gtest's ASSERT macros
    // only work in functions returning void; after a failure the caller gets a null document. The
    // error is read only in the failing branch of the macro, so a success never asks for it.
    json prepared(const json& request = tw::prepare_request(), std::uint8_t nonce = 7) {
        auto receipt = tw::prepare_batch(data, request, nonce);
        EXPECT_TRUE(receipt.has_value()) << receipt.error();
        return receipt ? *receipt : json();
    }
    // A success becomes the word "prepared", so a test that expected a message fails with readable
    // text instead of reading an error that is not there.
    std::string refusal(const json& request, std::uint8_t nonce = 7) {
        auto receipt = tw::prepare_batch(data, request, nonce);
        return receipt ? std::string("prepared") : receipt.error();
    }
    // Asks for a status that must succeed. The answer comes from the disk, so a test can call it
    // after a change to see what the sandbox now makes of it.
    json status() {
        auto answer = worker_sandbox_status_in(data);
        EXPECT_TRUE(answer.has_value()) << answer.error();
        return answer ? *answer : json();
    }
    // For a status that should fail. Should it succeed, the result is text such as "exists=true",
    // which no expected message equals.
    std::string status_error() {
        auto answer = worker_sandbox_status_in(data);
        return answer ? std::string("exists=") + answer->at("exists").dump() : answer.error();
    }
    // Reads the copy kept inside the batch folder, not active.json, so it still works in tests
    // that damage the active one. The batch folder must still be in its place.
    json manifest(const json& receipt) {
        return json::parse(test::file_text(root / receipt["batch_id"].get<std::string>() / "manifest.json"));
    }
    // The run is an index into the manifest's list, where a stack's seeds follow one another. The
    // manifest is read again on each call, so ask for the path before moving or removing the batch
    // folder.
    fs::path workspace(const json& receipt, std::size_t run = 0) {
        const json m = manifest(receipt);
        return root / receipt["batch_id"].get<std::string>() / m["runs"][run]["workspace_relative"].get<std::string>();
    }
};

// ---- A batch from end to end ----

TEST_F(WorkerSandbox, PreparesChecksHandsOutAndClears) {
    // One batch goes through the four operations in order. The later tests take these steps apart,
    // so a failure here alone points at how they fit together.
    const json receipt = prepared();
    EXPECT_TRUE(validate_sandbox_receipt(receipt).has_value());
    const std::string batch_id = receipt["batch_id"];
    EXPECT_TRUE(batch_id.starts_with("twsb-"));
    // 29 is the 5 characters of "twsb-" plus the 24 hex digits kept from a digest.
    EXPECT_EQ(batch_id.size(), 29u);
    EXPECT_EQ(receipt["created_at_ms"], tw::kBatchCreatedAtMs);

    const json first = status();
    EXPECT_EQ(first["exists"], true);
    // The status builds its answer from the files, so equality shows that the receipt came back
    // from disk exactly as the prepare returned it.
    EXPECT_EQ(first["receipt"], receipt);

    // The folder "pilot" does not exist yet: the hand-out has to make the parent itself.
    const fs::path destination = temp.path() / "pilot" / "workspace";
    auto handed = prepare_pilot_workspace_in(data, destination, std::nullopt);
    ASSERT_TRUE(handed.has_value()) << handed.error();
    EXPECT_EQ(handed->batch_id, batch_id);
    // The typed fields are wrapped in json so that they compare with the receipt's value by type
    // as well as by content.
    EXPECT_EQ(json(handed->experiment_digest), receipt["experiment_digest"]);
    EXPECT_EQ(json(handed->protocol_digest), receipt["protocol_digest"]);
    const json m = manifest(receipt);
    // With no stack asked for, the hand-out takes run 0 of the manifest.
    EXPECT_EQ(json(handed->stack_key), m["runs"][0]["stack_key"]);
    EXPECT_EQ(json(handed->public_seed), m["runs"][0]["public_seed"]);
    EXPECT_EQ(tree(destination),
              (std::set<std::string>{".korvanta-run-contract.json", "game.js", "index.html", "styles.css"}));
    // Compared byte by byte with the source. The copy carries the run contract too, not only the
    // three starter files.
    for (const char* name : {".korvanta-run-contract.json", "game.js", "index.html", "styles.css"}) {
        EXPECT_EQ(test::file_text(destination / name), test::file_text(workspace(receipt) / name)) << name;
    }
    // The same digest at another place shows that it depends on the files and not on the folder's
    // path.
    EXPECT_EQ(json(compute_workspace_digest(destination).value()), m["runs"][0]["workspace_digest"]);

    const std::string written = to_json(*handed).dump();
    // The text has to begin with batch_id, and stack_key has to follow a member whose value is a
    // string and be a string itself.
    EXPECT_TRUE(written.starts_with(R"({"batch_id":")")) << written;
    EXPECT_NE(written.find(R"(","stack_key":")"), std::string::npos);

    auto cleared = clear_worker_sandbox_in(data);
    ASSERT_TRUE(cleared.has_value()) << cleared.error();
    // A clear answers with the status of a sandbox that has no batch, the same document a caller
    // would build from nullopt.
    EXPECT_EQ(*cleared, build_sandbox_status(std::nullopt));
    // The whole root goes, not only the active batch, and the next status answers from its
    // absence.
    EXPECT_FALSE(test::exists_no_follow(root));
    EXPECT_EQ(status()["exists"], false);
    // The copy is the caller's: a clear leaves it.
    EXPECT_EQ(tree(destination).size(), 4u);
}

// ---- The batch's layout ----

TEST_F(WorkerSandbox, TheBatchHoldsOneCheckedWorkspacePerStackAndSeed) {
    // The expected values are worked out from the compiled experiment and the starter bundle, not
    // copied from the manifest, so the two sides stay independent.
    const json result = tw::compile_result();
    const json& experiment = result["experiment"];
    const json receipt = prepared(tw::prepare_request(result));
    const json m = manifest(receipt);
    const std::string batch_id = receipt["batch_id"];
    std::vector<std::string> stacks;
    for (const json& entry : experiment["candidate_stacks"]) stacks.push_back(entry["key"]);
    const json seeds = experiment["protocol"]["seeds"];
    // This must be an ASSERT: the loop below finds the stack by dividing the run's index, and a
    // surplus run would index past the end of the stacks.
    ASSERT_EQ(m["runs"].size(), stacks.size() * seeds.size());
    EXPECT_EQ(receipt["workspaces_total"], m["runs"].size());
    EXPECT_EQ(receipt["candidate_stacks_total"], stacks.size());
    EXPECT_EQ(receipt["public_seeds_total"], seeds.size());
    EXPECT_EQ(receipt["experiment_id"], experiment["experiment_id"]);
    EXPECT_EQ(receipt["experiment_digest"], experiment["integrity"]["digest"]);
    EXPECT_EQ(receipt["protocol_digest"], experiment["protocol_digest"]);

    // Collected during the loop and compared once at the end, so one extra or missing entry
    // anywhere in the batch fails the test.
    std::set<std::string> expected_tree{"manifest.json", "workspaces"};
    for (std::size_t i = 0; i < m["runs"].size(); ++i) {
        const json& run = m["runs"][i];
        SCOPED_TRACE(i);
        // Stacks are the outer loop and seeds the inner one. With two seeds, run 3 is stack 3 / 2
        // = 1 and seed 3 % 2 = 1.
        const std::string stack = stacks[i / seeds.size()];
        const json seed = seeds[i % seeds.size()];
        EXPECT_EQ(run["stack_key"], stack);
        EXPECT_EQ(run["public_seed"], seed);
        // The id is taken from the batch id, the stack, the seed and the run's position, cut to 24
        // hex digits. With the batch id in it, two batches do not share workspace ids even for the
        // same stack and seed.
        const std::string id =
            "tws-" + core::canonical_json_digest(
                         json{{"batch_id", batch_id}, {"stack_key", stack}, {"public_seed", seed}, {"ordinal", i}})
                         .substr(0, 24);
        EXPECT_EQ(run["sandbox_id"], id);
        EXPECT_EQ(run["workspace_relative"], "workspaces/" + id);
        EXPECT_EQ(run["starter_bundle_sha256"], starter_bundle().bundle_sha256);
        const fs::path folder = root / batch_id / "workspaces" / id;
        for (const StarterFile& file : starter_bundle().files) {
            // The files are hashed from disk, so this catches a copy that was cut short as well as
            // a wrong bundle.
            EXPECT_EQ(core::sha256_hex(test::file_text(folder / file.name)), file.expected_sha256);
        }
        const std::string contract_text = test::file_text(folder / ".korvanta-run-contract.json");
        // The exact layout matters, with two spaces, sorted keys and no final newline, because the
        // workspace digest below hashes the text of this file and not its parsed content.
        EXPECT_FALSE(contract_text.ends_with("\n"));
        EXPECT_TRUE(contract_text.starts_with("{\n  \"benchmark\": {\n    \"id\": \"dezize-dara-v1\""));
        const json contract = json::parse(contract_text);
        EXPECT_EQ(contract["sandbox_id"], id);
        EXPECT_EQ(contract["experiment_ref"]["experiment_digest"], receipt["experiment_digest"]);
        EXPECT_EQ(contract["public_task"]["rules"].size(), 6u);
        // The contract travels with the workspace. It names the sandbox and the experiment, but
        // not the batch it came from.
        EXPECT_FALSE(contract.contains("batch_id"));
        // This is the contract's own integrity digest, taken over the document. The hash of the
        // file's bytes is another value and goes into the workspace digest instead.
        EXPECT_EQ(run["run_contract_digest"], check_sandbox_document_integrity(contract, "x").value());
        // The run contract's line sorts first.
        std::string lines = ".korvanta-run-contract.json:" + core::sha256_hex(contract_text) + "\n";
        // One line per file, the name, a colon, the hash and a newline. A dot is 0x2E, below the
        // letters, which puts the contract ahead of game.js; the starter files follow in the order
        // of the bundle, so that order has to agree with the one the digest uses.
        for (const StarterFile& file : starter_bundle().files) {
            lines += std::string(file.name) + ":" + std::string(file.expected_sha256) + "\n";
        }
        EXPECT_EQ(run["workspace_digest"], core::sha256_hex(lines));
        // The same digest in three ways: built by hand, recorded in the manifest and computed
        // again from the folder.
        EXPECT_EQ(json(compute_workspace_digest(folder).value()), run["workspace_digest"]);
        // The walk lists folders as entries of their own, so the workspace is expected besides its
        // four files.
        expected_tree.insert("workspaces/" + id);
        for (const char* name : {".korvanta-run-contract.json", "game.js", "index.html", "styles.css"}) {
            expected_tree.insert("workspaces/" + id + "/" + name);
        }
    }
    EXPECT_EQ(tree(root / batch_id), expected_tree);
    // The batch digest covers the full list of runs, so changing a single run's field means making
    // this digest again, then the receipt's seal and the manifest's.
    EXPECT_EQ(receipt["batch_digest"],
              core::canonical_json_digest(json{{"batch_id", batch_id},
                                               {"experiment_digest", receipt["experiment_digest"]},
                                               {"protocol_digest", receipt["protocol_digest"]},
                                               {"runs", m["runs"]}}));
    // Exactly two entries may stay in the root after a prepare: the active manifest and the batch
    // it names.
    EXPECT_EQ(top_of(root), (std::set<std::string>{"active.json", batch_id}));
    // active.json holds the same document as the manifest inside the batch, which is why the
    // fixture may read either.
    EXPECT_EQ(json::parse(test::file_text(root / "active.json")), m);
    EXPECT_FALSE(test::exists_no_follow(root / "active.json.bak"));
    EXPECT_FALSE(test::exists_no_follow(root / (".tmp-" + batch_id)));
}

// Calls the batch builder directly on an open folder, without the consent and sweeping that belong
// to a full prepare. The plan's digests stay the same throughout, so the nonce alone tells the
// batches apart.
TEST(WorkerSandboxBatch, TwoStacksAndOneSeedGiveTwoWorkspacesAndTwelveAtMost) {
    test::TempDir temp{"kvh-batch"};
    const core::OpenFolder root = opened(temp.path());
    SandboxBatchPlan plan = tw::batch_plan();
    std::array<std::uint8_t, 16> nonce{};
    auto two = prepare_sandbox_batch(root, plan, nonce, 1);
    ASSERT_TRUE(two.has_value()) << two.error();
    // Two stacks times one seed.
    EXPECT_EQ((*two)["runs"].size(), 2u);
    // The builder's result is checked against the disk too, so the manifest and the files must
    // agree.
    EXPECT_TRUE(check_sandbox_manifest(root, *two).has_value());

    plan.candidate_stacks = {"codex-solo", "claude-solo", "ollama-local", "hermes-codex-claude"};
    plan.public_seeds = {17011, 17029, 17041};
    nonce[0] = 1;
    auto twelve = prepare_sandbox_batch(root, plan, nonce, 2);
    ASSERT_TRUE(twelve.has_value()) << twelve.error();
    // 4 stacks times 3 seeds. The ASSERT keeps the lines below from reading run 11 of a shorter
    // list.
    ASSERT_EQ((*twelve)["runs"].size(), 12u);
    // Run 11 is stack 11 / 3 = 3 and seed 11 % 3 = 2, the last of both. Run 4 is stack 1 and seed
    // 1, which would come out differently if the seeds were the outer loop.
    EXPECT_EQ((*twelve)["runs"][11]["stack_key"], "hermes-codex-claude");
    EXPECT_EQ((*twelve)["runs"][11]["public_seed"], 17041);
    EXPECT_EQ((*twelve)["runs"][4]["stack_key"], "claude-solo");
    EXPECT_EQ((*twelve)["runs"][4]["public_seed"], 17029);
    EXPECT_TRUE(check_sandbox_manifest(root, *twelve).has_value());

    // The same nonce again: the batch id exists already.
    EXPECT_EQ(test::refusal_of(prepare_sandbox_batch(root, plan, nonce, 3)),
              "Collision de batch sandbox TrialWorks.");
    // A staging folder of the next id is a collision too, and nothing else changes.
    nonce[0] = 2;
    // The id depends on the two digests and the hashed nonce only. The time is not part of it, so
    // the call above collided although it passed 3 instead of 2.
    const std::string next_id =
        "twsb-" + core::canonical_json_digest(json{{"experiment_digest", plan.experiment_digest},
                                                   {"protocol_digest", plan.protocol_digest},
                                                   {"nonce_sha256", core::sha256_hex(nonce)}})
                      .substr(0, 24);
    // Stands in the way under the name the builder uses while it writes. The builder refuses it
    // and does not clean it up: taking away old staging folders is the work of the full prepare.
    fs::create_directory(temp.path() / (".tmp-" + next_id));
    const auto before = tree(temp.path());
    EXPECT_EQ(test::refusal_of(prepare_sandbox_batch(root, plan, nonce, 4)),
              "Collision de batch sandbox TrialWorks.");
    // The listing was taken with the staging folder in it, so this also checks that a collision
    // does not remove a folder the call did not make.
    EXPECT_EQ(tree(temp.path()), before);

    // Five stacks: the workspaces are written, the receipt check refuses,
    // and the staging folder goes with them.
    plan.candidate_stacks.push_back("codex-solo");
    // 5 stacks times 3 seeds make 15 workspaces, above the limit of 12. A new nonce is needed, or
    // the call would stop at the collision and never reach the count.
    nonce[0] = 3;
    EXPECT_EQ(test::refusal_of(prepare_sandbox_batch(root, plan, nonce, 5)),
              "Compteurs du sandbox TrialWorks incoherents.");
    EXPECT_EQ(tree(temp.path()), before);
}

// ---- The prepare request ----

// The experiment changed by `change`, its protocol digest and both seals
// made again, so that only the sandbox's own rules can refuse it.
json resealed(json result, const std::function<void(json&)>& change) {
    json& experiment = result["experiment"];
    // The change comes first and the digests follow from the inside out: protocol, experiment,
    // then the whole result. Each outer seal covers what is inside it, so another order would
    // leave a stale one.
    change(experiment);
    // A change may have removed a member or given it another type, and indexing a value of the
    // wrong type throws. These checks let such experiments be sealed as well.
    if (experiment.contains("protocol")) {
        experiment["protocol_digest"] = core::canonical_json_digest(experiment["protocol"]);
        if (experiment["candidate_stacks"].is_array()) {
            // Every stack entry carries its own copy of the protocol digest, which would disagree
            // with the changed protocol if it were left alone.
            for (json& entry : experiment["candidate_stacks"]) {
                if (entry.is_object()) entry["protocol_digest"] = experiment["protocol_digest"];
            }
        }
    }
    EXPECT_TRUE(seal_trialworks_integrity(experiment).has_value());
    EXPECT_TRUE(seal_trialworks_integrity(result).has_value());
    return result;
}

// Each row breaks one request and expects its message with no sandbox root on the disk. The rules
// must therefore run before the folder is created, and a refused request leaves no trace for the
// next row.
TEST_F(WorkerSandbox, RequestRulesAnswerBeforeAnyFileIsTouched) {
    const json good = tw::compile_result();
    // The starting point has to be ready, or the rows would be refused for that instead of for
    // their own change.
    ASSERT_EQ(good["experiment"]["readiness"]["protocol_ready"], true);
    // Changes the request as it stands and leaves the seals alone, which is what the tampered row
    // needs. The helper after it seals the experiment again.
    const auto with_request = [&](const std::function<void(json&)>& change) {
        json request = tw::prepare_request(good);
        change(request);
        return request;
    };
    const auto with_experiment = [&](const std::function<void(json&)>& change) {
        return tw::prepare_request(resealed(good, change));
    };
    struct Case {
        const char* name;
        json request;
        std::string message;
    };
    // The compile result's own check sees seeds and stacks first.
    const std::string seed = "Seeds TrialWorks non deterministes.";
    // Repeated seeds and a fourth seed get the same answer as a negative one, and likewise for the
    // stacks. The names differ only to show which rule a row is about.
    const std::string bounds = seed;
    const std::string selection = "Equite des stacks TrialWorks invalide.";
    const std::string not_ready = selection;
    // The id of 81 is "tw-" plus 78 letters, refused for its length alone, while the dot and the
    // missing prefix are refused at a short length. The row with one stack stops at the readiness
    // rule, as a protocol needs more than one to compare.
    const Case cases[] = {
        {"schema", with_request([](json& r) { r["schema"] = "korvanta.trialworks_worker_sandbox_prepare_request.v2"; }),
         "Contrat de preparation du sandbox TrialWorks invalide."},
        {"tampered compile result",
         with_request([](json& r) { r["trialworks_result"]["experiment"]["experiment_id"] = "tw-x"; }),
         "Empreinte de l'experience TrialWorks incoherente."},
        {"protocol not ready", tw::prepare_request(tw::compile_result(std::vector<std::string>{"codex-solo"})),
         "Le protocole TrialWorks doit etre pret avant le sandbox."},
        {"id of 81", with_experiment([](json& e) { e["experiment_id"] = "tw-" + std::string(78, 'a'); }),
         "Identifiant d'experience TrialWorks invalide."},
        {"id with a dot", with_experiment([](json& e) { e["experiment_id"] = "tw-a.b"; }),
         "Identifiant d'experience TrialWorks invalide."},
        {"id without prefix", with_experiment([](json& e) { e["experiment_id"] = "twx-1"; }),
         "Identifiant d'experience TrialWorks invalide."},
        {"starter digest",
         with_experiment([](json& e) { e["protocol"]["starter"]["bundle_sha256"] = std::string(64, 'c'); }),
         "Starter TrialWorks non reconnu par le sandbox."},
        {"seed -1", with_experiment([](json& e) {
             // A seed has to be a whole number of zero or more, so a negative one and a fraction
             // are both refused, even next to a valid one.
             e["protocol"]["seeds"] = json::array({17011, -1});
         }),
         seed},
        {"seed 1.5", with_experiment([](json& e) {
             e["protocol"]["seeds"] = json::array({17011, 1.5});
         }),
         seed},
        {"seeds repeated", with_experiment([](json& e) {
             e["protocol"]["seeds"] = json::array({17011, 17011});
         }),
         bounds},
        {"four seeds", with_experiment([](json& e) {
             // Distinct and valid seeds, refused for their number only: three is the most that a
             // batch elsewhere in these tests uses.
             e["protocol"]["seeds"] = json::array({1, 2, 3, 4});
         }),
         bounds},
        {"stack started, key unknown", with_experiment([](json& e) {
             // Two things are wrong at once here, and the one answer expected is that of the stack
             // rule.
             e["candidate_stacks"][0]["execution_started"] = true;
             e["candidate_stacks"][0]["key"] = "solo";
         }),
         not_ready},
        {"two stacks of one key", with_experiment([](json& e) { e["candidate_stacks"][1] = e["candidate_stacks"][0]; }),
         selection},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(c.request), c.message);
        // The rows share one data folder, so this check also makes sure that the next row starts
        // without a root.
        EXPECT_FALSE(test::exists_no_follow(root));
    }
    // "tw-" alone is an id.
    EXPECT_EQ(refusal(with_experiment([](json& e) { e["experiment_id"] = "tw-"; })), "prepared");
}

// Parsing looks only at the shape: an object is read by key and ignores unknown keys, an array by
// position. The schema's text and the compile result are judged later, which is why "s" and a
// made-up result are accepted here.
TEST(WorkerSandboxRequest, ReadsAnObjectOrAnArrayOfThree) {
    const json result = {{"any", 1}};
    const json object = {{"schema", "s"}, {"trialworks_result", result}, {"replace_existing", true}, {"extra", 2}};
    auto from_object = parse_prepare_sandbox_request(object);
    ASSERT_TRUE(from_object.has_value()) << from_object.error();
    auto from_array = parse_prepare_sandbox_request(json::array({"s", result, true}));
    ASSERT_TRUE(from_array.has_value()) << from_array.error();
    EXPECT_EQ(from_object->schema, from_array->schema);
    EXPECT_EQ(from_object->trialworks_result, from_array->trialworks_result);
    EXPECT_EQ(from_object->replace_existing, from_array->replace_existing);
    // A missing flag stays nullopt and is not turned into false, so the request keeps the
    // difference between unsaid and refused.
    EXPECT_EQ(parse_prepare_sandbox_request(json{{"schema", "s"}, {"trialworks_result", result}})->replace_existing,
              std::nullopt);
    // The object form may leave out replace_existing, but the array form may not: two elements are
    // too few. The flag must be a boolean, so the text "yes" is refused.
    for (const json& bad :
         {json{{"trialworks_result", result}}, json{{"schema", "s"}}, json::array({"s", result}), json("s"), json(3),
          json{{"schema", "s"}, {"trialworks_result", result}, {"replace_existing", "yes"}}}) {
        EXPECT_FALSE(parse_prepare_sandbox_request(bad).has_value()) << bad.dump();
    }
}

// ---- Replacing, restoring ----

TEST_F(WorkerSandbox, ASecondBatchNeedsConsentAndReplacesTheFirst) {
    // The first batch uses the default nonce 7, and the attempts below use 8 and 9.
    const json first = prepared();
    const std::string first_id = first["batch_id"];
    const auto before = tree(root);
    // With another nonce the id would be new, so this refusal is for want of consent and not a
    // collision. An absent flag and an explicit false are answered alike.
    EXPECT_EQ(refusal(tw::prepare_request(tw::compile_result()), 8),
              "Un batch sandbox existe deja. Confirmez son remplacement.");
    EXPECT_EQ(refusal(tw::prepare_request(tw::compile_result(), false), 8),
              "Un batch sandbox existe deja. Confirmez son remplacement.");
    // The listing compares names, which is enough to show that no second batch and no staging
    // folder appeared.
    EXPECT_EQ(tree(root), before);

    // Calls the full prepare instead of the fixture's helper, because the helper returns only the
    // receipt and the test needs the replaced flag and the written result.
    auto read = parse_prepare_sandbox_request(tw::prepare_request(tw::compile_result(), true));
    std::array<std::uint8_t, 16> nonce{};
    nonce.fill(9);
    auto second = prepare_worker_sandbox_in(data, *read, 5, nonce);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_TRUE(second->replaced);
    const std::string second_id = second->receipt.get()["batch_id"];
    EXPECT_NE(second_id, first_id);
    // The previous folder must be gone by the time the prepare returns, and with it the backup of
    // the active manifest used during the change.
    EXPECT_FALSE(test::exists_no_follow(root / first_id));
    EXPECT_FALSE(test::exists_no_follow(root / "active.json.bak"));
    // The active manifest has to name the new batch, and the status after it must accept that
    // batch from disk.
    EXPECT_EQ(json::parse(test::file_text(root / "active.json"))["receipt"]["batch_id"], second_id);
    EXPECT_EQ(status()["receipt"], second->receipt.get());

    const std::string written = to_json(*second).dump();
    // The members keep a fixed order rather than a sorted one, since schema comes before
    // contract_version. The comparison stops at the receipt, whose digests change with the input.
    EXPECT_TRUE(written.starts_with(
        R"({"schema":"korvanta.trialworks_worker_sandbox_prepare_result.v1","contract_version":"2026-07-13","prepared":true,"replaced":true,"worker_started":false,"command_executed":false,"paths_returned":false,"receipt":{)"))
        << written;
    // The result says that no path is returned, so the temporary folder's path must not appear
    // anywhere in the text.
    EXPECT_EQ(written.find(temp.path().string()), std::string::npos);

    // Consent with no active batch: prepared, not replaced.
    ASSERT_TRUE(clear_worker_sandbox_in(data).has_value());
    // Reuses nonce 9 and so makes the batch id of the second prepare again. That only works
    // because the clear removed the folder of that name; otherwise it would be a collision.
    auto fresh = prepare_worker_sandbox_in(data, *read, 6, nonce);
    ASSERT_TRUE(fresh.has_value()) << fresh.error();
    EXPECT_FALSE(fresh->replaced);
}

// A prepare killed while it built its batch left the staging folder: the
// next prepare takes it away, and leaves anything else of the root.
TEST_F(WorkerSandbox, APrepareSweepsTheStagingFolderAKilledOneLeft) {
    // Only 16 digits follow the prefix instead of the usual 24, so the sweep may not depend on the
    // full length of a real id.
    const fs::path left = root / ".tmp-twsb-0123456789abcdef";
    fs::create_directories(left / "workspaces");
    std::ofstream(left / "workspaces" / "index.html") << "x";
    // This entry shares ".tmp-" but not the "twsb-" that follows, and it is a file. It stands for
    // things in the root that the sweep has no claim on.
    std::ofstream(root / ".tmp-other") << "x";
    prepared();
    EXPECT_FALSE(test::exists_no_follow(left));
    EXPECT_TRUE(test::exists_no_follow(root / ".tmp-other"));
}

// A prepare killed after placing its batch, before activating it or before
// removing the previous one, left a batch folder the manifest does not
// name: the next prepare takes it away, even one refused for want of
// consent, and never follows a link inside it or at a batch name.
TEST_F(WorkerSandbox, APrepareSweepsTheBatchFoldersTheManifestDoesNotName) {
    const fs::path outside = temp.path() / "outside";
    fs::create_directories(outside);
    write_text(outside / "kept.txt", "x");
    // Builds the remains of a batch: a folder with a valid batch name, a manifest that holds
    // nothing, and a link out to the other folder. A removal that went through the link would
    // delete kept.txt.
    const auto leave_batch = [&](const std::string& id) {
        fs::create_directories(root / id / "workspaces");
        write_text(root / id / "manifest.json", "{}");
        fs::create_directory_symlink(outside, root / id / "workspaces" / "out");
        return root / id;
    };
    fs::create_directories(root);
    // A link under a valid batch name. The sweep leaves it in place, as the end of the test
    // checks, while it removes real folders of such names.
    fs::create_directory_symlink(outside, root / "twsb-00000000000000000000link");
    // There is no active manifest yet, so any batch folder found at this point is one that nothing
    // names.
    const fs::path never_activated = leave_batch("twsb-000000000000000000000001");
    const json first = prepared();
    EXPECT_FALSE(test::exists_no_follow(never_activated));

    const fs::path previous_left = leave_batch("twsb-000000000000000000000002");
    // The sweep comes before the question of consent: the prepare is refused, yet the stray folder
    // is gone and the active batch is untouched.
    EXPECT_EQ(refusal(tw::prepare_request(tw::compile_result()), 8),
              "Un batch sandbox existe deja. Confirmez son remplacement.");
    EXPECT_FALSE(test::exists_no_follow(previous_left));
    EXPECT_TRUE(test::exists_no_follow(root / first["batch_id"].get<std::string>() / "manifest.json"));
    EXPECT_EQ(status()["receipt"], first);

    const fs::path another = leave_batch("twsb-000000000000000000000003");
    // A replacement removes two kinds of folder in one call, the stray one and the batch that was
    // active until then.
    const json second = prepared(tw::prepare_request(tw::compile_result(), true), 9);
    EXPECT_FALSE(test::exists_no_follow(another));
    EXPECT_FALSE(test::exists_no_follow(root / first["batch_id"].get<std::string>()));
    EXPECT_EQ(status()["receipt"], second);
    EXPECT_TRUE(fs::is_symlink(root / "twsb-00000000000000000000link"));
    // Three removed folders held a link to this one, and the link in the root still points at it.
    // Its single file must have survived them all.
    EXPECT_EQ(tree(outside), (std::set<std::string>{"kept.txt"}));
}

TEST_F(WorkerSandbox, AMissingOrCorruptActiveManifestComesBackFromAValidBackup) {
    const json receipt = prepared();
    const fs::path active = root / "active.json";
    const fs::path backup = root / "active.json.bak";
    // Kept to show that a restore brings back the same bytes, not merely an equivalent document.
    const std::string text = test::file_text(active);

    // Deleted by hand, backup valid: restored.
    fs::rename(active, backup);
    // A status is not purely a read: when the active manifest is unusable and the backup is valid,
    // it puts the backup back under the active name, and the backup is then gone.
    EXPECT_EQ(status()["receipt"], receipt);
    EXPECT_EQ(test::file_text(active), text);
    EXPECT_FALSE(test::exists_no_follow(backup));

    // Corrupt, backup valid: restored too.
    fs::copy_file(active, backup);
    write_text(active, "{");
    EXPECT_EQ(status()["receipt"], receipt);
    EXPECT_EQ(test::file_text(active), text);
    EXPECT_FALSE(test::exists_no_follow(backup));

    // Both bad: the two causes; only clear leaves that state.
    write_text(active, "{");
    // The two files are bad in different ways, so that the joined message can be told apart: "{"
    // does not parse, while "[]" parses but is not a manifest.
    write_text(backup, "[]");
    const std::string both = status_error();
    // Only the start and the end are compared, because the parser's own detail stands between
    // them.
    EXPECT_TRUE(both.starts_with("Sandbox et backup invalides: Manifeste sandbox invalide: ")) << both;
    EXPECT_TRUE(both.ends_with("; Manifeste sandbox TrialWorks invalide.")) << both;
    // Consent to replace does not help here. A prepare has to know which batch is active before it
    // replaces it, so it stops with the same message as the status.
    EXPECT_EQ(refusal(tw::prepare_request(tw::compile_result(), true), 8), both);
    EXPECT_EQ(test::refusal_of(prepare_pilot_workspace_in(data, temp.path() / "copy", std::nullopt)), both);
    EXPECT_FALSE(test::exists_no_follow(temp.path() / "copy"));
    // The clear does not need a readable manifest, which makes it the way out of this state.
    ASSERT_TRUE(clear_worker_sandbox_in(data).has_value());
    EXPECT_EQ(status()["exists"], false);
}

TEST_F(WorkerSandbox, ACorruptActiveManifestWithoutBackupBlocksEvenAReplacement) {
    prepared();
    // With no backup the message is that of the active file alone, without the part that speaks of
    // two invalid files.
    write_text(root / "active.json", "not json");
    const std::string message = status_error();
    EXPECT_TRUE(message.starts_with("Manifeste sandbox invalide: ")) << message;
    // The consent flag is true on purpose: it covers replacing a valid batch, not discarding one
    // that cannot be read.
    EXPECT_EQ(refusal(tw::prepare_request(tw::compile_result(), true), 8), message);
}

// The sandbox root swapped for a link right after its check, as a hostile
// process would: the new batch is refused in French, nothing reaches the
// other folder, no temporary file or folder stays, and once the root is
// back the previous batch is still the active one.
TEST_F(WorkerSandbox, ARootSwappedAfterItsCheckGetsNothing) {
    const json first = prepared();
    // Built before the swap is armed, so that only the prepare itself runs while the folder can be
    // exchanged.
    const json request = tw::prepare_request(tw::compile_result(), true);
    const fs::path outside = temp.path() / "outside";
    fs::create_directories(outside);
    std::string refused;
    {
        // The swap is armed for this block only. The real root is set aside under its name plus
        // ".swapped", and a link to the other folder takes its place.
        test::SwapFolderAfterCheck swap(root, outside);
        refused = refusal(request, 8);
        // Without this check a refusal for some other reason, before the swap took place, would
        // pass unnoticed.
        EXPECT_TRUE(swap.swapped());
    }
    // The name in the message is that of a workspace, so the refusal comes while the batch's files
    // are being written and not from the first check of the root.
    EXPECT_TRUE(refused.starts_with("Ecriture du sandbox impossible: « tws-")) << refused;
    EXPECT_TRUE(refused.ends_with(" » a été déplacé ou remplacé pendant l'écriture")) << refused;
    test::expect_no_english_system_text(refused);
    EXPECT_EQ(test::entries_under(outside), std::vector<std::string>{});
    EXPECT_EQ(test::temporaries_under(temp.path()), std::vector<std::string>{});

    // The root is the link at this point. fs::remove deletes the link and not its target, and it
    // has to go first because a folder cannot be renamed onto it.
    fs::remove(root);
    fs::rename(root.string() + ".swapped", root);
    // The refused batch left neither its folder nor its staging folder in the real root.
    EXPECT_EQ(top_of(root), (std::set<std::string>{"active.json", first["batch_id"].get<std::string>()}));
    EXPECT_EQ(status()["receipt"], first);
}

// Processes preparing a first batch at once: one prepares it, every other
// one finds it and asks for consent; one batch folder is on the disk.
TEST_F(WorkerSandbox, ProcessesPreparingAtOnceKeepOneBatch) {
    // These are separate processes, so a lock held only in one program's memory would not be
    // enough to pass.
    constexpr int kProcesses = 3;
    const json request = tw::prepare_request();
    const std::vector<std::string> answers = test::answers_of_processes_at_once(kProcesses, [&](int i) {
        // Each process gets its own nonce, 20 to 22, and so its own batch id. A loser must be
        // refused by the consent rule, not by an id collision.
        const auto receipt = tw::prepare_batch(data, request, static_cast<std::uint8_t>(20 + i));
        return receipt ? "prepared " + receipt->at("batch_id").get<std::string>() : "refused " + receipt.error();
    });
    // All the answers joined together, printed only when a count is wrong, so that a failure shows
    // what every process said.
    std::string all;
    for (const std::string& line : answers) all += line + "\n";
    std::vector<std::string> prepared_ids;
    int asked = 0;
    for (const std::string& line : answers) {
        // "prepared " is 9 characters long, and the rest of the line is the batch id.
        if (line.starts_with("prepared ")) prepared_ids.push_back(line.substr(9));
        if (line == "refused Un batch sandbox existe deja. Confirmez son remplacement.") ++asked;
    }
    // An ASSERT, since the lines below read the first id. Exactly one winner is expected, not at
    // least one.
    ASSERT_EQ(prepared_ids.size(), 1u) << all;
    EXPECT_EQ(asked, kProcesses - 1) << all;
    EXPECT_EQ(top_of(root), (std::set<std::string>{"active.json", prepared_ids[0]}));
    EXPECT_EQ(status()["receipt"]["batch_id"], prepared_ids[0]);
}

// ---- The disk against the manifest ----

TEST_F(WorkerSandbox, ChangesOnDiskAreFoundByTheStatus) {
    // A change gets the workspace and the path of a file outside the sandbox, which it may link to
    // but which has to keep its content.
    struct Case {
        const char* name;
        std::function<void(const fs::path& workspace, const fs::path& outside)> change;
        std::string message;
    };
    // Two answers for an extra entry: an ordinary file is unexpected content, while a folder, a
    // link or a FIFO is refused for its type.
    const std::string unexpected = "Contenu du workspace TrialWorks inattendu.";
    const std::string untrusted = "Le workspace contient une entree non autorisee.";
    const Case cases[] = {
        {"one byte of styles.css",
         [](const fs::path& w, const fs::path&) {
             // One byte is changed and the length stays the same, so a comparison of sizes would
             // not find it.
             std::string text = test::file_text(w / "styles.css");
             text[0] = text[0] == 'a' ? 'b' : 'a';
             write_text(w / "styles.css", text);
         },
         "Starter du workspace modifie: styles.css."},
        {"a fifth file", [](const fs::path& w, const fs::path&) { write_text(w / "notes.txt", "x"); }, unexpected},
        {"a subfolder", [](const fs::path& w, const fs::path&) { fs::create_directory(w / "sub"); }, untrusted},
        {"a link", [](const fs::path& w, const fs::path& o) { fs::create_symlink(o, w / "link"); }, untrusted},
        {"a FIFO", [](const fs::path& w, const fs::path&) { ::mkfifo((w / "pipe").c_str(), 0600); }, untrusted},
        {"game.js a link to its own copy",
         [](const fs::path& w, const fs::path& o) {
             // The link leads to an identical file, so its hash would match if it were followed.
             // The refusal therefore has to come from its being a link.
             fs::copy_file(w / "game.js", o.parent_path() / "game.js");
             fs::remove(w / "game.js");
             fs::create_symlink(o.parent_path() / "game.js", w / "game.js");
         },
         "Starter du workspace illisible: "},
        {"run contract missing",
         [](const fs::path& w, const fs::path&) { fs::remove(w / ".korvanta-run-contract.json"); },
         "Contrat du run sandbox illisible: "},
        {"workspace removed", [](const fs::path& w, const fs::path&) { fs::remove_all(w); },
         "Workspace sandbox absent: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop shares one data folder and prepared() uses the same nonce each time, so the
        // previous batch must go before the next one can be made.
        ASSERT_TRUE(clear_worker_sandbox_in(data).has_value());
        const json receipt = prepared();
        const fs::path outside = temp.path() / "outside" / "target.txt";
        fs::create_directories(outside.parent_path());
        write_text(outside, "keep");
        // Run 1 is changed, while a hand-out without a stack takes run 0. The hand-out is refused
        // all the same, because it checks the whole batch before it copies one workspace.
        c.change(workspace(receipt, 1), outside);
        const std::string message = status_error();
        // Some messages go on with a path or a system reason, so only the start is compared.
        EXPECT_TRUE(message.starts_with(c.message)) << message;
        // A hand-out refuses the same way and makes nothing.
        EXPECT_EQ(test::refusal_of(prepare_pilot_workspace_in(data, temp.path() / "copy", std::nullopt)), message);
        EXPECT_FALSE(test::exists_no_follow(temp.path() / "copy"));
        ASSERT_TRUE(clear_worker_sandbox_in(data).has_value());
        // Read after the clear: a link to this file was removed with the workspace, and the file
        // itself was left alone.
        EXPECT_EQ(test::file_text(outside), "keep");
        fs::remove_all(outside.parent_path());
    }
}

// What may stand where a folder of the active batch belongs (the batch
// folder, its "workspaces", one workspace): a dangling link, a link to the
// real folder moved elsewhere, a file, a FIFO. Each is refused in French,
// naming it, by the status and the hand-out alike; the clear removes it and
// nothing it points at.
TEST_F(WorkerSandbox, ALinkAFileOrAFifoAtAFolderOfTheBatchIsRefusedNamingIt) {
    // The two lists are combined, which gives twelve rounds, each with a batch of its own.
    enum class Level { batch, workspaces, workspace };
    enum class Plant { dangling_link, link_to_the_folder, file, fifo };
    const struct {
        Level level;
        const char* message;
    } levels[] = {
        {Level::batch, "Dossier du batch sandbox non fiable."},
        {Level::workspaces, "Workspaces du batch sandbox non fiables."},
        {Level::workspace, "Workspace sandbox non fiable."},
    };
    const fs::path outside = temp.path() / "outside";
    const fs::path copy = temp.path() / "copy";
    for (const auto& row : levels) {
        for (Plant plant : {Plant::dangling_link, Plant::link_to_the_folder, Plant::file, Plant::fifo}) {
            // The number in the trace is the position in the list of plants: 0 is the dangling
            // link and 3 the FIFO.
            SCOPED_TRACE(std::string(row.message) + " " + std::to_string(static_cast<int>(plant)));
            ASSERT_TRUE(clear_worker_sandbox_in(data).has_value());
            // The last round left a folder "real" here that still has content, and a folder cannot
            // be renamed onto one that is not empty.
            fs::remove_all(outside);
            fs::create_directories(outside);
            const json receipt = prepared();
            const fs::path batch = root / receipt["batch_id"].get<std::string>();
            // The path of one workspace is read from the batch's manifest, so it must be worked
            // out before the folder is moved away.
            const fs::path folder = row.level == Level::batch        ? batch
                                    : row.level == Level::workspaces ? batch / "workspaces"
                                                                     : workspace(receipt, 1);
            // The real folder moves out: a link to it still holds what the
            // manifest expects.
            fs::rename(folder, outside / "real");
            switch (plant) {
                case Plant::dangling_link: fs::create_symlink(outside / "missing", folder); break;
                // The hardest case to tell apart: through the link the files are complete and
                // their digests right, so only a check of the entry itself can refuse it.
                case Plant::link_to_the_folder: fs::create_directory_symlink(outside / "real", folder); break;
                case Plant::file: write_text(folder, "x"); break;
                // An ordinary open for reading waits on a FIFO that has no writer. The status has
                // to answer without such a wait.
                case Plant::fifo: ASSERT_EQ(::mkfifo(folder.c_str(), 0600), 0); break;
            }
            // Taken after the folder was moved here. With the link in place, a clear that followed
            // it would empty "real", and the comparison at the end would show it.
            const auto before = tree(outside);
            const std::string message = status_error();
            // The message names the last part of the path only, so the reader learns which folder
            // is wrong without seeing the full path.
            EXPECT_EQ(message, std::string(row.message) + " « " + folder.filename().string() +
                                   " » n'est pas un dossier ordinaire (lien, fichier ou périphérique).");
            test::expect_no_english_system_text(message);
            EXPECT_EQ(test::refusal_of(prepare_pilot_workspace_in(data, copy, std::nullopt)), message);
            EXPECT_FALSE(test::exists_no_follow(copy));
            ASSERT_TRUE(clear_worker_sandbox_in(data).has_value());
            EXPECT_FALSE(test::exists_no_follow(root));
            EXPECT_EQ(tree(outside), before);
        }
    }
}

// The manifest re-sealed after `change`: only the disk and run rules refuse it.
json resealed_manifest(json manifest, const std::function<void(json&)>& change) {
    // The runs are changed first, then the batch digest, the receipt's seal and the manifest's
    // seal are made in that order, since each covers the one before. It writes into the receipt,
    // so a row that removes the receipt seals by hand instead.
    change(manifest);
    json& receipt = manifest["receipt"];
    receipt["batch_digest"] = core::canonical_json_digest(json{{"batch_id", receipt["batch_id"]},
                                                               {"experiment_digest", receipt["experiment_digest"]},
                                                               {"protocol_digest", receipt["protocol_digest"]},
                                                               {"runs", manifest["runs"]}});
    receipt = seal_sandbox_document(receipt).value();
    return seal_sandbox_document(manifest).value();
}

// The batch on disk stays as it was made; only the manifest passed to the check changes. A row
// sealed again gets past the integrity checks and reaches the rule it is about.
TEST_F(WorkerSandbox, EachManifestRuleGivesItsMessage) {
    const json receipt = prepared();
    const json good = manifest(receipt);
    const core::OpenFolder root_folder = opened(root);
    // The unchanged manifest has to pass, or the refusals below would prove nothing.
    ASSERT_TRUE(check_sandbox_manifest(root_folder, good).has_value());
    struct Case {
        const char* name;
        json manifest;
        std::string message;
    };
    // Turns a change of the first run into a change of the whole manifest. The inner function
    // keeps its own copy of f, because it is called after run0 has returned.
    const auto run0 = [](std::function<void(json&)> f) { return [f](json& m) { f(m["runs"][0]); }; };
    const std::string relative = "Chemin relatif du workspace invalide.";
    json upper = good;
    std::string digest = upper["integrity"]["digest"];
    // The digest keeps its value as a number but not its text: the comparison is exact, so upper
    // case is refused. The parameter is an unsigned char because toupper is undefined for negative
    // values.
    std::ranges::transform(digest, digest.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    upper["integrity"]["digest"] = digest;
    // Changed without a new seal, to show that the manifest's own digest answers before the rules
    // about runs.
    json unsealed_change = good;
    unsealed_change["runs"][0]["public_seed"] = 1;
    const Case cases[] = {
        {"schema", resealed_manifest(good, [](json& m) { m["schema"] = "x"; }),
         "Manifeste sandbox TrialWorks invalide."},
        {"privacy flag", resealed_manifest(good, [](json& m) { m["privacy"]["credential_stored"] = true; }),
         "Manifeste sandbox TrialWorks invalide."},
        {"not an object", json::array(), "Manifeste sandbox TrialWorks invalide."},
        {"digest upper case", upper, "Empreinte du manifeste sandbox incoherente."},
        {"changed, not sealed", unsealed_change, "Empreinte du manifeste sandbox incoherente."},
        {"no integrity",
         [&] {
             json m = good;
             // A missing seal and a seal that does not match have separate messages.
             m.erase("integrity");
             return m;
         }(),
         "Empreinte du manifeste sandbox absente ou invalide."},
        {"receipt missing",
         seal_sandbox_document([&] {
             json m = good;
             m.erase("receipt");
             return m;
         }())
             .value(),
         "Recu sandbox absent."},
        {"receipt tampered",
         seal_sandbox_document([&] {
             json m = good;
             // Only the outer manifest is sealed again, so the receipt's digest is stale as well.
             // The answer is still that of the flag, which shows that the receipt's flags are
             // checked before its digest.
             m["receipt"]["paths_returned"] = true;
             return m;
         }())
             .value(),
         "Recu de sandbox TrialWorks trompeur ou invalide."},
        {"runs not a list", resealed_manifest(good, [](json& m) { m["runs"] = json::object(); }),
         "Runs du sandbox absents."},
        {"one run fewer", resealed_manifest(good, [](json& m) { m["runs"].erase(m["runs"].size() - 1); }),
         "Nombre de runs sandbox incoherent."},
        {"sandbox id", resealed_manifest(good, run0([](json& r) { r["sandbox_id"] = "ws-1"; })),
         "Identifiant de run sandbox invalide."},
        {"stack key", resealed_manifest(good, run0([](json& r) { r["stack_key"] = "codex"; })),
         "Stack de run sandbox invalide."},
        {"seed", resealed_manifest(good, run0([](json& r) { r["public_seed"] = -3; })),
         "Seed public de run sandbox invalide."},
        {"same stack and seed twice",
         resealed_manifest(good,
                           [](json& m) {
                               // The sandbox ids of the two runs still differ, so the duplicate is
                               // found by the pair of stack and seed.
                               m["runs"][1]["stack_key"] = m["runs"][0]["stack_key"];
                               m["runs"][1]["public_seed"] = m["runs"][0]["public_seed"];
                           }),
         "Run sandbox duplique."},
        {"relative missing", resealed_manifest(good, run0([](json& r) { r.erase("workspace_relative"); })),
         "Workspace relatif absent."},
        {"relative third part",
         resealed_manifest(
             good, run0([](json& r) { r["workspace_relative"] = r["workspace_relative"].get<std::string>() + "/x"; })),
         relative},
        {"relative backslash", resealed_manifest(good, run0([](json& r) {
                                                     // A backslash is not a separator here: the path must
                                                     // be exactly "workspaces/" followed by the run's id.
                                                     r["workspace_relative"] =
                                                         "workspaces\\" + r["sandbox_id"].get<std::string>();
                                                 })),
         relative},
        {"relative dot dot", resealed_manifest(good, run0([](json& r) { r["workspace_relative"] = "workspaces/.."; })),
         relative},
        {"contract digest",
         resealed_manifest(good, run0([](json& r) { r["run_contract_digest"] = std::string(64, '0'); })),
         "Empreinte du workspace sandbox incoherente."},
        {"workspace digest",
         resealed_manifest(good, run0([](json& r) { r["workspace_digest"] = std::string(64, '0'); })),
         "Empreinte du workspace sandbox incoherente."},
        {"batch digest",
         seal_sandbox_document([&] {
             json m = good;
             // The receipt is sealed again around the wrong value and then the manifest, so both
             // seals hold and the batch digest alone disagrees with the runs.
             m["receipt"]["batch_digest"] = std::string(64, '0');
             m["receipt"] = seal_sandbox_document(m["receipt"]).value();
             return m;
         }())
             .value(),
         "Empreinte du batch sandbox incoherente."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = check_sandbox_manifest(root_folder, c.manifest);
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error(), c.message);
    }
    // Sandbox id swapped in the run and its folder's name: the contract disagrees.
    const json swapped = resealed_manifest(good, [](json& m) {
        // Both runs still name an existing folder that matches their id, but they keep their own
        // stack and seed, so each folder's contract belongs to the other pair. The stored digests
        // no longer match either, yet the contract's content is what answers first.
        std::swap(m["runs"][0]["sandbox_id"], m["runs"][1]["sandbox_id"]);
        std::swap(m["runs"][0]["workspace_relative"], m["runs"][1]["workspace_relative"]);
    });
    EXPECT_EQ(test::refusal_of(check_sandbox_manifest(root_folder, swapped)), "Contrat du run sandbox trompeur.");
}

// Checks the receipt as a document on its own, with no look at the disk. The rows show which
// members are read, in what order, and where the limits lie.
TEST(WorkerSandboxReceipt, EachRuleGivesItsMessage) {
    test::TempDir temp{"kvh-receipt"};
    SandboxBatchPlan plan = tw::batch_plan();
    // An experiment digest in upper case is accepted, as the unchanged receipt shows. The starter
    // bundle's hash is compared with a known text, and the same change of case is refused there.
    plan.experiment_digest = std::string(64, 'A');
    std::array<std::uint8_t, 16> nonce{};
    const json good = prepare_sandbox_batch(opened(temp.path()), plan, nonce, 1).value()["receipt"];
    ASSERT_TRUE(validate_sandbox_receipt(good).has_value());
    const std::string bad = "Recu de sandbox TrialWorks trompeur ou invalide.";
    // Covers the minimum of two stacks and one seed, the maximum of workspaces, and counts that
    // are not numbers.
    const std::string counts = "Compteurs du sandbox TrialWorks incoherents.";
    // The required blockers must all be present in a list. One fewer is refused and an additional
    // one is accepted, so the check looks for members and does not compare the whole list.
    const std::string limits = "Limites du sandbox TrialWorks incompletes.";
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        // True when the receipt is sealed again after the change, so that the rule itself has to
        // refuse it. False for the rows about the digest, and for the array, which cannot be
        // sealed because sealing takes objects only.
        bool reseal;
        std::string message;
    };
    std::string upper_bundle(starter_bundle().bundle_sha256);
    std::ranges::transform(upper_bundle, upper_bundle.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // The two long batch ids mark the limit: "twsb-" and 75 letters make 80 and pass, 76 make 81
    // and do not.
    std::vector<Case> cases = {
        {"as made", [](json&) {}, false, ""},
        {"not an object", [](json& r) { r = json::array({r}); }, false, bad},
        {"schema", [](json& r) { r["schema"] = "korvanta.trialworks_worker_sandbox_receipt.v2"; }, true, bad},
        {"benchmark", [](json& r) { r["benchmark_id"] = "other"; }, true, bad},
        {"batch id prefix", [](json& r) { r["batch_id"] = "twx-1"; }, true, bad},
        {"batch id 81", [](json& r) { r["batch_id"] = "twsb-" + std::string(76, 'a'); }, true, bad},
        {"batch id 80", [](json& r) { r["batch_id"] = "twsb-" + std::string(75, 'a'); }, true, ""},
        {"experiment id", [](json& r) { r["experiment_id"] = "tw-a/b"; }, true, bad},
        {"experiment digest 63", [](json& r) { r["experiment_digest"] = std::string(63, 'a'); }, true, bad},
        {"protocol digest not hex", [](json& r) { r["protocol_digest"] = std::string(64, 'g'); }, true, bad},
        {"bundle upper case", [&](json& r) { r["starter_bundle_sha256"] = upper_bundle; }, true, bad},
        {"paths returned text", [](json& r) { r["paths_returned"] = "false"; }, true, bad},
        {"flag missing", [](json& r) { r["security"].erase("starter_digest_verified"); }, true, bad},
        {"isolation claimed", [](json& r) { r["security"]["process_isolation_enforced"] = true; }, true, bad},
        {"worker started", [](json& r) { r["execution"]["worker_started"] = true; }, true, bad},
        {"scientific", [](json& r) { r["readiness"]["scientific_eligible"] = true; }, true, bad},
        {"unread flags",
         [](json& r) {
             // The check does not read these two members, so other values in them pass once the
             // receipt is sealed again.
             r["security"]["credentials_copied"] = true;
             r["execution"]["api_spend_eur"] = 5;
         },
         true, ""},
        {"workspaces 13", [](json& r) { r["workspaces_total"] = 13; }, true, counts},
        {"one stack",
         [](json& r) {
             // The counts agree with each other, as 1 stack makes 1 workspace, so what refuses the
             // receipt is the minimum of two stacks.
             r["candidate_stacks_total"] = 1;
             r["workspaces_total"] = 1;
         },
         true, counts},
        {"no seed",
         [](json& r) {
             // Zero seeds and zero workspaces agree as well, and here the minimum of one seed
             // refuses.
             r["public_seeds_total"] = 0;
             r["workspaces_total"] = 0;
         },
         true, counts},
        {"counts text", [](json& r) { r["public_seeds_total"] = "1"; }, true, counts},
        {"blocker missing", [](json& r) { r["readiness"]["blockers"].erase(4); }, true, limits},
        {"blockers extra", [](json& r) { r["readiness"]["blockers"].push_back("other"); }, true, ""},
        {"blockers object", [](json& r) { r["readiness"]["blockers"] = json::object(); }, true, limits},
        {"digest upper case",
         [](json& r) {
             // Like the manifest, the receipt compares its digest as exact text.
             std::string d = r["integrity"]["digest"];
             std::ranges::transform(d, d.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
             r["integrity"]["digest"] = d;
         },
         false, "Empreinte du recu sandbox incoherente."},
        {"digest missing", [](json& r) { r.erase("integrity"); }, false,
         "Empreinte du recu sandbox absente ou invalide."},
        {"changed after sealing", [](json& r) { r["created_at_ms"] = 2; }, false,
         "Empreinte du recu sandbox incoherente."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts from a fresh copy, so a change does not carry over into the next one.
        json receipt = good;
        c.change(receipt);
        if (c.reseal) receipt = seal_sandbox_document(receipt).value();
        auto checked = validate_sandbox_receipt(receipt);
        // An accepted receipt is turned into an empty text, so one comparison serves the rows that
        // pass and the rows that are refused.
        EXPECT_EQ(checked ? std::string() : checked.error(), c.message);
    }
}

// ---- Helpers ----

TEST(WorkerSandboxHelpers, IdsSeedsAndFolders) {
    EXPECT_EQ(collect_public_seeds(json::array({17011, 17029})).value(), (std::vector<std::uint64_t>{17011, 17029}));
    // 2^64 - 1, the largest unsigned 64-bit value, must come through unchanged. A conversion by
    // way of a signed or floating type would lose it.
    EXPECT_EQ(collect_public_seeds(json::parse("[18446744073709551615]")).value()[0], 18446744073709551615ull);
    // 1.0 is refused although it is a whole number: the JSON type decides, not the value.
    for (const char* bad : {"[17011, -1]", "[17011, 17029.5]", "[\"1\"]", "[null]", "[1.0]"}) {
        EXPECT_EQ(test::refusal_of(collect_public_seeds(json::parse(bad))), "Seed public TrialWorks invalide.") << bad;
    }
    EXPECT_TRUE(is_valid_experiment_id("tw-"));
    EXPECT_FALSE(is_valid_experiment_id("tw-" + std::string(78, 'a')));
    // These checks return the text itself when it is valid and nullopt otherwise, and they take
    // nullopt as input too, so a missing field needs no check of its own.
    EXPECT_EQ(is_valid_batch_id("twsb-"), "twsb-");
    EXPECT_EQ(is_valid_batch_id("twsb-a b"), std::nullopt);
    EXPECT_EQ(is_valid_batch_id(std::nullopt), std::nullopt);
    EXPECT_EQ(is_valid_sandbox_id("tws-Ab_9-"), "tws-Ab_9-");
    // The two prefixes are close but not the same: the fourth character of "twsb-1" is a "b" where
    // a sandbox id needs the hyphen.
    EXPECT_EQ(is_valid_sandbox_id("twsb-1"), std::nullopt);
    EXPECT_EQ(known_stack_key("hermes-codex-claude"), "hermes-codex-claude");
    // Stack keys are compared with their case.
    EXPECT_EQ(known_stack_key("Codex-Solo"), std::nullopt);
    EXPECT_EQ(parse_workspace_relative("workspaces/tws-1").value(), "tws-1");
    // The path needs exactly two parts, the first being "workspaces" and the second a valid id.
    // The empty id, the leading slash and the step through ".." each break that.
    for (const char* bad : {"workspaces/tws-1/x", "workspace/tws-1", "workspaces\\tws-1", "/workspaces/tws-1",
                            "workspaces/", "workspaces/../tws-1"}) {
        EXPECT_EQ(test::refusal_of(parse_workspace_relative(bad)), "Chemin relatif du workspace invalide.") << bad;
    }

    test::TempDir temp{"kvh-sandbox-folder"};
    const fs::path folder = temp.path() / "a" / "b";
    // Creates the missing parent as well, and the second call accepts the folder that is already
    // there.
    ASSERT_TRUE(ensure_sandbox_folder(folder).has_value());
    ASSERT_TRUE(ensure_sandbox_folder(folder).has_value());
    write_text(temp.path() / "file", "x");
    // The link leads to a real folder and is still refused, so the check looks at the entry and
    // not at its target.
    fs::create_directory_symlink(folder, temp.path() / "link");
    for (const char* name : {"file", "link"}) {
        EXPECT_EQ(test::refusal_of(ensure_sandbox_folder(temp.path() / name)),
                  "Le dossier sandbox est un lien ou un fichier non autorise.");
    }
    const core::OpenFolder top = ensure_sandbox_folder(temp.path()).value();
    // The creation is exclusive: an existing file is refused and keeps its content instead of
    // being overwritten.
    const std::string created = test::refusal_of(place_new_json_file(top, "file", json("other")));
    EXPECT_EQ(created, "Creation exclusive du fichier sandbox impossible: « file » existe déjà");
    EXPECT_EQ(test::file_text(temp.path() / "file"), "x");
    ASSERT_TRUE(place_new_json_file(top, "doc.json", json{{"b", 1}, {"a", {{"c", true}}}}).has_value());
    // Keys come out sorted whatever order they were given in, with two spaces of indent and no
    // final newline.
    EXPECT_EQ(test::file_text(temp.path() / "doc.json"), "{\n  \"a\": {\n    \"c\": true\n  },\n  \"b\": 1\n}");
    EXPECT_EQ(test::refusal_of(seal_sandbox_document(json::array())), "Document sandbox TrialWorks invalide.");
    // A value already under "integrity" is dropped before hashing and then replaced, so sealing a
    // sealed document again gives the digest of the content alone.
    const json sealed = seal_sandbox_document(json{{"x", 1}, {"integrity", 5}}).value();
    EXPECT_EQ(sealed["integrity"]["digest"], core::canonical_json_digest(json{{"x", 1}}));
    EXPECT_EQ(sealed["integrity"]["scope"], "canonical_document_without_integrity");
}

// ---- The hand-out ----

TEST_F(WorkerSandbox, HandOutRefusalsAndChoices) {
    // The destination is the same throughout the refusals, so the checks also show that none of
    // them left something there for the next.
    const fs::path destination = temp.path() / "pilot" / "workspace";
    EXPECT_EQ(test::refusal_of(prepare_pilot_workspace_in(data, destination, std::nullopt)),
              "Aucun batch TrialWorks verifie n'est disponible.");
    EXPECT_FALSE(test::exists_no_follow(destination));

    const json receipt = prepared(
        tw::prepare_request(tw::compile_result(std::vector<std::string>{"claude-solo", "hermes-codex-claude"}, 2)));
    const json m = manifest(receipt);
    // "codex-solo" is a known stack that this batch lacks, while "codex" is no stack at all, and
    // the two have different messages.
    EXPECT_EQ(test::refusal_of(prepare_pilot_workspace_in(data, destination, "codex-solo")),
              "Aucun workspace TrialWorks n'est disponible pour le pilote.");
    EXPECT_EQ(test::refusal_of(prepare_pilot_workspace_in(data, destination, "codex")),
              "Stack du workspace TrialWorks invalide.");
    EXPECT_FALSE(test::exists_no_follow(destination));

    // An existing destination, even an empty folder or a dangling link, is left as it was.
    fs::create_directories(destination);
    // Being empty is not enough, the destination must not exist at all. The folder is removed
    // again below so that the link can take its name.
    EXPECT_EQ(test::refusal_of(prepare_pilot_workspace_in(data, destination, std::nullopt)),
              "Le workspace pilote doit etre neuf.");
    EXPECT_TRUE(fs::is_empty(destination));
    fs::remove(destination);
    // A check that followed the link would find nothing and take the place for free, and the copy
    // could then appear at the link's target.
    fs::create_symlink(temp.path() / "nowhere", destination);
    EXPECT_EQ(test::refusal_of(prepare_pilot_workspace_in(data, destination, std::nullopt)),
              "Le workspace pilote doit etre neuf.");
    EXPECT_FALSE(test::exists_no_follow(temp.path() / "nowhere"));
    fs::remove(destination);

    // No key: the first run; a key: the first run of that stack.
    auto first = prepare_pilot_workspace_in(data, temp.path() / "one", std::nullopt);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->stack_key, "claude-solo");
    EXPECT_EQ(json(first->public_seed), m["runs"][0]["public_seed"]);
    auto hermes = prepare_pilot_workspace_in(data, temp.path() / "two", "hermes-codex-claude");
    ASSERT_TRUE(hermes.has_value()) << hermes.error();
    // Run 2 is the first with this stack, after the two seeds of the other one.
    EXPECT_EQ(json(hermes->public_seed), m["runs"][2]["public_seed"]);
    EXPECT_EQ(test::file_text(temp.path() / "two" / ".korvanta-run-contract.json"),
              test::file_text(workspace(receipt, 2) / ".korvanta-run-contract.json"));
    // The same run twice: two identical copies.
    auto again = prepare_pilot_workspace_in(data, temp.path() / "three", std::nullopt);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(compute_workspace_digest(temp.path() / "one").value(),
              compute_workspace_digest(temp.path() / "three").value());
    // The batch itself is only read.
    EXPECT_EQ(status()["receipt"], receipt);
}

// The run's workspace changed after the batch's check, as another process
// could change it while the copy is made: the hand-out is refused and no
// copy is left, whichever file changed, and the batch is unchanged.
TEST_F(WorkerSandbox, ASourceChangedAfterTheBatchCheckLeavesNoCopy) {
    // No key is given below, so the hand-out takes run 0, the workspace that the helper returns by
    // default.
    const json receipt = prepared();
    const fs::path source = workspace(receipt);
    const fs::path destination = temp.path() / "pilot" / "workspace";
    struct Case {
        const char* name;
        std::function<void()> change;
        std::string refusal;  // its start
    };
    const Case cases[] = {
        {"bytes of the last file changed", [&] { write_text(source / ".korvanta-run-contract.json", "{}"); },
         "La copie du workspace pilote est incoherente."},
        {"a file removed", [&] { fs::remove(source / "index.html"); }, "Fichier pilote source illisible: « "},
        {"a file made a link",
         [&] {
             // The link points at another file of the same workspace, so it resolves and can be
             // read. It is refused for being a link.
             fs::remove(source / "styles.css");
             fs::create_symlink("game.js", source / "styles.css");
         },
         "Le starter pilote contient une entree non fiable."},
    };
    // The bytes and the permissions are both kept, because a file written again by the test gets
    // default permissions and the batch has to be as it was for the next case.
    std::map<std::string, std::pair<std::string, fs::perms>> original;
    for (const char* name : {".korvanta-run-contract.json", "game.js", "index.html", "styles.css"}) {
        original[name] = {test::file_text(source / name), fs::status(source / name).permissions()};
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The destination's parent is opened once the source has been checked.
        bool changed = false;
        // The hook sees every folder that is checked and acts on one only, the destination's
        // parent. The flag makes it act once, even if that folder is checked again.
        core::set_folder_checked_hook([&](const fs::path& dir) {
            if (dir.lexically_normal() != destination.parent_path() || changed) return;
            changed = true;
            c.change();
        });
        const std::string refused = test::refusal_of(prepare_pilot_workspace_in(data, destination, std::nullopt));
        // The hook refers to variables of this round of the loop, so it must be taken off before
        // they go out of scope.
        core::set_folder_checked_hook(nullptr);
        // Shows that the change really happened during the hand-out; otherwise the case would test
        // nothing.
        EXPECT_TRUE(changed);
        EXPECT_TRUE(refused.starts_with(c.refusal)) << refused;
        test::expect_no_english_system_text(refused);
        EXPECT_FALSE(test::exists_no_follow(destination));
        for (const auto& [name, kept] : original) {
            // Removing comes first because styles.css may now be a link to game.js, and writing
            // through it would overwrite that file. A file that is already missing is no error
            // here.
            fs::remove(source / name);
            write_text(source / name, kept.first);
            fs::permissions(source / name, kept.second);
        }
    }
    EXPECT_EQ(status()["receipt"], receipt);
    // With the files put back, the same destination works, so the refusals left nothing behind
    // that blocks a later hand-out.
    auto handed = prepare_pilot_workspace_in(data, destination, std::nullopt);
    EXPECT_TRUE(handed.has_value()) << handed.error();
}

// ---- Clear ----

TEST_F(WorkerSandbox, ClearRefusesAnUntrustedRootAndNeverFollowsLinks) {
    // Never prepared: nothing is created.
    EXPECT_EQ(clear_worker_sandbox_in(data).value()["exists"], false);
    EXPECT_EQ(status()["exists"], false);
    // Neither a clear nor a status creates the root when there is none.
    EXPECT_FALSE(test::exists_no_follow(root));

    const fs::path elsewhere = temp.path() / "elsewhere";
    fs::create_directories(elsewhere);
    write_text(elsewhere / "keep.txt", "keep");
    // The root is first a link to a folder with content, then an ordinary file. A clear and a
    // prepare refuse both, each with its own message.
    for (bool as_link : {true, false}) {
        SCOPED_TRACE(as_link);
        if (as_link) {
            fs::create_directory_symlink(elsewhere, root);
        } else {
            write_text(root, "file");
        }
        EXPECT_EQ(test::refusal_of(clear_worker_sandbox_in(data)),
                  "Le dossier sandbox refuse la suppression de securite.");
        const std::string prepare = refusal(tw::prepare_request());
        EXPECT_EQ(prepare, "Le dossier sandbox est un lien ou un fichier non autorise.");
        // Looks at the entry itself, so it shows that the refused clear did not remove the link
        // either.
        EXPECT_TRUE(test::exists_no_follow(root));
        // Removes the link or the file, not what the link leads to, and leaves the name free for
        // the next round and the batch below.
        fs::remove(root);
    }
    EXPECT_EQ(test::file_text(elsewhere / "keep.txt"), "keep");

    // Links planted inside a workspace: a replacement and a clear remove the
    // links, never their targets.
    const json receipt = prepared();
    const fs::path outside = elsewhere / "keep.txt";
    // Three links in three places: to a file in one workspace, to a folder in another, and to a
    // file beside the batch's manifest.
    fs::create_symlink(outside, workspace(receipt, 0) / "link-file");
    fs::create_directory_symlink(elsewhere, workspace(receipt, 1) / "link-folder");
    fs::create_symlink(outside, root / receipt["batch_id"].get<std::string>() / "link-file");
    // The active batch is now unusable; its folder goes with the clear.
    EXPECT_EQ(status_error(), "Le workspace contient une entree non autorisee.");
    ASSERT_TRUE(clear_worker_sandbox_in(data).has_value());
    EXPECT_FALSE(test::exists_no_follow(root));
    EXPECT_EQ(test::file_text(outside), "keep");

    const json first = prepared();
    // This link lies beside the manifest and not inside a workspace, and the batch can still be
    // replaced, so removing the old folder meets the link.
    fs::create_symlink(outside, root / first["batch_id"].get<std::string>() / "link-file");
    auto read = parse_prepare_sandbox_request(tw::prepare_request(tw::compile_result(), true));
    std::array<std::uint8_t, 16> nonce{};
    nonce.fill(3);
    // The replacement deletes the previous batch folder, with another nonce than the helper's so
    // that the ids differ.
    ASSERT_TRUE(prepare_worker_sandbox_in(data, *read, 1, nonce).has_value());
    EXPECT_FALSE(test::exists_no_follow(root / first["batch_id"].get<std::string>()));
    EXPECT_EQ(test::file_text(outside), "keep");
    EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
}

// ---- The lock ----

TEST_F(WorkerSandbox, AHandOutWaitsWhileAnotherOperationHoldsTheLock) {
    prepared();
    const fs::path destination = temp.path() / "copy";
    // Declared outside the block so that it outlives the guard. The destructor of a future from
    // std::async waits for its thread, and the thread waits for the lock: destroyed while the
    // guard is held, the two would wait for each other.
    std::future<std::expected<PreparedPilotWorkspace, std::string>> handed;
    {
        auto guard = lock_trialworks_workspaces();
        ASSERT_TRUE(guard.has_value()) << guard.error();
        handed =
            std::async(std::launch::async, [&] { return prepare_pilot_workspace_in(data, destination, std::nullopt); });
        // Held here: whatever the thread's progress, it has made nothing yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(test::exists_no_follow(destination));
    }
    // The guard was released at the end of the block, so the thread can now go on and finish its
    // copy.
    auto answer = handed.get();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(tree(destination).size(), 4u);
}

// A holder that leaves by an exception poisons the lock for the process:
// every operation answers the lock's message; the prepare request's own
// rules still answer theirs first.
bool poisoned_lock_refuses_everything(const fs::path& data) {
    // The exception has to leave the scope of the guard, because the guard learns of the failure
    // when it is destroyed during the unwinding.
    try {
        auto guard = lock_trialworks_workspaces();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    const std::string lock = "Verrou des workspaces TrialWorks indisponible.";
    json bad_schema = tw::prepare_request();
    bad_schema["schema"] = "x";
    // Answers one bool because it runs in a child process, which can only report back through its
    // exit code.
    return test::refusal_of(tw::prepare_batch(data)) == lock &&
           test::refusal_of(worker_sandbox_status_in(data)) == lock &&
           test::refusal_of(clear_worker_sandbox_in(data)) == lock &&
           test::refusal_of(prepare_pilot_workspace_in(data, data / "copy", std::nullopt)) == lock &&
           !lock_trialworks_workspaces().has_value() &&
           test::refusal_of(tw::prepare_batch(data, bad_schema)) ==
               "Contrat de preparation du sandbox TrialWorks invalide.";
}

TEST_F(WorkerSandbox, APoisonedLockRefusesEveryOperation) {
    prepared();
    // EXPECT_EXIT runs the statement in a child process, so the lock is poisoned there and stays
    // usable for the rest of this program. A code of 0 means that every refusal was the expected
    // one.
    EXPECT_EXIT(std::exit(poisoned_lock_refuses_everything(data) ? 0 : 1), ::testing::ExitedWithCode(0), "");
    // Asked in the parent process: the lock still works here, and the batch on disk came through
    // the refused clear.
    EXPECT_EQ(status()["exists"], true);
}

}  // namespace
}  // namespace korvanta::agent_bench::workspaces_test
