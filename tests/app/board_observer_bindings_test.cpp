/*
 * Sends board observation requests through the dispatcher to a fake board server, and checks both
 * the answers and how many requests reached that server. Refused arguments must leave the server
 * untouched, while the object and array forms of a valid request must both be answered from its
 * canned board.
 */
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "doubles/fake_planka.hpp"
#include "app/command_table.hpp"
#include "support/fake_app.hpp"

namespace korvanta::app {
namespace {

using nlohmann::json;

// A valid request that the tests copy and alter one field at a time, so a refusal can only come
// from that field. Its six fields are in the order the array form uses.
json request(const testing::FakePlanka& planka) {
    return {{"schema", "korvanta.board_observer_request.v1"},
            {"adapter", "planka"},
            {"instance_url", planka.base_url()},
            {"board_id", "42"},
            {"api_key", "fixture-key"},
            {"timeout_seconds", 3}};
}

// Through the dispatcher: the answer comes from the command's task.
CommandOutcome observe(json args) {
    test::FakeApp app;
    std::promise<CommandOutcome> answer;
    auto done = answer.get_future();
    EXPECT_TRUE(dispatch_command("observe_planka_board", std::move(args), app,
                                 [&](CommandOutcome out) { answer.set_value(std::move(out)); }));
    // Blocks until the callback has delivered the outcome, which lets the tests treat the
    // asynchronous command as a plain call. The callback refers to the local promise, so the
    // function must not return before then.
    return done.get();
}

// The request as the reader takes it: refusals answered with the channel's
// text before the body runs, the array form, extra keys ignored.
TEST(ObservePlankaBoardBinding, ReaderRefusalsAndForms) {
    testing::FakePlanka planka;
    planka.set_raw(R"({"item":{"id":"42","name":"Sprint"}})");
    const std::string prefix = "invalid args `request` for command `observe_planka_board`: ";
    json negative = request(planka);
    negative["timeout_seconds"] = -1;
    json fractional = request(planka);
    fractional["timeout_seconds"] = 2.5;
    json missing = request(planka);
    missing.erase("api_key");
    json mistyped = request(planka);
    mistyped["board_id"] = 42;
    const std::vector<std::pair<json, std::string>> refusals = {
        {negative, "invalid value: integer `-1`, expected u64"},
        {fractional, "invalid type: floating point `2.5`, expected u64"},
        {missing, "missing field `api_key`"},
        {mistyped, "invalid type: integer `42`, expected a string"},
        {json::array({"korvanta.board_observer_request.v1", "planka", planka.base_url(), "42", "k"}),
         "invalid length 5, expected struct ObservePlankaBoardRequest with 6 elements"},
    };
    for (const auto& [value, reason] : refusals) {
        const CommandOutcome out = observe({{"request", value}});
        ASSERT_FALSE(out.ok) << value.dump();
        EXPECT_EQ(out.value, prefix + reason) << value.dump();
    }
    // Leaving out the request key altogether is refused too.
    EXPECT_FALSE(observe(json::object()).ok);
    // Six calls have been refused by now, five from the table and one without a request, and none
    // got as far as the server.
    EXPECT_TRUE(planka.requests().empty());

    json extra = request(planka);
    extra["note"] = "ignored";
    // A null timeout is accepted, whereas the missing api_key above was refused.
    extra["timeout_seconds"] = nullptr;
    const CommandOutcome read = observe({{"request", extra}});
    ASSERT_TRUE(read.ok) << read.value.dump();
    EXPECT_EQ(read.value["schema"], "korvanta.board_observer_result.v1");
    // The array form needs all six positions: the five-element array above was refused for its
    // length, and here a null fills the timeout's place.
    const CommandOutcome array = observe({{"request", json::array({"korvanta.board_observer_request.v1", "planka",
                                                                   planka.base_url(), "42", "k", nullptr})}});
    ASSERT_TRUE(array.ok) << array.value.dump();
    EXPECT_EQ(array.value["snapshot"]["board"]["name"], "Sprint");
    // The refused calls added nothing, so the total of 2 is one server request for each accepted
    // call.
    EXPECT_EQ(planka.requests().size(), 2u);
}

}  // namespace
}  // namespace korvanta::app
