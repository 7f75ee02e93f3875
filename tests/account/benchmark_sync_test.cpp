#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/benchmark_sync.hpp"
#include "account/desktop_auth.hpp"
#include "account/machine_sync.hpp"
#include "account_env.hpp"
#include "measurements/fixture.hpp"
#include "support/expect_answer.hpp"

namespace korvanta::account {
namespace {

using nlohmann::json;
using Reply = testing::FakeMakerService::Reply;

// Built anew at each call, so a case can erase or replace members without touching another case.
// The card's row carries a `source_path`, so the whole-envelope case also shows that this name is
// accepted.
json envelope() {
    return json{{"schema", "korvanta.benchmark_proof_envelope.v1"},
                {"protocol", {{"schema", "korvanta.benchmark_protocol.v2"}, {"eligibility", {{"local_measured_proof", true}}}}},
                {"bottleneck", {{"schema", "korvanta.bottleneck_explainer.v1"}}},
                {"decision", {{"schema", "korvanta.measured_decision.v1"}}},
                {"proof_card", {{"schema", "korvanta.proof_card.v1"}, {"rows", json::array({{{"source_path", "x"}}})}}}};
}

// The texts are compared whole, so the table also pins which check speaks first: with `protocol`
// and `bottleneck` both gone, `protocol` is the one named. `decision` may be absent, but once
// present it must be an object with its schema, so null there is refused.
TEST(ProofEnvelope, CheckTable) {
    struct Case {
        const char* name;
        std::optional<json> proof;
        std::string expected;  // empty: accepted
    };
    auto without = [](const char* member) {
        json e = envelope();
        e.erase(member);
        return e;
    };
    // Assigning through `[]` replaces a member or adds a new one; the `token` row relies on the
    // second to put a name at the top level that the envelope does not have.
    auto with = [](const char* member, json value) {
        json e = envelope();
        e[member] = std::move(value);
        return e;
    };
    // `[]` creates the objects `a` and `b` on the way down. The name is in mixed case and deep in
    // the card, so a check limited to the top level or to the exact lower-case spelling would miss
    // it.
    json deep = envelope();
    deep["proof_card"]["a"]["b"]["Machine_Key"] = "k";
    // The empty object comes first, so the search has to go on to the array's second element to
    // find the name.
    json in_array = envelope();
    in_array["bottleneck"]["list"] = json::array({json::object(), {{"EMAIL", "x"}}});
    const std::vector<Case> cases = {
        {"no envelope", std::nullopt, ""},
        {"null envelope", json(nullptr), ""},
        {"whole envelope", envelope(), ""},
        {"no decision", without("decision"), ""},
        {"contains a refused name", with("bottleneck", {{"schema", "korvanta.bottleneck_explainer.v1"}, {"prompt_type", 1}}), ""},
        {"an array", json::array(), "Enveloppe de preuve benchmark invalide."},
        {"other schema", with("schema", "korvanta.benchmark_proof_envelope.v2"), "Schéma d'enveloppe de preuve benchmark refusé."},
        {"no protocol", without("protocol"), "Preuve benchmark incomplète : protocol absent."},
        {"no protocol nor bottleneck", [&] { json e = without("protocol"); e.erase("bottleneck"); return e; }(),
         "Preuve benchmark incomplète : protocol absent."},
        {"protocol as text", with("protocol", "korvanta.benchmark_protocol.v2"), "Schéma de preuve benchmark refusé : protocol."},
        {"decision null", with("decision", nullptr), "Schéma de preuve benchmark refusé : decision."},
        {"no proof card", without("proof_card"), "Preuve benchmark incomplète : proof_card absent."},
        {"wrong card schema", with("proof_card", {{"schema", "korvanta.proof_card.v2"}}), "Schéma de preuve benchmark refusé : proof_card."},
        {"Machine_Key three levels down", deep, "Enveloppe de preuve refusée : donnée privée ou contenu brut."},
        {"EMAIL inside an array", in_array, "Enveloppe de preuve refusée : donnée privée ou contenu brut."},
        {"token at the top", with("token", 1), "Enveloppe de preuve refusée : donnée privée ou contenu brut."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = validate_benchmark_proof_envelope(c.proof);
        if (c.expected.empty()) {
            ASSERT_TRUE(out.has_value()) << out.error();
            // A missing proof and a JSON null both come out as JSON null; other accepted envelopes
            // come out unchanged.
            EXPECT_EQ(*out, c.proof.value_or(nullptr));
        } else {
            ASSERT_FALSE(out.has_value());
            EXPECT_EQ(out.error(), c.expected);
        }
    }
}

TEST(ProofEnvelope, SizeLimitIsInclusive) {
    json e = envelope();
    // The empty member is added before measuring, so `base` already counts its name, quotes and
    // comma. Each `x` then adds exactly one byte: with a base of 300, a pad of limit - 300 gives a
    // document of exactly the limit.
    e["pad"] = "";
    const std::size_t base = e.dump().size();
    e["pad"] = std::string(kProofEnvelopeMaxBytes - base, 'x');
    ASSERT_EQ(e.dump().size(), kProofEnvelopeMaxBytes);
    EXPECT_TRUE(validate_benchmark_proof_envelope(e).has_value());
    // One byte more is the smallest document that must be refused.
    e["pad"] = std::string(kProofEnvelopeMaxBytes - base + 1, 'x');
    EXPECT_EQ(test::refusal_of(validate_benchmark_proof_envelope(e)),
              "Enveloppe de preuve benchmark trop volumineuse.");
}

class BenchmarkSync : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here keeps the test body from running; the bodies call `maker.endpoints()`, which
        // dereferences a service that does not exist when the certificates could not be made.
        if (!maker.ok()) GTEST_SKIP() << "the HTTPS stand-in could not start";
        benchmark.model = "qwen3:8b";
        // Three distinct marker texts, so that a leak into the request body can be traced to its
        // field.
        benchmark.prompt = "prompt-secret-1";
        benchmark.output_preview = "preview-secret-2";
        benchmark.output_text = "output-secret-3";
        benchmark.estimated_tokens = 321;
        benchmark.estimated_tokens_per_second = 42.5;
        benchmark.elapsed_ms = 1830;
        benchmark.success = true;
    }
    std::vector<testing::FakeMakerService::Seen> seen() { return maker.service().requests(); }
    test_env::AccountEnv env;
    test_env::HttpsMaker maker;
    inspection::MachineScan scan = test::session_scan();
    model_runtime::BenchmarkResult benchmark;
};

TEST_F(BenchmarkSync, MachineFirstThenTheReducedBenchmark) {
    EXPECT_EQ(test::refusal_of(sync_benchmark_with_token(scan, benchmark, envelope(), maker.endpoints())),
              "Token desktop absent. Lance le pairing Korvanta.");
    EXPECT_TRUE(seen().empty());
    ASSERT_TRUE(save_desktop_auth({.desktop_token = "dt-b", .saved_at_ms = 1}).has_value());

    maker.service().script(std::string(kSyncPath), Reply{.body = R"({"machine":{"id":7,"name":"p"}})"});
    // This reply has a `machine` of its own, so the merged answer shows which one wins: the
    // machine from the first request replaces "old".
    maker.service().script(std::string(kBenchmarksPath), Reply{.body = R"({"benchmark":{"id":3},"machine":"old"})"});
    auto out = sync_benchmark_with_token(scan, benchmark, envelope(), maker.endpoints());
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->dump(), R"({"benchmark":{"id":3},"machine":{"id":7,"name":"p"}})");
    auto requests = seen();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, kSyncPath);
    EXPECT_EQ(requests[0].body, inspection::write_machine_scan(scan));
    EXPECT_EQ(requests[1].path, kBenchmarksPath);
    const json payload = json::parse(requests[1].body);
    // Comparing the whole object also catches an added member. The estimates are renamed on the
    // way: 321 tokens become `context_tokens` and 42.5 becomes `tokens_per_second`.
    EXPECT_EQ(payload, (json{{"machine_key", scan.machine_key},
                             {"benchmark",
                              {{"model_name", "qwen3:8b"}, {"backend", "ollama"}, {"prompt_type", "short-local"},
                               {"tokens_per_second", 42.5}, {"context_tokens", 321},
                               {"notes", "Mesure locale Korvanta sans prompt ni sortie brute."}, {"success", true},
                               {"elapsed_ms", 1830}, {"proof", envelope()}}}}));
    for (const char* secret : {"prompt-secret-1", "preview-secret-2", "output-secret-3"})
        EXPECT_EQ(requests[1].body.find(secret), std::string::npos) << secret;
}

TEST_F(BenchmarkSync, AnswersAndStopsTable) {
    ASSERT_TRUE(save_desktop_auth({.desktop_token = "dt-b", .saved_at_ms = 1}).has_value());
    struct Case {
        const char* name;
        Reply sync_reply;
        std::optional<Reply> benchmark_reply;  // none: the benchmark is not sent
        std::optional<json> proof;
        bool ok;
        std::string expected;
    };
    // When the sync reply has no machine, the merged answer holds null for it. A benchmark reply
    // that is an array cannot take a `machine` member and is returned as it came. The envelope is
    // checked after the machine sync, so a refused one still leaves one request made.
    const std::vector<Case> cases = {
        {"no proof, sync without machine", Reply{.body = R"({"ok":true})"}, Reply{.body = R"({"benchmark":{"id":4}})"},
         std::nullopt, true, R"({"benchmark":{"id":4},"machine":null})"},
        {"benchmark reply an array", Reply{.body = R"({"machine":{"id":1}})"}, Reply{.body = "[1]"}, json(nullptr), true,
         "[1]"},
        {"envelope refused after the machine sync", Reply{.body = R"({"machine":{"id":1}})"}, std::nullopt,
         json{{"schema", "x"}}, false, "Schéma d'enveloppe de preuve benchmark refusé."},
        {"machine sync refused", Reply{.status = 401, .body = R"({"error":"t"})"}, std::nullopt, std::nullopt, false,
         R"(Korvanta a refuse la requete (401 Unauthorized): {"error":"t"})"},
        {"benchmark refused", Reply{.body = "{}"}, Reply{.status = 422, .body = R"({"error":"b"})"}, std::nullopt, false,
         R"(Korvanta a refuse la requete (422 Unprocessable Entity): {"error":"b"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        maker.service().clear_requests();
        maker.service().script(std::string(kSyncPath), c.sync_reply);
        if (c.benchmark_reply) maker.service().script(std::string(kBenchmarksPath), *c.benchmark_reply);
        auto out = sync_benchmark_with_token(scan, benchmark, c.proof, maker.endpoints());
        ASSERT_EQ(out.has_value(), c.ok) << (out ? out->dump() : out.error());
        EXPECT_EQ(c.ok ? out->dump() : out.error(), c.expected);
        auto requests = seen();
        ASSERT_EQ(requests.size(), c.benchmark_reply ? 2u : 1u);
        if (c.benchmark_reply && !c.proof.has_value()) {
            EXPECT_TRUE(json::parse(requests[1].body)["benchmark"]["proof"].is_null());
        }
    }
    const ServiceEndpoints closed{.base_url = "https://127.0.0.1:1"};
    EXPECT_TRUE(test::refusal_of(sync_benchmark_with_token(scan, benchmark, std::nullopt, closed))
                    .starts_with("Impossible de synchroniser la machine avant benchmark: "));
}

// The benchmark request gets no answer at all: the command's own prefix, and
// the machine sync before it stays made.
TEST_F(BenchmarkSync, SecondRequestWithoutAnswer) {
    ASSERT_TRUE(save_desktop_auth({.desktop_token = "dt-b", .saved_at_ms = 1}).has_value());
    maker.service().script(std::string(kSyncPath), Reply{.body = R"({"machine":{"id":7}})"});
    // Only the second path stalls, so the machine sync completes normally and the time limit falls
    // on the benchmark request.
    maker.service().script(std::string(kBenchmarksPath), Reply{.body = "{}", .stall = std::chrono::seconds{120}});
    ServiceEndpoints endpoints = maker.endpoints();
    // Many times what the machine sync needs; the stall would last two minutes.
    endpoints.total_timeout = std::chrono::seconds{3};
    const auto begin = std::chrono::steady_clock::now();
    auto out = sync_benchmark_with_token(scan, benchmark, envelope(), endpoints);
    // Sixty seconds lies between the 3 s limit and the 120 s stall: a slow computer still passes,
    // while waiting out the stall fails.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds{60});
    ASSERT_FALSE(out.has_value()) << out->dump();
    EXPECT_TRUE(out.error().starts_with(kBenchmarkSyncPrefix)) << out.error();
    EXPECT_GT(out.error().size(), kBenchmarkSyncPrefix.size()) << "the client's description is missing";
    auto requests = seen();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, kSyncPath);
    EXPECT_EQ(requests[1].path, kBenchmarksPath);
}

}  // namespace
}  // namespace korvanta::account
