/*
 * Checks how the runtime inspection command reads its one argument, and what it reports when the
 * tool is not installed. Reading goes through read_args alone and then, for refused requests,
 * through run as well, since both must give the same text. The report test narrows the environment
 * first, so that the result does not depend on the machine.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "support/fake_app.hpp"
#include "support/test_support.hpp"

namespace korvanta::app {
namespace {

using nlohmann::json;

const CommandBinding& doctor() {
    const CommandBinding* binding = command_table().find("inspect_agent_runtime");
    EXPECT_NE(binding, nullptr);
    // The function returns a reference, so a gtest ASSERT cannot leave it early. A missing command
    // is recorded as a failure above, and the static empty binding gives the reference something
    // that outlives the call.
    static const CommandBinding none{};
    return binding ? *binding : none;
}

// The request is read before anything runs: a boolean, absent, or an array
// of at most one boolean; anything else is the reader's message.
TEST(AgentRuntimeDoctorBindings, RequestReader) {
    const std::string prefix = "invalid args `request` for command `inspect_agent_runtime`: ";
    const struct {
        json request;
        const char* refusal;  // nullptr: accepted
    } cases[] = {
        {json::object(), nullptr},
        {json::array(), nullptr},
        {json::array({true}), nullptr},
        {{{"allow_network_security_check", true}, {"further", 1}}, nullptr},
        {{{"allow_network_security_check", nullptr}}, "invalid type: null, expected a boolean"},
        {{{"allow_network_security_check", "true"}}, "invalid type: string \"true\", expected a boolean"},
        {json::array({true, false}), "invalid length 2, expected fewer elements in array"},
        {json("x"), "invalid type: string \"x\", expected struct AgentRuntimeDoctorRequest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.dump());
        // read_args answers an empty optional for accepted arguments and the full refusal text
        // otherwise. Accepted requests stop there, so this test starts no inspection.
        const auto refusal = doctor().read_args(json{{"request", c.request}});
        if (c.refusal == nullptr) {
            EXPECT_FALSE(refusal) << *refusal;
        } else {
            ASSERT_TRUE(refusal);
            EXPECT_EQ(*refusal, prefix + c.refusal);
            test::FakeApp app;
            const CommandOutcome outcome = doctor().run(json{{"request", c.request}}, app);
            EXPECT_FALSE(outcome.ok);
            EXPECT_EQ(outcome.value, prefix + c.refusal);
        }
    }
}

// Without the tool anywhere the command answers the not-detected report.
TEST(AgentRuntimeDoctorBindings, AnswersTheReport) {
    // This empty directory serves both as HOME and as the first PATH entry; the system directories
    // stay on PATH behind it.
    test::TempDir empty("kvh-no-hermes");
    test::SavedEnv saved_path("PATH");
    // Neither the application's PATH nor a login profile of the machine holds it.
    test::SavedEnv saved_home("HOME");
    ::setenv("PATH", (empty.path().string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("HOME", empty.path().c_str(), 1);
    test::FakeApp app;
    const CommandOutcome outcome = doctor().run(json{{"request", {{"allow_network_security_check", true}}}}, app);
    ASSERT_TRUE(outcome.ok) << outcome.value.dump();
    EXPECT_EQ(outcome.value["schema_version"], "korvanta.agent_runtime_doctor.v1");
    EXPECT_EQ(outcome.value["status"], "not_detected");
    // Looking for the tool runs commands itself, so the count is 2 even though nothing was
    // detected.
    EXPECT_EQ(outcome.value["evidence"]["commands_executed"], 2);
    // The request allowed the network check, yet none is made: permission alone does not cause a
    // request when there is no tool to check.
    EXPECT_FALSE(outcome.value["evidence"]["network_request_made"]);
}

}  // namespace
}  // namespace korvanta::app
