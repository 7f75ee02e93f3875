// The local Ollama candidate command: the request's checks (before the slot
// and the disk), the worker lookup, the slot, the runner root and run ids,
// and whole runs under real bubblewrap and Chromium against a fake Ollama
// on loopback: a passing answer sealed and accepted, hostile answers
// refused, the batch and the suite changed under the run; no run folder
// left in any case.
#include "agent_bench/trialworks_candidate.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <future>
#include <thread>

#include "agent_bench/trialworks.hpp"
#include "agent_bench/trialworks_runner.hpp"
#include "agent_bench/trialworks_vault.hpp"
#include "core/document_checks.hpp"
#include "core/process_runner.hpp"
#include "core/task_runtime.hpp"
#include "doubles/fake_ollama.hpp"
#include "stand_in_shells.hpp"
#include "support/expect_answer.hpp"
#include "support/scripted_shell.hpp"
#include "support/test_support.hpp"
#include "support/trialworks_batch.hpp"
#include "support/trialworks_proofs.hpp"
#include "support/trialworks_submission.hpp"

namespace korvanta::agent_bench::candidate_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
namespace tw = test::trialworks;
namespace m = candidate_msg;

// A fixed compile time keeps every experiment built here independent of the clock.
constexpr core::u128 kCompiledAt = 1783000010000;

json good_consent() { return test::trialworks_proofs::candidate_consent(); }

json good_budget(json seconds = 60) {
    return json{{"max_duration_seconds", std::move(seconds)},
                {"max_attempts", 1},
                {"max_api_cost_eur", 0},
                {"max_output_bytes", 524288}};
}

// A compile result with the local stack, its worker `candidate_id`, and the
// sealed suite's receipt when given.
json compile_with_local_stack(const std::optional<json>& receipt,
                              const std::string& candidate_id = tw::kOllamaCandidateId) {
    // The same plan goes into the request and into the router's result, so both describe one
    // workstack.
    const json plan = tw::workstack();
    json candidates = tw::default_candidates();
    // The last default candidate is replaced, not joined by another, so back() on the next line is
    // still the local model. Its environment has to agree with the prefix of its id: a native
    // environment with an ollama_wsl id is refused as a bad reference.
    candidates.back() = tw::local_model_candidate(candidate_id);
    if (candidate_id.starts_with("local-model:ollama_wsl:")) candidates.back()["environment"] = "ollama_wsl";
    // The order of the stacks matters to the tests: codex-solo is at index 0 and ollama-local at
    // index 1, the one that the "no local stack" case erases.
    json request{{"schema", "korvanta.trialworks_compile_request.v1"},
                 {"benchmark_id", "dezize-dara-v1"},
                 {"workstack", plan},
                 {"capability_routing", tw::router_result(plan, candidates)},
                 {"candidate_stacks", json::array({"codex-solo", "ollama-local"})},
                 {"ollama_candidate_id", candidate_id}};
    // EXPECT is used in this helper because ASSERT expands to a bare return, which a function
    // returning json cannot hold. The text after << is evaluated only when the check fails, so
    // error() is not called on a result that holds a value.
    auto read = read_compile_request(request);
    EXPECT_TRUE(read.has_value()) << read.error();
    // Without a receipt the compile gets an empty optional. The worker can still be resolved from
    // such an experiment, but a run is refused with kBadSuiteReference because no locally sealed
    // suite is recorded in it.
    HiddenSuiteReceiptRead vault = receipt ? std::optional<core::JsonValue>(*receipt) : std::nullopt;
    auto result = compile_trialworks_experiment_with(vault, *read, kCompiledAt);
    EXPECT_TRUE(result.has_value()) << result.error();
    // Dumping and parsing again gives a plain json value that the tests can index, change and seal
    // anew.
    return json::parse(to_json(*result).dump());
}

// Seals the experiment, then the result, again after a change.
void reseal(json& result) {
    // The experiment lies inside the result, so its seal changes the result's content. With the
    // two calls swapped, the outer seal would be taken over an experiment that changes right
    // after. A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(seal_trialworks_integrity(result["experiment"]).has_value());
    ASSERT_TRUE(seal_trialworks_integrity(result).has_value());
}

// The pointer goes into the caller's document, so a write through it changes the result in place.
// It holds only until the candidate_stacks array is altered, and it is null when no stack has the
// local key.
json* local_stack(json& result) {
    for (json& stack : result["experiment"]["candidate_stacks"]) {
        if (stack["key"] == "ollama-local") return &stack;
    }
    return nullptr;
}

// Gives the candidate object of the first binding whose role is worker, or null when there is
// none. The local stack must be present, since its pointer is dereferenced unchecked; the cases
// meet this by starting from a fresh compile result.
json* local_worker(json& result) {
    for (json& binding : (*local_stack(result))["bindings"]) {
        if (binding["role"] == "worker") return &binding["candidate"];
    }
    return nullptr;
}

// A pilot result that passes its own check, for the refusals before the run.
json checked_pilot(std::string backend = std::string(core::kSandboxPlatform.host_environment == "linux"
                                                         ? kLinuxCandidateId
                                                         : kWslCandidateId)) {
    // Just these four members are set, with the host's own backend by default.
    // validate_reference_pilot_result answers this document with a refusal, and the last step of
    // the bad request test counts on it, so use it only for runs that stop at that check or before
    // it. Whole runs take the real pilot of CandidateBed.
    json document{{"schema", kPilotResultSchema},
                  {"contract_version", kPilotContractVersion},
                  {"pilot_id", "twp-0123456789abcdef01234567"},
                  {"selected_backend", std::move(backend)}};
    return document;
}

// The isolation, consent, budget and schema default to accepted values, so a case names only the
// part it breaks and its refusal can be put down to that part.
RunTrialWorksOllamaCandidateRequest request_of(json compile, json pilot, json isolation = tw::isolation_result(),
                                               json consent = good_consent(), json budget = good_budget(),
                                               std::string schema = std::string(kCandidateRequestSchema)) {
    return {std::move(schema),
            core::JsonValue(std::move(compile)),
            core::JsonValue(std::move(pilot)),
            core::JsonValue(std::move(isolation)),
            core::JsonValue(std::move(consent)),
            core::JsonValue(std::move(budget))};
}

// ---- The request and its checks ----

TEST(CandidateRequest, ReadAsAnObjectOrAnArrayOfSix) {
    // In the array form the position picks the field: index 3 is the isolation result and index 4
    // the consent. The null, the number 3 and the text "b" are taken as they are, because reading
    // settles only the shape; what each part holds is checked later by the command.
    const json fields = json::array({kCandidateRequestSchema, json::object(), nullptr, 3, good_consent(), "b"});
    auto from_array = read_candidate_request(fields);
    ASSERT_TRUE(from_array.has_value()) << from_array.error();
    EXPECT_EQ(from_array->consent.get(), good_consent());
    EXPECT_EQ(from_array->isolation_result.get(), 3);

    // In the object form the member names count. The unknown "other" is ignored, while a missing
    // "budget" is refused with its name in the message.
    json object{{"schema", kCandidateRequestSchema},
                {"trialworks_result", 1},
                {"reference_pilot_result", 2},
                {"isolation_result", 3},
                {"consent", 4},
                {"budget", 5},
                {"other", true}};
    EXPECT_TRUE(read_candidate_request(object).has_value());
    object.erase("budget");
    EXPECT_NE(test::refusal_of(read_candidate_request(object)).find("budget"), std::string::npos);

    json five = fields;
    // Erasing index 5 leaves five elements. The refusal has to name the struct and the six
    // elements it expects, so a caller can tell a wrong length from a wrong value.
    five.erase(5);
    const std::string error = test::refusal_of(read_candidate_request(five));
    EXPECT_NE(error.find("struct RunTrialWorksOllamaCandidateRequest"), std::string::npos) << error;
    EXPECT_NE(error.find("6 elements"), std::string::npos) << error;
}

TEST(CandidateWorker, TheLocalStacksWorkerDecidesThePath) {
    // The id is split after its environment, and the rest is the model reference with its own
    // colon kept: "local-model:ollama_wsl:qwen3:8b" gives environment ollama_wsl, runtime wsl and
    // model qwen3:8b. Cutting at the last colon would leave only "8b".
    const json wsl = compile_with_local_stack(std::nullopt, "local-model:ollama_wsl:qwen3:8b");
    auto worker = resolve_candidate_stack(wsl);
    ASSERT_TRUE(worker.has_value()) << worker.error();
    EXPECT_EQ(worker->model_ref, "qwen3:8b");
    EXPECT_EQ(worker->runtime, "wsl");
    EXPECT_EQ(worker->environment, "ollama_wsl");
    EXPECT_EQ(worker->candidate_id, "local-model:ollama_wsl:qwen3:8b");
    auto native = resolve_candidate_stack(compile_with_local_stack(std::nullopt));
    ASSERT_TRUE(native.has_value()) << native.error();
    EXPECT_EQ(native->runtime, "native");
    EXPECT_EQ(native->model_ref, "qwen3:0.6b");

    struct Case {
        const char* name;
        std::function<void(json&)> change;
        std::string_view message;
    };
    // One byte past the 180 that a model reference may have, so this case fails on length alone;
    // the letters themselves are harmless.
    const std::string long_ref(181, 'q');
    // Several cases keep the member and change only its type, such as available as the text "true"
    // or candidate_id as the number 7. They show that a value is not converted to the type
    // expected.
    const std::vector<Case> cases = {
        {"no local stack", [](json& r) { r["experiment"]["candidate_stacks"].erase(1); }, m::kNoLocalStack},
        {"execution started", [](json& r) { (*local_stack(r))["execution_started"] = true; }, m::kStackNotReady},
        {"not available", [](json& r) { (*local_stack(r))["available"] = "true"; }, m::kStackNotReady},
        {"no worker binding", [](json& r) { (*local_stack(r))["bindings"] = json::array(); }, m::kNoWorker},
        {"no identity", [](json& r) { (*local_worker(r))["candidate_id"] = 7; }, m::kNoWorkerId},
        {"no environment", [](json& r) { local_worker(r)->erase("environment"); }, m::kNoEnvironment},
        {"another environment", [](json& r) { (*local_worker(r))["environment"] = "lmstudio"; }, m::kBadEnvironment},
        {"native with the WSL prefix",
         [](json& r) { (*local_worker(r))["candidate_id"] = "local-model:ollama_wsl:qwen3:0.6b"; }, m::kBadReference},
        {"model from the root",
         [](json& r) { (*local_worker(r))["candidate_id"] = "local-model:ollama_native:/qwen3"; }, m::kBadReference},
        {"model with ..", [](json& r) { (*local_worker(r))["candidate_id"] = "local-model:ollama_native:a..b"; },
         m::kBadReference},
        {"model with //", [](json& r) { (*local_worker(r))["candidate_id"] = "local-model:ollama_native:a//b"; },
         m::kBadReference},
        {"model with a space", [](json& r) { (*local_worker(r))["candidate_id"] = "local-model:ollama_native:qwen 3"; },
         m::kBadReference},
        {"model past 180 bytes",
         [&](json& r) { (*local_worker(r))["candidate_id"] = "local-model:ollama_native:" + long_ref; },
         m::kBadReference},
    };
    for (const Case& c : cases) {
        // Each case starts from its own compile result, so one change cannot hide behind another.
        // Sealing again after the change keeps an outdated digest from being the reason for the
        // refusal.
        json result = compile_with_local_stack(std::nullopt);
        c.change(result);
        reseal(result);
        auto resolved = resolve_candidate_stack(result);
        ASSERT_FALSE(resolved.has_value()) << c.name;
        // The compile check may refuse the change first; then its message is the answer.
        if (auto compiled = validate_trialworks_compile_result(result); !compiled) {
            EXPECT_EQ(resolved.error(), compiled.error()) << c.name;
        } else {
            EXPECT_EQ(resolved.error(), c.message) << c.name;
        }
    }
    // A null list gives null, not a crash. In the list below, the bare number 1 and the verifier
    // are passed over, and of the two workers the first one, with n equal to 1, is taken.
    EXPECT_EQ(find_worker_stage(nullptr), nullptr);
    const json entries = json::array(
        {1, json{{"role", "verifier"}}, json{{"role", "worker"}, {"n", 1}}, json{{"role", "worker"}, {"n", 2}}});
    EXPECT_EQ((*find_worker_stage(&entries))["n"], 1);
}

TEST(CandidateHiddenSuite, ShapeThenTheSealedMaterial) {
    // The reference that the checks accept. The suite digest is in capital letters on purpose: the
    // shape check takes it, and the comparison with the sealed material further down then shows
    // that case still counts there.
    const json suite{{"status", "locally_sealed"},     {"suite_id", "hs-0123456789abcdef01234567"},
                     {"digest", std::string(64, 'A')}, {"receipt_digest", std::string(64, 'c')},
                     {"hidden_seeds_total", 3},        {"checks_total", 5},
                     {"contents_embedded", false},     {"encrypted_at_rest", false},
                     {"worker_access_blocked", false}, {"evaluator_isolated", false}};
    // Builds the smallest document the check can read, only experiment, protocol and hidden_suite,
    // from the untouched suite at each call. A change made for one case therefore never reaches
    // the next.
    auto with = [&](const std::function<void(json&)>& change) {
        json result{{"experiment", {{"protocol", {{"hidden_suite", suite}}}}}};
        change(result["experiment"]["protocol"]["hidden_suite"]);
        return result;
    };
    EXPECT_TRUE(check_candidate_hidden_suite(with([](json&) {})).has_value());
    EXPECT_EQ(test::refusal_of(check_candidate_hidden_suite(json{{"experiment", {{"protocol", json::object()}}}})),
              m::kNoSuiteReference);
    // Most cases sit one step past a rule: 2 seeds where 3 pass, a digest of 63 characters instead
    // of 64, and "hs-" plus 78 letters for 81 bytes against a bound of 80. The 3.0 equals 3 in
    // value but is a floating number, and the seed count must be an integer.
    const std::vector<std::pair<const char*, std::function<void(json&)>>> bad = {
        {"sealed only", [](json& s) { s["status"] = "sealed"; }},
        {"worker access blocked", [](json& s) { s["worker_access_blocked"] = true; }},
        {"17 seeds", [](json& s) { s["hidden_seeds_total"] = 17; }},
        {"2 seeds", [](json& s) { s["hidden_seeds_total"] = 2; }},
        {"3.0 seeds", [](json& s) { s["hidden_seeds_total"] = 3.0; }},
        {"63-character digest", [](json& s) { s["digest"] = std::string(63, 'a'); }},
        {"four checks", [](json& s) { s["checks_total"] = 4; }},
        {"another id", [](json& s) { s["suite_id"] = "suite-1"; }},
        {"an id past 80 bytes", [](json& s) { s["suite_id"] = "hs-" + std::string(78, 'a'); }},
        {"encrypted missing", [](json& s) { s.erase("encrypted_at_rest"); }},
    };
    for (const auto& [name, change] : bad) {
        EXPECT_EQ(test::refusal_of(check_candidate_hidden_suite(with(change))), m::kBadSuiteReference) << name;
    }
    // The longest id that passes: 3 bytes of prefix and 77 letters make exactly 80.
    EXPECT_TRUE(check_candidate_hidden_suite(with([](json& s) { s["suite_id"] = "hs-" + std::string(77, 'a'); })));

    // The counterpart of the reference above. Its three seeds have to agree with
    // hidden_seeds_total, and both digests and the id are the same text.
    const HiddenSuiteMaterial material{.suite_id = "hs-0123456789abcdef01234567",
                                       .suite_digest = std::string(64, 'A'),
                                       .receipt_digest = std::string(64, 'c'),
                                       .hidden_seeds = {4, 5, 6},
                                       .private_checks_total = 5};
    EXPECT_TRUE(experiment_hidden_suite_matches(with([](json&) {}), material).has_value());
    // The same digest in small letters names the same bytes but is refused as a changed suite, so
    // the digests are compared as text, with no folding of case.
    HiddenSuiteMaterial lower = material;
    lower.suite_digest = std::string(64, 'a');
    EXPECT_EQ(test::refusal_of(experiment_hidden_suite_matches(with([](json&) {}), lower)), m::kSuiteChanged);
    // A fourth seed against a recorded total of 3 counts as a changed suite even though the id and
    // both digests still agree.
    HiddenSuiteMaterial more = material;
    more.hidden_seeds.push_back(7);
    EXPECT_EQ(test::refusal_of(experiment_hidden_suite_matches(with([](json&) {}), more)), m::kSuiteChanged);
    // The shape comes first.
    EXPECT_EQ(test::refusal_of(experiment_hidden_suite_matches(with([](json& s) { s["checks_total"] = 6; }), more)),
              m::kBadSuiteReference);
}

// Every refusal before the slot, while another run holds it, and nothing
// written under the data folder.
TEST(CandidateCommand, BadRequestsAnswerTheirMessageWithoutSlotOrDisk) {
    test::TempDir tmp;
    const fs::path data = tmp.path() / "data";
    const json compile = compile_with_local_stack(std::nullopt);
    // The value is taken by copy, so the shared good consent and budget stay as they are for the
    // cases that follow.
    auto set = [](json value, const char* member, json to) {
        value[member] = std::move(to);
        return value;
    };
    // The consent must have exactly its expected members: an added one is refused even though all
    // the required ones are there and correct.
    json ninth = good_consent();
    ninth["extra"] = true;
    const json no_local = tw::compile_result(std::vector<std::string>{"codex-solo", "claude-solo"});
    struct Case {
        const char* name;
        RunTrialWorksOllamaCandidateRequest request;
        std::string message;
    };
    const std::string other_backend = core::kSandboxPlatform.host_environment == "linux"
                                          ? std::string(kWslCandidateId)
                                          : std::string(kLinuxCandidateId);
    std::vector<Case> cases;
    auto add = [&](const char* name, RunTrialWorksOllamaCandidateRequest request, std::string_view message) {
        cases.push_back({name, std::move(request), std::string(message)});
    };
    const json pilot = checked_pilot();
    add("schema v2",
        request_of(compile, pilot, tw::isolation_result(), good_consent(), good_budget(),
                   "korvanta.trialworks_ollama_candidate_request.v2"),
        m::kContract);
    add("a ninth consent member", request_of(compile, pilot, tw::isolation_result(), ninth),
        "Champs consentement candidat inattendus.");
    add("consent not an object", request_of(compile, pilot, tw::isolation_result(), json::array()),
        "Objet consentement candidat absent.");
    add("external network",
        request_of(compile, pilot, tw::isolation_result(), set(good_consent(), "external_network_access", true)),
        candidate_result_msg::kConsent);
    add("confirmed as text",
        request_of(compile, pilot, tw::isolation_result(), set(good_consent(), "confirmed", "true")),
        candidate_result_msg::kConsent);
    // 29 is too short, 601 too long and -5 negative; 300.0 lies within the range but is a floating
    // number. All four get the same duration message.
    for (json seconds : {json(29), json(601), json(-5), json(300.0)}) {
        add("duration", request_of(compile, pilot, tw::isolation_result(), good_consent(), good_budget(seconds)),
            candidate_result_msg::kDuration);
    }
    add("output bound",
        request_of(compile, pilot, tw::isolation_result(), good_consent(),
                   set(good_budget(), "max_output_bytes", 524287)),
        candidate_result_msg::kBudgetTooWide);
    // nlohmann::json compares 0.0 equal to 0, so this case passes only when the type of the cost
    // is checked as well as its value.
    add("cost 0.0",
        request_of(compile, pilot, tw::isolation_result(), good_consent(), set(good_budget(), "max_api_cost_eur", 0.0)),
        candidate_result_msg::kBudgetTooWide);
    add("no local stack", request_of(no_local, pilot), m::kNoLocalStack);
    add("no suite reference sealed locally", request_of(compile, pilot), m::kBadSuiteReference);
    // The last case uses this same compile result. Resolving its worker here proves that the
    // refusal comes from the suite reference and not from an earlier failure of the worker lookup.
    ASSERT_TRUE(resolve_candidate_stack(compile).has_value());

    // The slot is taken by hand before the loop. If a check ran after the slot was asked for, the
    // answer would be the busy message instead of the one the case expects.
    ASSERT_TRUE(try_acquire_candidate_slot().has_value());
    for (const Case& c : cases) {
        auto answer = run_ollama_candidate_in(data, c.request);
        ASSERT_FALSE(answer.has_value()) << c.name;
        EXPECT_EQ(answer.error(), c.message) << c.name;
    }
    // Still 1, so none of the refused calls released a slot it did not own.
    // try_acquire_candidate_slot gives no guard that frees the slot at the end of the scope, hence
    // the reset by hand on the next line.
    EXPECT_EQ(candidate_running().load(), 1);
    candidate_running().store(0);
    EXPECT_FALSE(fs::exists(data));

    // Valid up to the pilot and the isolation: their own messages, then the pair.
    auto sealed_bed = [&] {
        // Sealing a real suite and compiling against its receipt gives an experiment whose suite
        // reference holds. Only then does a request get far enough for its pilot to be checked.
        SealHiddenSuiteRequest seal{"korvanta.trialworks_hidden_suite_seal_request.v1", "dezize-dara-v1", 3, false};
        EXPECT_TRUE(seal_hidden_suite_vault(data, seal).has_value());
        return compile_with_local_stack(*load_hidden_suite_receipt(data).value());
    };
    const json sealed_compile = sealed_bed();
    // The expected text is taken from the pilot's own validator, so this holds the command to
    // passing that message on unchanged. The absent runs folder shows that the pilot is checked
    // before the runner root is made.
    auto unchecked_pilot = run_ollama_candidate_in(data, request_of(sealed_compile, pilot));
    EXPECT_EQ(test::refusal_of(unchecked_pilot), test::refusal_of(validate_reference_pilot_result(pilot)));
    EXPECT_FALSE(fs::exists(data / kCandidateRunsFolder));
}

TEST(CandidateSlot, OneRunAtATimeAndFreeAfterAnyExit) {
    {
        auto first = CandidateSlot::acquire();
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(test::refusal_of(CandidateSlot::acquire()), m::kBusy);
        // Moving hands the hold over: the slot stays busy, and when both objects are destroyed at
        // the end of the block it is released once. A second release by the emptied object would
        // leave the counter at something other than 0 below.
        auto moved = std::move(*first);
        EXPECT_EQ(test::refusal_of(try_acquire_candidate_slot()), m::kBusy);
    }
    EXPECT_EQ(candidate_running().load(), 0);
    try {
        // The guard is alive when the exception is thrown, so its destructor frees the slot while
        // the stack unwinds.
        auto held = CandidateSlot::acquire();
        throw std::runtime_error("fault");
    } catch (const std::runtime_error&) {
    }
    // The guard here is a temporary, destroyed at the end of the statement, which is why the
    // counter is back at 0 on the next line.
    EXPECT_TRUE(CandidateSlot::acquire().has_value());
    EXPECT_EQ(candidate_running().load(), 0);
}

TEST(CandidateFolders, RunIdsRootAndRunFolders) {
    // With the nonce and the time given as arguments the id is repeatable. The second id differs
    // from the first only in the nonce and the third only by one millisecond, and each must still
    // come out different.
    const std::string a = candidate_run_id(std::string(16, '\1'), 1783000000000, "local-model:ollama_native:q", "x");
    const std::string b = candidate_run_id(std::string(16, '\2'), 1783000000000, "local-model:ollama_native:q", "x");
    const std::string c = candidate_run_id(std::string(16, '\1'), 1783000000001, "local-model:ollama_native:q", "x");
    EXPECT_TRUE(std::regex_match(a, std::regex("two-[0-9a-f]{24}"))) << a;
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    // Works the id out again by hand: the nonce goes in as its SHA-256 and not as raw bytes, and
    // the first 24 hex digits of the canonical digest follow "two-". Renaming or adding a member
    // of this object would change the id of every run.
    const json seed{{"nonce_sha256", core::sha256_hex(std::string(16, '\1'))},
                    {"started_at_ms", 1783000000000},
                    {"candidate_id", "local-model:ollama_native:q"},
                    {"backend", "x"}};
    EXPECT_EQ(a, "two-" + core::canonical_json_digest(seed).substr(0, 24));

    test::TempDir tmp;
    // Neither "a" nor "b" exists yet, so the missing parents have to be created along with the
    // root.
    const fs::path root = tmp.path() / "a" / "b" / std::string(kCandidateRunsFolder);
    ASSERT_TRUE(ensure_candidate_runner_root(root).has_value());
    EXPECT_TRUE(fs::is_directory(root));
    ASSERT_TRUE(create_candidate_run_folder(root / a).has_value());
    // The same path a second time is refused, not reused, so a run cannot start in a folder that
    // already holds the files of another.
    EXPECT_EQ(test::refusal_of(create_candidate_run_folder(root / a)), m::kFolderNotNew);
    // The link points to nothing, and a plain exists() follows links and would report the path as
    // free. The refusal shows that the link itself counts as something already there.
    fs::create_symlink(tmp.path() / "nowhere", root / b);
    EXPECT_EQ(test::refusal_of(create_candidate_run_folder(root / b)), m::kFolderNotNew);

    // A link standing for a junction, to a real folder or to nothing.
    const fs::path elsewhere = tmp.path() / "elsewhere";
    fs::create_directory(elsewhere);
    const fs::path linked = tmp.path() / "linked";
    // The target is a real, usable folder, and the root is still refused because it is reached
    // through a link. Accepting it would let runs write to a place outside the data folder.
    fs::create_directory_symlink(elsewhere, linked);
    EXPECT_EQ(test::refusal_of(ensure_candidate_runner_root(linked)), m::kRootUntrusted);
    const fs::path file = tmp.path() / "file";
    std::ofstream(file) << "x";
    EXPECT_EQ(test::refusal_of(ensure_candidate_runner_root(file)), m::kRootUntrusted);
}

// ---- Whole runs ----

// A data folder as the suite's panels leave it before a candidate: a sealed
// suite, an experiment compiled against it with the local stack, its
// prepared sandboxes, a verified isolation and a real reference pilot.
struct CandidateBed {
    // The order of these members matters: data is built from tmp, so tmp has to come first.
    // Members are destroyed in reverse, so the temporary folder also outlives the fake server and
    // the endpoints.
    test::TempDir tmp;
    fs::path data = tmp.path() / "data";
    json compile;
    json pilot;
    testing::FakeOllama ollama;
    CandidateEndpoints endpoints;

    // Each step needs what the one before left in the data folder: the seal gives the receipt, the
    // compile records it, the batch is prepared from that compile, and the pilot runs on the
    // batch. A constructor cannot use ASSERT, so a failure is only recorded here and may leave
    // pilot null; the tests check for that before they go on.
    explicit CandidateBed(const std::string& candidate_id = tw::kOllamaCandidateId, std::uint64_t seeds = 3) {
        SealHiddenSuiteRequest seal{"korvanta.trialworks_hidden_suite_seal_request.v1", "dezize-dara-v1", seeds, false};
        auto sealed = seal_hidden_suite_vault(data, seal);
        EXPECT_TRUE(sealed.has_value()) << sealed.error();
        compile = compile_with_local_stack(*load_hidden_suite_receipt(data).value(), candidate_id);
        auto prepared = tw::prepare_batch(data, tw::prepare_request(compile));
        EXPECT_TRUE(prepared.has_value()) << prepared.error();
        RunTrialWorksReferencePilotRequest pilot_request{std::string(kPilotRequestSchema),
                                                         core::JsonValue(tw::isolation_result()),
                                                         core::JsonValue(json{{"confirmed", true},
                                                                              {"scope", kPilotConsentScope},
                                                                              {"network_access", false},
                                                                              {"paid_api_allowed", false},
                                                                              {"candidate_cli_allowed", false}})};
        auto ran = run_reference_pilot_in(data, pilot_request);
        EXPECT_TRUE(ran.has_value()) << ran.error();
        if (ran) pilot = json::parse(to_json(*ran).dump());
        // The inventory must list the model that the candidate id names. Both the native and the
        // WSL beds use qwen3:0.6b, so one entry serves them both.
        ollama.set_models(json::array({{{"name", "qwen3:0.6b"}, {"model", "qwen3:0.6b"}}}));
        endpoints.native.base_url = "http://127.0.0.1:" + std::to_string(ollama.port());
        // The WSL path through the stand-in for wsl.exe, on Windows and here.
        endpoints.wsl = {core::ShellForm::wsl, std::string(KVH_BIN_DIR) + "/wsl.exe", endpoints.native.base_url};
    }

    // The durations are in nanoseconds and are chosen to show the rounding: 2,500,000,000 becomes
    // 2500 ms, and 3,999,999,999 becomes 3999 ms, cut off and not rounded up to 4000. A later call
    // replaces the reply, so a test can run the same bed again with another answer.
    void answer(std::string content) {
        const json reply{{"model", "qwen3:0.6b"},
                         {"done", true},
                         {"message", {{"role", "assistant"}, {"content", std::move(content)}}},
                         {"prompt_eval_count", 4100},
                         {"eval_count", 2900},
                         {"eval_duration", 2'500'000'000ULL},
                         {"total_duration", 3'999'999'999ULL}};
        ollama.reply("POST", "/api/chat", {200, reply.dump()});
    }

    std::expected<json, std::string> run() {
        return run_ollama_candidate_in(data, request_of(compile, pilot), endpoints);
    }

    // What is left under the runner root.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        const fs::path root = data / kCandidateRunsFolder;
        // A root that was never created counts as nothing left. Without this test
        // directory_iterator would throw on the missing path.
        if (!fs::exists(root)) return names;
        for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename().string());
        return names;
    }

    std::vector<std::string> chat_bodies() const {
        std::vector<std::string> out;
        const auto seen = ollama.requests();
        const auto bodies = ollama.request_bodies();
        // The two lists are parallel: entry i of one is the request line and entry i of the other
        // its body. Filtering by the request line drops the inventory calls and keeps the order of
        // the chats.
        for (std::size_t i = 0; i < seen.size(); ++i) {
            if (seen[i] == "POST /api/chat") out.push_back(bodies[i]);
        }
        return out;
    }
};

// The reference game as a candidate's answer.
std::string passing_answer() {
    // The reference page marks itself with data-status "reference"; that mark is changed to
    // "candidate" and the style sheet and script are passed on untouched.
    const auto s = test::trialworks_submission::reference();
    return json{{"index_html", test::trialworks_submission::patched(s.index_html, "data-status=\"reference\"",
                                                                    "data-status=\"candidate\"")},
                {"styles_css", s.styles_css},
                {"game_js", s.game_js}}
        .dump();
}

TEST(CandidateRunReal, APassingAnswerIsSealedCheckedAndLeavesNothing) {
    CandidateBed bed;
    ASSERT_FALSE(bed.pilot.is_null());
    bed.answer(passing_answer());
    auto document = bed.run();
    ASSERT_TRUE(document.has_value()) << document.error();
    // The document is put through the public validator as well, so a run cannot hand out a result
    // that its own reader would refuse.
    EXPECT_TRUE(validate_candidate_result(*document).has_value());
    EXPECT_TRUE(bed.leftovers().empty());
    EXPECT_EQ(candidate_running().load(), 0);

    const json& d = *document;
    EXPECT_TRUE(std::regex_match(d["run_id"].get<std::string>(), std::regex("two-[0-9a-f]{24}")));
    EXPECT_EQ(d["candidate"]["candidate_id"], tw::kOllamaCandidateId);
    EXPECT_EQ(d["candidate"]["runtime"], "native");
    EXPECT_EQ(d["host_environment"], bed.pilot["host_environment"]);
    EXPECT_EQ(d["selected_backend"], bed.pilot["selected_backend"]);
    EXPECT_EQ(d["reference_pilot_ref"]["pilot_id"], bed.pilot["pilot_id"]);
    EXPECT_EQ(d["reference_pilot_ref"]["integrity_digest"], bed.pilot["integrity"]["digest"]);
    EXPECT_EQ(d["batch_ref"]["experiment_digest"], bed.compile["experiment"]["integrity"]["digest"]);
    EXPECT_EQ(d["generation"]["eval_duration_ms"], 2500);
    EXPECT_EQ(d["generation"]["total_duration_ms"], 3999);
    EXPECT_EQ(d["generation"]["prompt_eval_count"], 4100);
    EXPECT_EQ(d["consent"], good_consent());
    EXPECT_EQ(d["hidden_suite_ref"]["hidden_seeds_total"], 3);

    // One inventory and one chat; the prompt's digest is the logged prompt's,
    // and neither a private seed nor a path reached the model.
    const auto chats = bed.chat_bodies();
    ASSERT_EQ(chats.size(), 1u);
    const json body = json::parse(chats[0]);
    const std::string prompt = body["messages"][0]["content"];
    // The digest is taken again from the prompt the fake server received, which ties the sealed
    // document to what was really sent and not to a copy kept by the command.
    EXPECT_EQ(d["generation"]["prompt_sha256"], core::sha256_hex(prompt));
    EXPECT_EQ(body["model"], "qwen3:0.6b");
    auto material = load_hidden_suite_material(bed.data);
    ASSERT_TRUE(material.has_value() && material->has_value());
    // Each private seed is searched for as decimal text in the whole request body, not only in the
    // prompt, so a seed leaking through an option of the call would be caught too.
    for (std::uint64_t seed : (*material)->hidden_seeds) {
        EXPECT_EQ(chats[0].find(std::to_string(seed)), std::string::npos) << seed;
    }
    EXPECT_EQ(chats[0].find(bed.data.string()), std::string::npos);
    EXPECT_EQ(chats[0].find(kCandidateRunsFolder), std::string::npos);
    // The answer, the seeds and the paths are not in the document either.
    const std::string text = d.dump();
    EXPECT_EQ(text.find("dezizeDaraBoard"), std::string::npos);
    EXPECT_EQ(text.find(bed.data.string()), std::string::npos);

    // The slot is free: the next run is taken and reaches the model.
    json fourth = json::parse(passing_answer());
    // An otherwise passing answer with one key too many. Its refusal can only come after the model
    // has answered, so together with the second chat it proves that the first run gave the slot
    // back.
    fourth["readme"] = "x";
    bed.answer(fourth.dump());
    EXPECT_EQ(test::refusal_of(bed.run()), "Champs soumission Ollama inattendus.");
    EXPECT_EQ(bed.chat_bodies().size(), 2u);
    EXPECT_TRUE(bed.leftovers().empty());
}

// The WSL worker's run goes through curl on the blocking pool while the
// command's task holds its worker: another task is still served meanwhile.
TEST(CandidateRunReal, TheWslPathOnTheTaskRuntimeLeavesWorkersForOtherCommands) {
    CandidateBed bed("local-model:ollama_wsl:qwen3:0.6b");
    ASSERT_FALSE(bed.pilot.is_null());
    const std::string reply = json{{"done", true}, {"message", {{"content", passing_answer()}}}}.dump();
    std::atomic<bool> other_served{false};
    bed.ollama.route("POST", "/api/chat", [&](const httplib::Request&) {
        // This runs while the candidate command is waiting for its reply. If that wait held up the
        // runtime's workers, the small task would not be served within 20 seconds and other_served
        // would stay false. The promise is shared because the task may still run after this
        // handler has given up and returned.
        auto served = std::make_shared<std::promise<void>>();
        core::TaskRuntime::instance().spawn([served] { served->set_value(); });
        other_served = served->get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        return testing::FakeOllama::Reply{200, reply};
    });
    std::promise<std::expected<json, std::string>> answered;
    // The command runs as a task of the runtime while the test thread only waits on the future.
    // Calling it directly from the test would occupy no worker and prove nothing about the others.
    core::TaskRuntime::instance().spawn([&] { answered.set_value(bed.run()); });
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::minutes(4)), std::future_status::ready);
    auto document = future.get();
    ASSERT_TRUE(document.has_value()) << document.error();
    EXPECT_TRUE(other_served);
    EXPECT_EQ((*document)["candidate"]["runtime"], "wsl");
    EXPECT_EQ((*document)["candidate"]["environment"], "ollama_wsl");
    EXPECT_TRUE(bed.leftovers().empty());
    const auto chats = bed.chat_bodies();
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ((*document)["generation"]["prompt_sha256"],
              core::sha256_hex(json::parse(chats[0])["messages"][0]["content"].get<std::string>()));
}

// A preflight that passes, on a scripted shell.
core::SandboxShellEndpoints passing_preflight(const fs::path& dir) {
    // The script supplies both the markers on stdout and the page file under evaluation, so the
    // run goes on past the preflight without a browser being started.
    return test::scripted_shell(
        dir, {{"stdout",
               "browser_marker=trialworks-visible-browser-preflight-ok\nbrowser_family=chromium\n"
               "browser_origin=system\n"},
              {"files", json::array({{{"path", "evaluation/browser-preflight.dom"},
                                      {"text", "<body data-trialworks-browser-preflight=\"ready\"></body>"}}})}});
}

// Each answer is refused before the gate: the preflight passes on a
// scripted shell, and no browser runs.
TEST(CandidateRun, HostileAnswersAreRefusedAndLeaveNoFolder) {
    // One bed serves every case, which makes the clean-up part of the test: a slot still held or a
    // changed batch would spoil the cases that follow.
    CandidateBed bed;
    ASSERT_FALSE(bed.pilot.is_null());
    bed.endpoints.preflight.shell = passing_preflight(bed.tmp.path());
    const std::string pass = passing_answer();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;
    };
    // The order counts at the end of this table. The last case replaces the installed models and
    // nothing puts them back, so a case added after it would be refused for the missing model
    // instead of for its own answer.
    const std::vector<Case> cases = {
        {"a Markdown fence", [&] { bed.answer("```json\n" + pass + "\n```"); }, "Reponse structuree Ollama invalide."},
        {"text after the JSON", [&] { bed.answer(pass + " voila"); }, "Reponse structuree Ollama invalide."},
        {"a fourth key",
         [&] {
             json answer = json::parse(pass);
             answer["readme"] = "x";
             bed.answer(answer.dump());
         },
         "Champs soumission Ollama inattendus."},
        {"an error beside the message",
         [&] {
             // The status is 200 and the message holds a passing game, yet the error member
             // decides: its presence alone makes the run refuse the reply.
             bed.ollama.reply("POST", "/api/chat",
                              {200, json{{"error", "x"}, {"message", {{"content", pass}}}}.dump()});
         },
         "Ollama a refuse la generation candidate."},
        {"a 404",
         [&] {
             bed.ollama.reply("POST", "/api/chat", {404, R"({"error":"model not found"})"});
         },
         "Ollama local a refuse generation candidate (404 Not Found)."},
        {"the test engine's three short strings",
         [&] {
             // The page has 48 bytes where at least 400 are expected. The message gives the size
             // received and both bounds, and adds that the model wrote no game.
             bed.answer(json{{"index_html", std::string(48, 'a')}, {"styles_css", "b"}, {"game_js", "c"}}.dump());
         },
         "Fichier candidat index.html hors limites. Taille reçue : 48 octets, attendue entre 400 et 65 536 octets."
         " Le modèle n'a écrit aucun jeu : ce parcours demande un modèle capable d'en écrire un, ce que les modèles"
         " du moteur d'essai ne savent jamais faire."},
        {"a model that is not installed",
         [&] {
             bed.ollama.set_models(json::array({{{"name", "qwen3:8b"}}}));
         },
         "Le modele Ollama selectionne n'est pas installe dans ce runtime."},
    };
    for (const Case& c : cases) {
        c.arrange();
        auto answer = bed.run();
        ASSERT_FALSE(answer.has_value()) << c.name;
        EXPECT_EQ(answer.error(), c.message) << c.name;
        EXPECT_TRUE(bed.leftovers().empty()) << c.name;
        EXPECT_EQ(candidate_running().load(), 0) << c.name;
    }
}

// The static gate stopped by the process or the memory bound of its
// sandbox: the refusal names the bound, and no browser runs.
TEST(CandidateRun, AStaticGateStoppedByABoundSaysWhichBound) {
    using Shell = core::SandboxShellEndpoints (*)(const fs::path&, const std::string&);
    const struct {
        const char* name;
        Shell gate_shell;
        const char* refusal;
    } rows[] = {
        {"600 processes", test_support::bwrap_starting_600_shell,
         "L'evaluateur statique du candidat Ollama interrompu par la limite de processus."},
        {"1,700 MiB held", test_support::bwrap_holding_memory_shell,
         "L'evaluateur statique du candidat Ollama interrompu par la limite de memoire."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a bed of its own, since its gate shell is written into that bed's
        // temporary folder.
        CandidateBed bed;
        ASSERT_FALSE(bed.pilot.is_null());
        bed.endpoints.preflight.shell = passing_preflight(bed.tmp.path());
        bed.endpoints.static_gate.shell = row.gate_shell(bed.tmp.path(), "gate-shell");
        // Points the browser at a program that is never created. Should the gate let the candidate
        // through, the run would fail on starting it and give another message than the one
        // expected.
        bed.endpoints.browser.shell.shell_program = (bed.tmp.path() / "never-run").string();
        bed.answer(passing_answer());
        EXPECT_EQ(test::refusal_of(bed.run()), row.refusal);
        EXPECT_TRUE(bed.leftovers().empty());
        EXPECT_EQ(candidate_running().load(), 0);
    }
}

TEST(CandidateRunReal, TheBatchAndTheSuiteChangedUnderTheRun) {
    CandidateBed bed;
    ASSERT_FALSE(bed.pilot.is_null());
    bed.answer(passing_answer());

    // Cleared while the model answers: refused after both visible checks.
    bed.endpoints.after_generation = [&] { ASSERT_TRUE(clear_hidden_suite_vault(bed.data).has_value()); };
    // The run was valid when it started, so this refusal shows that the vault is read again after
    // the model's answer and that the compiled reference alone is not enough.
    EXPECT_EQ(test::refusal_of(bed.run()), m::kSuiteCleared);
    EXPECT_TRUE(bed.leftovers().empty());

    // Sealed again: another suite than the compiled one.
    bed.endpoints.after_generation = [&] {
        // The vault is still empty from the step before when this run starts, and the new suite
        // appears only once the model has answered. It has the same benchmark and the same three
        // seeds in number, but it is not the suite recorded in the experiment.
        SealHiddenSuiteRequest seal{"korvanta.trialworks_hidden_suite_seal_request.v1", "dezize-dara-v1", 3, true};
        ASSERT_TRUE(seal_hidden_suite_vault(bed.data, seal).has_value());
    };
    EXPECT_EQ(test::refusal_of(bed.run()), m::kSuiteChanged);

    // An exception after the model answered: the slot and the folder go.
    bed.endpoints.after_generation = [] { throw std::runtime_error("fault"); };
    // The exception is not turned into a refusal but reaches the caller. The slot and the run
    // folder therefore have to be released by destructors while the stack unwinds, not by code at
    // the end of the run.
    EXPECT_THROW((void)bed.run(), std::runtime_error);
    EXPECT_EQ(candidate_running().load(), 0);
    EXPECT_TRUE(bed.leftovers().empty());
    // Takes the throwing hook away, so that the next refusal can come only from the batch.
    bed.endpoints.after_generation = nullptr;

    // A batch prepared again after the pilot: refused before any generation.
    const std::size_t chats = bed.chat_bodies().size();
    // The compile result is unchanged, but the pilot in the bed was run on the earlier batch and
    // no longer belongs to the one on disk. The chat count taken just before proves that the run
    // stops without asking the model.
    auto again = tw::prepare_batch(bed.data, tw::prepare_request(bed.compile, true), 9);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(test::refusal_of(bed.run()), m::kOtherBatch);
    EXPECT_EQ(bed.chat_bodies().size(), chats);
    EXPECT_TRUE(bed.leftovers().empty());
}

TEST(CandidateRunReal, APilotOfAnotherBackendOrARootThatIsALinkIsRefused) {
    CandidateBed bed;
    ASSERT_FALSE(bed.pilot.is_null());
    // A pilot of the other host and backend, checked and sealed as such.
    json other = bed.pilot;
    const bool linux_pilot = bed.pilot["selected_backend"] == kLinuxCandidateId;
    other["selected_backend"] = linux_pilot ? kWslCandidateId : kLinuxCandidateId;
    other["host_environment"] = linux_pilot ? "windows" : "linux";
    // Sealing again and passing the pilot's own check leaves the mismatch with this host as the
    // only ground for refusal. Without the new seal the outdated digest could be refused first.
    ASSERT_TRUE(seal_pilot_result_integrity(other).has_value());
    ASSERT_TRUE(validate_reference_pilot_result(other).has_value()) << validate_reference_pilot_result(other).error();
    auto refused = run_ollama_candidate_in(bed.data, request_of(bed.compile, other), bed.endpoints);
    EXPECT_EQ(test::refusal_of(refused), m::kBackendsDiffer);
    EXPECT_FALSE(fs::exists(bed.data / kCandidateRunsFolder));

    const fs::path elsewhere = bed.tmp.path() / "elsewhere";
    fs::create_directory(elsewhere);
    // The link takes the place of the runner root before the run creates it. The empty target and
    // the missing chat show that the root is checked before anything is written through it and
    // before the model is asked.
    fs::create_directory_symlink(elsewhere, bed.data / kCandidateRunsFolder);
    bed.answer(passing_answer());
    EXPECT_EQ(test::refusal_of(bed.run()), m::kRootUntrusted);
    EXPECT_EQ(candidate_running().load(), 0);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(bed.chat_bodies().empty());
}

// A run folder that cannot be removed (a mount point inside it, in a mount
// namespace of the test's own): a run that passed answers the removal's
// message, one that failed its own.
TEST(CandidateRunReal, ARunFolderThatStaysDropsTheDocument) {
    using namespace std::chrono_literals;
    // The test runs itself a second time as a child process. The variable tells the two apart:
    // without it this is the parent, which only starts the child and reads its outcome; with it
    // the body further down runs inside the private mounts.
    if (std::getenv("KVH_IN_PRIVATE_MOUNTS") == nullptr) {
        // A harmless trial of the same unshare options. Many machines and containers forbid user
        // namespaces, and there the test is skipped, not failed.
        platform::ProcessCommand probe{.program = "unshare", .args = {"-rm", "true"}};
        auto probed = core::run_child_process(probe, 10s, "unshare");
        if (!probed || probed->exit_code != 0) GTEST_SKIP() << "no private mount namespace here";
        platform::ProcessCommand command;
        command.program = "unshare";
        // The link is read here, in the parent. Passed on as /proc/self/exe it would be resolved
        // by the child, where it names unshare and not the test program.
        command.args = {"-rm", fs::read_symlink("/proc/self/exe").string(),
                        "--gtest_filter=CandidateRunReal.ARunFolderThatStaysDropsTheDocument"};
        command.env = {{"KVH_IN_PRIVATE_MOUNTS", "1"}};
        auto output = core::run_child_process(command, 280s, "unshare");
        ASSERT_TRUE(output) << output.error().message;
        EXPECT_EQ(output->exit_code, 0) << output->stdout_bytes << output->stderr_bytes;
        // An exit code of 0 is not enough, because googletest also ends with 0 when the test was
        // skipped or the filter matched nothing. The summary line proves that one test ran and
        // passed.
        EXPECT_NE(output->stdout_bytes.find("[  PASSED  ] 1 test"), std::string::npos) << output->stdout_bytes;
        return;
    }
    CandidateBed bed;
    ASSERT_FALSE(bed.pilot.is_null());
    std::vector<fs::path> mounted;
    bed.endpoints.before_cleanup = [&](const fs::path& run_folder) {
        // A mounted tmpfs makes the folder impossible to remove, since the system refuses to
        // delete a mount point while it is in use. This holds for root too, which plain file
        // permissions would not stop.
        const fs::path pin = run_folder / "pin";
        fs::create_directory(pin);
        platform::ProcessCommand mount{.program = "mount", .args = {"-t", "tmpfs", "none", pin.string()}};
        auto done = core::run_child_process(mount, 10s, "mount");
        ASSERT_TRUE(done && done->exit_code == 0);
        mounted.push_back(pin);
    };
    bed.answer(passing_answer());
    // The game passed every check, but the result is withheld because the run's files are still on
    // disk.
    EXPECT_EQ(test::refusal_of(bed.run()), m::kNotRemoved);
    bed.answer("```json\n" + passing_answer() + "\n```");
    // This run leaves its folder behind as well, but the caller gets the reason the answer failed.
    // Replacing it with the removal's message would hide the first fault.
    EXPECT_EQ(test::refusal_of(bed.run()), "Reponse structuree Ollama invalide.");
    // Two runs, two folders: the first one left behind does not stop the second run, which gets an
    // id and a folder of its own.
    EXPECT_EQ(bed.leftovers().size(), 2u);
    EXPECT_EQ(candidate_running().load(), 0);
    // The mounts have to go before the bed is destroyed, or its temporary folder could not be
    // deleted either.
    for (const fs::path& pin : mounted) {
        platform::ProcessCommand umount{.program = "umount", .args = {pin.string()}};
        (void)core::run_child_process(umount, 10s, "umount");
    }
}

}  // namespace
}  // namespace korvanta::agent_bench::candidate_test
