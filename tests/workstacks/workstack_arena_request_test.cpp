// The arena pilot request as its reader takes it: the seven documents kept
// as any value, the two texts typed, the first missing member reported.
#include <gtest/gtest.h>

#include "core/json_records.hpp"
#include "support/expect_answer.hpp"
#include "workstacks/workstack_requests.hpp"

namespace korvanta::workstacks {
namespace {

using nlohmann::json;

// The smallest request the reader accepts. The empty objects are enough because it does not look
// inside these documents.
json arena_request() {
    return json{{"schema", "korvanta.workstack_arena_run_request.v1"},
                {"workstack", json::object()},
                {"capability_routing", json::object()},
                {"trialworks_result", json::object()},
                {"reference_pilot_result", json::object()},
                {"isolation_result", json::object()},
                {"candidate_id", "codex-cli:linux_native"},
                {"consent", json::object()},
                {"budget", json::object()}};
}

// The request is taken by value, so each row changes its own copy. An unknown key is added, which
// is how the test_mode row gets its extra member.
json request_with(json value, const char* key, json replacement) {
    value[key] = std::move(replacement);
    return value;
}

json request_without(json value, std::initializer_list<const char*> keys) {
    for (const char* key : keys) value.erase(key);
    return value;
}

TEST(ArenaRunRequestReader, Table) {
    // An empty message means the request is accepted. An extra member is ignored, and null counts
    // as present for a document but not as a text. With consent and budget both missing, consent
    // is the one reported.
    const struct {
        const char* name;
        json value;
        std::string_view message;
    } rows[] = {
        {"a test_mode flag", request_with(arena_request(), "test_mode", true), ""},
        {"workstack null", request_with(arena_request(), "workstack", nullptr), ""},
        {"workstack a number", request_with(arena_request(), "workstack", 3), ""},
        {"budget missing", request_without(arena_request(), {"budget"}), "missing field `budget`"},
        {"consent and budget missing", request_without(arena_request(), {"consent", "budget"}),
         "missing field `consent`"},
        {"candidate_id a number", request_with(arena_request(), "candidate_id", 7),
         "invalid type: integer `7`, expected a string"},
        {"schema null", request_with(arena_request(), "schema", nullptr), "invalid type: null, expected a string"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::expect_answer(read_arena_run_request(row.value), row.message);
    }
    const auto read = read_arena_run_request(request_with(arena_request(), "candidate_id", " codex-cli:linux_native "));
    ASSERT_TRUE(read.has_value());
    // The blanks are still there: the reader does not trim the id.
    EXPECT_EQ(read->candidate_id, " codex-cli:linux_native ");
    EXPECT_TRUE(read->consent.is_object());

    // A repeated member never reaches the reader: the channel's parser refuses it.
    EXPECT_EQ(test::refusal_of(core::parse_json_strict(R"({"budget":{},"budget":{}})")),
              "duplicate field `budget` at line 1 column 21");
}

}  // namespace
}  // namespace korvanta::workstacks
