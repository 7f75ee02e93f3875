/*
 * Drives the contribution commands by name through the command table with JSON arguments, so both
 * the reading of a request and the command behind it are exercised. The first test carries one
 * contribution from preparation through approval and export to the status answer; approval and
 * export need the id and hash that preparation returned, and the four calls must share one app
 * object. The second separates a refusal given after a request was read from the prefixed error of
 * a request that could not be read.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "contributions/parlavel_env.hpp"
#include "support/fake_app.hpp"

namespace korvanta::app {
namespace {

using nlohmann::json;

CommandOutcome run(std::string_view name, const json& args, test::FakeApp& app) {
    const CommandBinding* binding = command_table().find(name);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function must return
    // one. The next line then keeps a null binding from being called.
    EXPECT_NE(binding, nullptr) << name;
    return binding ? binding->run(args, app) : CommandOutcome{};
}

// The road of one contribution through the table: the request read as an
// object or as an array, the managed state shared between the calls.
TEST(ContributionsBindings, PrepareApproveExportAndStatus) {
    contributions::test_env::ParlavelEnv env;
    test::FakeApp app;
    const core::u128 measured = core::now_ms() - 1000;
    // The object form of a request; the extra `ignored` key must not make the reader refuse it.
    const json prepare_request{
        {"schema", "korvanta.parlavel.prepare_request.v1"},
        {"scan", inspection::to_json(contributions::test_env::native_scan())},
        {"benchmark", model_runtime::to_json(contributions::test_env::standard_benchmark(measured))},
        {"runtime", "native"},
        {"destination", "downloads"},
        {"ignored", 1}};
    CommandOutcome prepared = run("prepare_benchmark_contribution", json{{"request", prepare_request}}, app);
    ASSERT_TRUE(prepared.ok) << prepared.value.dump();
    const json view = prepared.value["request"];
    // The array form gives the fields by position: schema, id and hash from the prepared view,
    // then the two booleans.
    CommandOutcome approved = run(
        "approve_benchmark_contribution",
        json{{"request", json::array({"korvanta.parlavel.approve_request.v1", view["request_id"], view["plan_sha256"],
                                      true, true})}},
        app);
    ASSERT_TRUE(approved.ok) << approved.value.dump();
    EXPECT_EQ(approved.value["state"], "approved");
    CommandOutcome exported = run("export_benchmark_contribution",
                                  json{{"request", {{"schema", "korvanta.parlavel.export_request.v1"},
                                                    {"request_id", view["request_id"]},
                                                    {"plan_sha256", view["plan_sha256"]}}}},
                                  app);
    ASSERT_TRUE(exported.ok) << exported.value.dump();
    // The file must hold the contribution exactly as the prepared view showed it, including key
    // order and two-space indent.
    const auto file = env.downloads() / "Korvanta" / exported.value["filename"].get<std::string>();
    EXPECT_EQ(contributions::test_env::read_text(file), view["contribution"].dump(2));
    CommandOutcome status = run("get_parlavel_status", json::object(), app);
    ASSERT_TRUE(status.ok) << status.value.dump();
    EXPECT_EQ(status.value["registry"]["exports"].size(), 1u);
    EXPECT_EQ(status.value["prepared"][0]["state"], "exported");
}

TEST(ContributionsBindings, SubmissionIsRefusedOnceItsRequestReads) {
    contributions::test_env::ParlavelEnv env;
    test::FakeApp app;
    json request{{"schema", ""},
                 {"machine_id", 3},
                 {"contribution_id", "?"},
                 {"document_sha256", ""},
                 {"confirmed_in_native_ui", false},
                 {"privacy_reviewed", false},
                 {"not_field_proof_acknowledged", false}};
    CommandOutcome refused = run("submit_benchmark_contribution_with_token", json{{"request", request}}, app);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "Le partage Parlavel est desactive dans ce build candidat.");
    const std::string prefix = "invalid args `request` for command `submit_benchmark_contribution_with_token`: ";
    // With 3 the request was read and got the plain refusal above. A negative and a fractional
    // number cannot be read, so the error carries the prefix instead.
    for (const json& machine_id : {json(-1), json(2.5)}) {
        request["machine_id"] = machine_id;
        CommandOutcome bad = run("submit_benchmark_contribution_with_token", json{{"request", request}}, app);
        EXPECT_FALSE(bad.ok);
        EXPECT_TRUE(bad.value.get<std::string>().starts_with(prefix)) << bad.value.dump();
    }
    // An array with too few elements is a reading error too; missing positions are not filled in.
    CommandOutcome short_array = run("revoke_benchmark_contribution_with_token",
                                     json{{"request", json::array({"s", "pv-x", "d"})}}, app);
    EXPECT_FALSE(short_array.ok);
    EXPECT_TRUE(short_array.value.get<std::string>().starts_with(
        "invalid args `request` for command `revoke_benchmark_contribution_with_token`: "))
        << short_array.value.dump();
}

}  // namespace
}  // namespace korvanta::app
