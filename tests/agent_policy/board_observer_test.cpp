/*
 * Exercises the Planka board observer from the bottom up: text normalisation, mapping of a board
 * body to a snapshot, refusals, serialisation, address and key checks, then whole requests over
 * loopback sockets. The mapping tests pass JSON built in memory to the mapper, while the request
 * tests go through observe_planka_board_with against a FakePlanka or a raw socket peer. In the
 * ObservePlanka fixture, observe() runs the request and records its answer, and TearDown()
 * searches the recorded answers for leaked text. Tables pair an input with an exact message or
 * value, so a reworded refusal or a changed order of checks shows up as a failure.
 */
#include "agent_policy/board_observer.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "agent_policy/board_mapping.hpp"
#include "core/document_checks.hpp"
#include "doubles/fake_planka.hpp"
#include "support/expect_answer.hpp"
#include "support/test_ca.hpp"

namespace korvanta::agent_policy {
namespace {

using nlohmann::json;
using testing::FakePlanka;

// Sixty-four hex digits handed to the mapper as they are. The mapping tests expect them back
// unchanged under /evidence, so no body has to hash to this value there; the hash of real received
// bytes is compared in the fixture's first test.
constexpr std::string_view kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// TearDown() searches answers for this exact text, so it has to be something that no board,
// message or address in the fixture contains by chance.
constexpr std::string_view kKey = "fixture-key-7Qz9";

// Builds a response body around an item whose id is the "42" that map() asks for. A caller that
// replaces the item must keep that id, or the mapper refuses the body before looking at anything
// else.
json board(json included, json item = {{"id", "42"}, {"name", "Sprint"}}) {
    json out = {{"item", std::move(item)}};
    // A null argument leaves the member out altogether, which differs from passing an empty array
    // or object: board(nullptr) has no "included", while board(json::array()) has one of the wrong
    // type. Both shapes have a row in the mapping table.
    if (!included.is_null()) out["included"] = std::move(included);
    return out;
}

// Fixed id, address, digest and time make the whole snapshot predictable. An unexpected refusal is
// reported here with its text, and the caller then gets a null value, on which a pointer lookup
// finds nothing and stops the test instead of reading an absent result.
json map(const json& response) {
    auto snapshot = observe_planka_board_body(response, "42", "https://planka.example", kDigest, 1000);
    // The streamed part is evaluated only when the expectation fails, so error() is not called on
    // a result that holds a value. The same holds for the other messages below that stream error()
    // or a result's member.
    EXPECT_TRUE(snapshot.has_value()) << snapshot.error();
    return snapshot.value_or(json());
}

TEST(BoardText, Normalisation) {
    // Separators and punctuation become spaces, runs of spaces shrink to one and the ends are
    // trimmed: "À faire (agent)" gives "a faire agent", and in "v2 — ½ done" the dash and its two
    // spaces leave a single space. Accent folding covers a limited set of letters, so "Á" is
    // lowercased but keeps its accent, while "À" becomes a plain "a". Text of spaces alone ends up
    // empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Ready_for-Agent", "ready for agent"},
        {"  Boîte de réception  ", "boite de reception"},
        {"À faire (agent)", "a faire agent"},
        {"credential_needed", "credential needed"},
        {"Terminé", "termine"},
        {"ÇÀ ÏÖÜ", "ca iou"},
        {"Niño café", "niño cafe"},    // ñ stays
        {"ÁRBOL", "árbol"},            // á is not folded
        {"ΟΔΟΣ", "οδος"},              // final sigma
        {"v2 — ½ done", "v2 ½ done"},  // ½ is Numeric
        {"   ", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_board_text(in), out) << in;
    // Label names may vary in case, accents, separators and language, but the flag that comes out
    // has one fixed spelling with underscores. A label outside the vocabulary gives no flag rather
    // than an empty string.
    EXPECT_EQ(label_permission_flag("Needs-Approval"), "needs_approval");
    EXPECT_EQ(label_permission_flag("Exécution autorisée"), "safe_to_execute");
    EXPECT_EQ(label_permission_flag("Urgent"), std::nullopt);
}

// One value to find in a snapshot: a JSON pointer, where a number in the path is an array index,
// and the exact value there. Objects are compared whole, so an extra or absent member inside one
// fails too.
struct Expect {
    std::string pointer;
    json value;
};
struct MappingCase {
    std::string name;
    json response;
    std::vector<Expect> expect;
};

TEST(BoardMapping, FixtureTable) {
    // Positions run from 1 to 12, so lane index n in the snapshot is the list "l" plus n + 1. "To
    // Do", "Backlog agent" and "Done today" contain familiar words yet stay unmapped, which shows
    // that the entire normalised name has to match. "l11" is called "Ready" but has type archive
    // and must be archived; "l12" has type active and is archived through its name.
    const json lanes_board = board({{"lists",
                                     {{{"id", "l1"}, {"name", "Boîte de réception"}, {"position", 1}},
                                      {{"id", "l2"}, {"name", "À faire (agent)"}, {"position", 2}},
                                      {{"id", "l3"}, {"name", "En cours"}, {"position", 3}},
                                      {{"id", "l4"}, {"name", "Bloqué"}, {"position", 4}},
                                      {{"id", "l5"}, {"name", "Relecture"}, {"position", 5}},
                                      {{"id", "l6"}, {"name", "Terminé"}, {"position", 6}},
                                      {{"id", "l7"}, {"name", "Archives"}, {"position", 7}},
                                      {{"id", "l8"}, {"name", "To Do"}, {"position", 8}},
                                      {{"id", "l9"}, {"name", "Backlog agent"}, {"position", 9}},
                                      {{"id", "l10"}, {"name", "Done today"}, {"position", 10}},
                                      {{"id", "l11"}, {"name", "Ready"}, {"type", "archive"}, {"position", 11}},
                                      {{"id", "l12"}, {"name", "Archive"}, {"type", "active"}, {"position", 12}}}}});
    // Card positions are deliberately out of step with array order: k2 at 100, k3 at 200, k1 at
    // 300, k4 at 400, k5 at 500, so /cards/0 is k2 and /cards/2 is k1. The data also holds a label
    // attached twice, a link to an unknown label, a card in an unknown list, and the string "true"
    // where a boolean belongs. The task list "DoD list" resembles an accepted name without being
    // one, so k1 ends with no acceptance checks.
    const json cards_board = board({
        {"lists",
         {{{"id", "r"}, {"name", "Ready"}, {"position", 1}}, {{"id", "v"}, {"name", "Review"}, {"position", 2}}}},
        {"labels",
         {{{"id", "d"}, {"name", "Destructive"}},
          {{"id", "c"}, {"name", "credential_needed"}},
          {{"id", "u"}, {"name", "Urgent"}},
          {{"id", "s"}, {"name", "Safe to execute"}},
          {{"id", "n"}, {"name", "needs approval"}},
          {{"id", "w"}, {"name", "Validation requise"}}}},
        {"cardLabels",
         {{{"cardId", "k1"}, {"labelId", "d"}},
          {{"cardId", "k1"}, {"labelId", "c"}},
          {{"cardId", "k1"}, {"labelId", "u"}},
          {{"cardId", "k1"}, {"labelId", "u"}},
          {{"cardId", "k1"}, {"labelId", "missing"}},
          {{"cardId", "k2"}, {"labelId", "s"}},
          {{"cardId", "k4"}, {"labelId", "n"}},
          {{"cardId", "k5"}, {"labelId", "w"}}}},
        {"taskLists",
         {{{"id", "t1"}, {"cardId", "k2"}, {"name", "Critères d'acceptation"}},
          {{"id", "t2"}, {"cardId", "k4"}, {"name", "DoD"}},
          {{"id", "t3"}, {"cardId", "k5"}, {"name", "Definition of Done"}},
          {{"id", "t4"}, {"cardId", "k1"}, {"name", "DoD list"}}}},
        {"tasks",
         {{{"taskListId", "t1"}, {"isCompleted", false}},
          {{"taskListId", "t2"}, {"isCompleted", true}},
          {{"taskListId", "t3"}, {"isCompleted", "true"}},
          {{"taskListId", "t4"}, {"isCompleted", true}}}},
        {"cards",
         {{{"id", "k1"}, {"listId", "r"}, {"name", "Wipe"}, {"position", 300}, {"description", "do it"}},
          {{"id", "k2"},
           {"listId", "r"},
           {"name", "Safe"},
           {"position", 100},
           {"description", "   "},
           {"dueDate", "2026-08-01"},
           {"isClosed", "true"}},
          {{"id", "k3"}, {"listId", "v"}, {"name", "Plain"}, {"position", 200}, {"isClosed", true}},
          {{"id", "k4"}, {"listId", "gone"}, {"position", 400}, {"description", "ctx"}},
          {{"id", "k5"}, {"listId", "r"}, {"position", 500}, {"description", "ctx"}}}},
    });
    // In the cards row, k1, k2 and k3 each lack a contract part, giving 3 incomplete contracts out
    // of 5; k4 and k5 are complete. k5 is complete with 0 of 1 checks done, since having a check
    // is enough. k1's doubled "Urgent" appears once and its unknown label is dropped. In the
    // position row, 16384.5 comes first, the two lanes at 65536 keep their input order, and lanes
    // without a numeric position follow, also in input order; the bare 7 becomes a blank, unmapped
    // lane.
    const std::vector<MappingCase> cases = {
        {"no included",
         board(nullptr),
         {{"/lanes", json::array()},
          {"/cards", json::array()},
          {"/warnings", {"ready_for_agent_lane_missing", "review_lane_missing", "done_lane_missing"}},
          {"/counts", {{"cards", 0}, {"incomplete_contracts", 0}, {"lanes", 0}}},
          {"/states",
           {{"archived", 0},
            {"blocked", 0},
            {"done", 0},
            {"in_progress", 0},
            {"inbox", 0},
            {"ready_for_agent", 0},
            {"review_required", 0},
            {"unmapped", 0}}},
          {"/detected_permission_labels", json::array()},
          {"/board", {{"name", "Sprint"}, {"project_id", nullptr}, {"updated_at", nullptr}}},
          {"/source",
           {{"adapter", "planka"},
            {"board_id", "42"},
            {"instance_url", "https://planka.example"},
            {"source_key_prefix", "planka:"}}},
          {"/evidence", {{"adapter_profile", "planka-openapi-2.0.1"}, {"source_response_sha256", kDigest}}},
          {"/permissions",
           {{"create_comments", false},
            {"execute_work", false},
            {"move_cards", false},
            {"read_board", true},
            {"write_board", false}}},
          {"/privacy",
           {{"api_key_returned", false},
            {"attachments_returned", false},
            {"comments_returned", false},
            {"custom_fields_returned", false},
            {"raw_descriptions_returned", false},
            {"users_returned", false}}},
          {"/observed_at_ms", 1000},
          {"/schema", "korvanta.board_snapshot.v1"},
          {"/contract_version", "2026-07-12"},
          {"/read_only", true},
          {"/adapter", "planka"}}},
        {"included not an object, arrays of other types",
         board(json::array()),
         {{"/lanes", json::array()}, {"/counts/lanes", 0}}},
        {"name with spaces around kept, board fields copied",
         board(json::object(), {{"id", "42"}, {"name", " Sprint "}, {"projectId", 7}, {"updatedAt", "2026-07-01"}}),
         {{"/board", {{"name", " Sprint "}, {"project_id", 7}, {"updated_at", "2026-07-01"}}}}},
        {"lane vocabulary",
         lanes_board,
         {{"/lanes/0/work_state", "inbox"},
          {"/lanes/1/work_state", "ready_for_agent"},
          {"/lanes/2/work_state", "in_progress"},
          {"/lanes/3/work_state", "blocked"},
          {"/lanes/4/work_state", "review_required"},
          {"/lanes/5/work_state", "done"},
          {"/lanes/6/work_state", "archived"},
          {"/lanes/7/work_state", "unmapped"},
          {"/lanes/8/work_state", "unmapped"},
          {"/lanes/9/work_state", "unmapped"},
          {"/lanes/10/work_state", "archived"},
          {"/lanes/11/work_state", "archived"},
          {"/lanes/0/name", "Boîte de réception"},
          {"/lanes/10/source_type", "archive"},
          {"/warnings", {"unmapped_lanes"}},
          {"/counts/lanes", 12}}},
        {"position order",
         board({{"lists",
                 {{{"id", "a"}, {"name", "Inbox"}, {"position", 65536}},
                  {{"id", "b"}, {"name", "Done"}},
                  {{"id", "c"}, {"name", "Ready"}, {"position", 16384.5}},
                  {{"id", "d"}, {"name", "Review"}, {"position", "1"}},
                  {{"id", "e"}, {"name", "Doing"}, {"position", 65536}},
                  7}}}),
         {{"/lanes/0/source_id", "c"},
          {"/lanes/0/position", 16384.5},
          {"/lanes/1/source_id", "a"},
          {"/lanes/2/source_id", "e"},
          {"/lanes/3/source_id", "b"},
          {"/lanes/3/position", nullptr},
          {"/lanes/4/source_id", "d"},
          {"/lanes/4/position", "1"},
          {"/lanes/5",
           {{"name", ""}, {"position", nullptr}, {"source_id", ""}, {"source_type", ""}, {"work_state", "unmapped"}}},
          {"/warnings", {"unmapped_lanes"}}}},
        {"cards, labels, flags and contracts",
         cards_board,
         {{"/cards/0/source_id", "k2"},
          {"/cards/1/source_id", "k3"},
          {"/cards/2/source_id", "k1"},
          {"/cards/3/source_id", "k4"},
          {"/cards/2/labels", {"Destructive", "Urgent", "credential_needed"}},
          {"/cards/2/contract/permission_boundaries", {"destructive", "credential_needed"}},
          {"/cards/2/contract/human_approval_required", true},
          {"/cards/2/contract/missing", {"acceptance_checks"}},
          {"/cards/2/contract/acceptance_checks_total", 0},
          {"/cards/0/labels", {"Safe to execute"}},
          {"/cards/0/contract",
           {{"acceptance_checks_completed", 0},
            {"acceptance_checks_total", 1},
            {"context_present", false},
            {"execution_allowed", false},
            {"human_approval_required", false},
            {"missing", {"context"}},
            {"permission_boundaries", {"safe_to_execute"}},
            {"status", "incomplete"}}},
          {"/cards/0/due_date", "2026-08-01"},
          {"/cards/0/is_closed", false},
          {"/cards/1/is_closed", true},
          {"/cards/1/due_date", nullptr},
          {"/cards/1/contract/human_approval_required", true},
          {"/cards/1/contract/missing", {"context", "acceptance_checks", "permission_boundary"}},
          {"/cards/1/lane_name", "Review"},
          {"/cards/3",
           {{"contract",
             {{"acceptance_checks_completed", 1},
              {"acceptance_checks_total", 1},
              {"context_present", true},
              {"execution_allowed", false},
              {"human_approval_required", true},
              {"missing", json::array()},
              {"permission_boundaries", {"needs_approval"}},
              {"status", "complete"}}},
            {"due_date", nullptr},
            {"is_closed", false},
            {"labels", {"needs approval"}},
            {"lane_id", "gone"},
            {"lane_name", ""},
            {"name", ""},
            {"position", 400},
            {"source_id", "k4"},
            {"source_key", "planka:k4"},
            {"updated_at", nullptr},
            {"work_state", "unmapped"}}},
          {"/cards/4/contract/acceptance_checks_total", 1},
          {"/cards/4/contract/acceptance_checks_completed", 0},
          {"/cards/4/contract/status", "complete"},
          {"/detected_permission_labels", {"credential_needed", "destructive", "needs_approval", "safe_to_execute"}},
          {"/counts", {{"cards", 5}, {"incomplete_contracts", 3}, {"lanes", 2}}},
          {"/states/ready_for_agent", 3},
          {"/states/review_required", 1},
          {"/states/unmapped", 1},
          {"/warnings", {"done_lane_missing", "incomplete_card_contracts"}}}},
    };
    // The first row names sixteen top-level members, the number the size check below demands for
    // each case. A member added to the snapshot therefore needs that count raised, and belongs in
    // the first row as well.
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const json snapshot = map(c.response);
        for (const Expect& e : c.expect) {
            const json::json_pointer pointer(e.pointer);
            // Presence is checked before the value because some rows expect null, and an absent
            // member must not pass for one. at() would also throw on a const value without the
            // path. A failed ASSERT leaves the test, so later cases are not run after it.
            ASSERT_TRUE(snapshot.contains(pointer)) << e.pointer;
            EXPECT_EQ(snapshot.at(pointer), e.value) << e.pointer;
        }
        // Every member, every card never allowed to run.
        EXPECT_EQ(snapshot.size(), 16u);
        // Holds even for k2, which carries "Safe to execute" and needs no human approval, and for
        // the complete contracts of k4 and k5: neither a label nor completeness turns execution
        // on.
        for (const json& card : snapshot["cards"]) EXPECT_EQ(card["contract"]["execution_allowed"], false);
    }
}

// The refusals follow the order item, id, name. Rows about the name therefore carry the right id,
// and the item has to be an object before its id is looked at.
TEST(BoardMapping, ShapeRefusals) {
    // The id must be a string equal to the requested one, so the number 42 is refused just like
    // "43" or no id at all. A name of spaces counts as absent, although surrounding spaces in a
    // usable name are kept.
    const std::vector<std::pair<json, std::string>> cases = {
        {json::object(), "Reponse Planka invalide: board absent."},
        {json::array(), "Reponse Planka invalide: board absent."},
        {{{"item", json::array()}}, "Reponse Planka invalide: board absent."},
        {{{"item", {{"id", 42}, {"name", "x"}}}}, "Reponse Planka invalide: identifiant de board incoherent."},
        {{{"item", {{"id", "43"}, {"name", "x"}}}}, "Reponse Planka invalide: identifiant de board incoherent."},
        {{{"item", {{"name", "x"}}}}, "Reponse Planka invalide: identifiant de board incoherent."},
        {{{"item", {{"id", "42"}, {"name", "   "}}}}, "Reponse Planka invalide: nom de board absent."},
        {{{"item", {{"id", "42"}}}}, "Reponse Planka invalide: nom de board absent."},
    };
    for (const auto& [response, message] : cases) {
        // The time argument is left to its default here, since a refusal carries a message and no
        // snapshot to stamp.
        auto out = observe_planka_board_body(response, "42", "https://h", kDigest);
        ASSERT_FALSE(out.has_value()) << response.dump();
        EXPECT_EQ(out.error(), message) << response.dump();
    }
}

// The envelope keeps a chosen member order, while the snapshot inside it is sorted. Comparing
// serialised text is what makes this visible, as comparing parsed objects would ignore member
// order.
TEST(BoardObserverResult, MemberOrderAndFixedFacts) {
    ObservePlankaBoardResult result;
    // A board without lists or cards gives zero for each state, so the nested states object can be
    // written out in full below.
    result.snapshot = map(board(nullptr));
    const auto text = serialize_board_observer_result(result);
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(
        text->starts_with(R"({"schema":"korvanta.board_observer_result.v1","contract_version":"2026-07-12",)"
                          R"("adapter":"planka","adapter_profile":"planka-openapi-2.0.1","read_only":true,)"
                          R"("credential_persisted":false,"raw_payload_returned":false,"snapshot":{"adapter":)"))
        << *text;
    // The snapshot's members in byte order, nested ones too.
    EXPECT_NE(text->find(R"("states":{"archived":0,"blocked":0,"done":0,"in_progress":0,"inbox":0,)"
                         R"("ready_for_agent":0,"review_required":0,"unmapped":0},"warnings":)"),
              std::string::npos);
    // "warnings" sorts last among the snapshot's members and is an array, so the text closes with
    // the array, then the snapshot, then the envelope.
    EXPECT_TRUE(text->ends_with("]}}"));
}

// One address and board id with the outcome expected from them. A row fills either request and
// instance or message, and the loop picks its branch by whether request is empty.
struct UrlCase {
    std::string url;
    std::string board;
    std::string request;  // empty: refused with `message`
    std::string instance;
    std::string message;
};

// Covers both what is refused and how an accepted address is rewritten, because the rewritten form
// is what gets requested and what is later shown in the snapshot.
TEST(PlankaAddress, UrlTable) {
    const std::string invalid = "Adresse de l'instance Planka invalide.";
    const std::string https = "Planka exige HTTPS; HTTP est accepte uniquement sur la machine locale.";
    const std::vector<UrlCase> cases = {
        {"https://planka.example", "42", "https://planka.example/api/boards/42", "https://planka.example", ""},
        {" https://Planka.EXAMPLE:443/api/ ", " 42 ", "https://planka.example/api/boards/42", "https://planka.example",
         ""},
        {"https://planka.example:8443/x/", "42", "https://planka.example:8443/x/api/boards/42",
         "https://planka.example:8443/x", ""},
        {"https://h/team/api", "b_1-X", "https://h/team/api/boards/b_1-X", "https://h/team", ""},
        {"https://h/team//", "42", "https://h/team/api/boards/42", "https://h/team", ""},
        {"https://h/a/../b/./c", "42", "https://h/b/c/api/boards/42", "https://h/b/c", ""},
        {"https://h/a b", "42", "https://h/a%20b/api/boards/42", "https://h/a%20b", ""},
        {"http://localhost:1337", "42", "http://localhost:1337/api/boards/42", "http://localhost:1337", ""},
        {"http://LOCALHOST:1337/", "42", "http://localhost:1337/api/boards/42", "http://localhost:1337", ""},
        {"http://127.0.0.2:3000", "42", "http://127.0.0.2:3000/api/boards/42", "http://127.0.0.2:3000", ""},
        {"http://127.1:80", "42", "http://127.0.0.1/api/boards/42", "http://127.0.0.1", ""},
        {"http://0x7f.0.0.1:3000", "42", "http://127.0.0.1:3000/api/boards/42", "http://127.0.0.1:3000", ""},
        {"http://2130706433", "42", "http://127.0.0.1/api/boards/42", "http://127.0.0.1", ""},
        {"http://0177.0.0.1.", "42", "http://127.0.0.1/api/boards/42", "http://127.0.0.1", ""},
        {"http://[::1]:3000", "42", "http://[::1]:3000/api/boards/42", "http://[::1]:3000", ""},
        {"http://[0:0::1]", "42", "http://[::1]/api/boards/42", "http://[::1]", ""},
        {"https://[2001:DB8:0:0:1::1]", "42", "https://[2001:db8::1:0:0:1]/api/boards/42",
         "https://[2001:db8::1:0:0:1]", ""},
        {"https://@h", "42", "https://h/api/boards/42", "https://h", ""},
        {"http://192.168.1.10:3000", "42", "", "", https},
        {"http://board.example", "42", "", "", https},
        {"http://[::2]", "42", "", "", https},
        {"ftp://planka.example", "42", "", "", https},
        {"planka.example", "42", "", "", invalid},
        {"planka.example:3000", "42", "", "", https},  // a scheme "planka.example" with no host: see below
        {"https://", "42", "", "", invalid},
        {"https://h:99999", "42", "", "", invalid},
        {"https://h:8a", "42", "", "", invalid},
        {"https://256.0.0.1.0x", "42", "", "", invalid},
        {"https://1.2.3.256", "42", "", "", invalid},
        {"https://[::1", "42", "", "", invalid},
        {"https://h\xC3\xA9.example", "42", "", "", invalid},
        {"https://a<b", "42", "", "", invalid},
        {"mailto:someone@example.com", "42", "", "", "Hote Planka manquant."},
        {"file:///etc", "42", "", "", "Hote Planka manquant."},
        {"https://u@h", "42", "", "", "Les credentials sont interdits dans l'URL Planka."},
        {"https://u:p@h", "42", "", "", "Les credentials sont interdits dans l'URL Planka."},
        {"https://:p@h", "42", "", "", "Les credentials sont interdits dans l'URL Planka."},
        {"https://h/?", "42", "", "", "Query et fragment sont interdits dans l'URL Planka."},
        {"https://h/#", "42", "", "", "Query et fragment sont interdits dans l'URL Planka."},
        {"https://h/?a=1", "42", "", "", "Query et fragment sont interdits dans l'URL Planka."},
        {"https://h", "4 2", "", "", "Identifiant de board Planka invalide."},
        {"https://h", "a/b", "", "", "Identifiant de board Planka invalide."},
        {"https://h", "\xC3\xA9", "", "", "Identifiant de board Planka invalide."},
        {"https://h", std::string(129, 'a'), "", "", "Identifiant de board Planka invalide."},
        {"https://h", std::string(128, 'a'), "https://h/api/boards/" + std::string(128, 'a'), "https://h", ""},
        {"http://u@h", "", "", "", "Identifiant de board Planka invalide."},
    };
    for (const UrlCase& c : cases) {
        auto out = normalize_planka_instance_url(c.url, c.board);
        if (c.request.empty()) {
            // A refusal is expected here. Should a result come back instead, the message shows the
            // address that would have been requested.
            ASSERT_FALSE(out.has_value()) << c.url << " -> " << out->request_url;
            // "planka.example:3000" parses as scheme "planka.example" with an
            // opaque path, so it has no host.
            const std::string expected = c.url == "planka.example:3000" ? "Hote Planka manquant." : c.message;
            EXPECT_EQ(out.error(), expected) << c.url;
        } else {
            ASSERT_TRUE(out.has_value()) << c.url << ": " << out.error();
            // The two addresses are compared separately because they serve different ends:
            // request_url includes the API path and the id, instance_url is the base without them.
            EXPECT_EQ(out->request_url, c.request) << c.url;
            EXPECT_EQ(out->instance_url, c.instance) << c.url;
        }
    }
}

TEST(PlankaRequestChecks, KeyAndTimeout) {
    // Spaces and tabs around a pasted key are dropped, and the trimmed text is what the function
    // returns, so callers must send the result and not their input.
    EXPECT_EQ(validate_planka_api_key("  abc \t"), "abc");
    EXPECT_TRUE(validate_planka_api_key(std::string(1024, 'k')).has_value());
    // One character past the accepted 1024, a line feed or carriage return inside the key, and a
    // key that is blank or empty share one message. A line break inside a header value would end
    // that header early.
    for (const std::string& bad :
         {std::string(1025, 'k'), std::string("a\nb"), std::string("a\rb"), std::string("   "), std::string()})
        EXPECT_EQ(test::refusal_of(validate_planka_api_key(bad)), "Cle API Planka invalide.");
    // With no value the limit is 12 seconds; a given value is held between 3 and 30. Thus 0 is
    // raised to 3 and does not mean "no limit", and 45 is lowered to 30.
    EXPECT_EQ(planka_timeout_seconds(std::nullopt), 12u);
    EXPECT_EQ(planka_timeout_seconds(0), 3u);
    EXPECT_EQ(planka_timeout_seconds(3), 3u);
    EXPECT_EQ(planka_timeout_seconds(45), 30u);
}

// The command against the stand-in.
class ObservePlanka : public ::testing::Test {
protected:
    // The description text is a marker that TearDown() looks for in answers. dump() gives the same
    // bytes on each call, which lets a test hash a fresh copy and compare it with the digest of
    // the body that was served.
    static std::string fixture_board() {
        return json{{"item", {{"id", "42"}, {"name", "Sprint"}, {"projectId", "p"}}},
                    {"included",
                     {{"lists", {{{"id", "l"}, {"name", "Ready"}, {"position", 1}}}},
                      {"cards", {{{"id", "c"}, {"listId", "l"}, {"name", "Task"}, {"description", "secret text"}}}}}}}
            .dump();
    }

    // A request that is valid by default, so a test changes just the part it is about. Three
    // seconds is the lowest limit the observer grants, which keeps the row with a stalled body
    // short.
    ObservePlankaBoardRequest request(std::string url, std::string key = std::string(kKey),
                                      std::string board_id = "42") const {
        return ObservePlankaBoardRequest{.schema = "korvanta.board_observer_request.v1",
                                         .adapter = "planka",
                                         .instance_url = std::move(url),
                                         .board_id = std::move(board_id),
                                         .api_key = std::move(key),
                                         .timeout_seconds = 3};
    }

    // Tests of this fixture should send requests through here and not call
    // observe_planka_board_with directly: an answer that is not recorded escapes the leak checks
    // in TearDown().
    std::expected<nlohmann::ordered_json, std::string> observe(const ObservePlankaBoardRequest& r,
                                                               BoardObserverEndpoints endpoints = {}) {
        // Set on the local copy after the caller's choice, so it overrides it. A proxy configured
        // on the machine running the tests could otherwise stand between the client and the
        // loopback server.
        endpoints.use_proxy = false;
        auto out = observe_planka_board_with(r, endpoints);
        // Success and refusal are both flattened to text, so a leak is found wherever it sits, in
        // a nested member or in an error message.
        const std::string text = out ? out->dump() : out.error();
        answers_.emplace_back(out.has_value(), text);
        return out;
    }

    // No answer holds the key or a description; a refusal holds no address.
    void TearDown() override {
        for (const auto& [ok, answer] : answers_) {
            // The search is for the key without surrounding spaces. The test that pads the key is
            // covered too, since the padded form contains this text.
            EXPECT_EQ(answer.find(kKey), std::string::npos) << answer;
            EXPECT_EQ(answer.find("secret text"), std::string::npos) << answer;
            // Limited to refusals because a successful snapshot reports the instance address on
            // purpose.
            if (!ok) EXPECT_EQ(answer.find(planka_.base_url()), std::string::npos) << answer;
            if (!ok) EXPECT_EQ(answer.find("/api"), std::string::npos) << answer;
        }
    }

    // A new server for each test, so request counts start from zero and an answer set in one test
    // does not carry over. Being a member, it is still alive when TearDown() asks for its address.
    FakePlanka planka_;
    std::vector<std::pair<bool, std::string>> answers_;
};

// Follows one successful read from end to end: address and key are tidied, a single request goes
// out, and the snapshot is built from the body received.
TEST_F(ObservePlanka, BoardReadWithTheKeyInOneHeader) {
    planka_.set_board(fixture_board());
    // The trailing slash and the padded key check that the tidied values are the ones used: the
    // path below has no doubled slash and the header holds the bare key.
    auto out = observe(request(planka_.base_url() + "/team/", "  " + std::string(kKey) + " "));
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ((*out)["schema"], "korvanta.board_observer_result.v1");
    EXPECT_EQ((*out)["raw_payload_returned"], false);
    EXPECT_EQ((*out)["snapshot"]["source"]["instance_url"], planka_.base_url() + "/team");
    // The digest covers the body as it was served, not a re-serialised form of the parsed JSON.
    EXPECT_EQ((*out)["snapshot"]["evidence"]["source_response_sha256"], core::sha256_hex(fixture_board()));
    EXPECT_EQ((*out)["snapshot"]["cards"][0]["work_state"], "ready_for_agent");
    const auto seen = planka_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/team/api/boards/42");
    EXPECT_EQ(seen[0].api_key, kKey);
    // Counting the headers matters because a key sent twice would still compare equal in the line
    // above. The last check of this group makes sure that no second kind of credential went along.
    EXPECT_EQ(seen[0].api_key_headers, 1u);
    EXPECT_EQ(seen[0].user_agent, "Korvanta-Vovaz-Helmora/0.2.1 BoardObserver/1");
    EXPECT_FALSE(seen[0].other_credential);

    // The longest accepted key has to arrive whole. The client was used once already, so this is
    // the second request, at index 1.
    const std::string longest(1024, 'k');
    ASSERT_TRUE(observe(request(planka_.base_url(), longest)).has_value());
    ASSERT_EQ(planka_.requests().size(), 2u);
    EXPECT_EQ(planka_.requests()[1].api_key, longest);
}

// Each row changes how the server answers, then sends the same valid request, so a different
// outcome comes from the answer alone. The rows share one server and depend on each setter
// replacing what the row before it left behind.
TEST_F(ObservePlanka, AnswerTable) {
    planka_.set_board(fixture_board());
    // The setter is stored as a function and not run while the table is built; otherwise all the
    // rows would meet the state left by the last one.
    struct Row {
        std::string name;
        std::function<void()> set;
        std::string message;  // empty: a result
    };
    const std::string too_large = "Board Planka trop volumineux pour l'observation locale.";
    const std::string not_json = "Reponse Planka invalide: JSON attendu.";
    // The size limit is tested from both sides: exactly 8 MiB is read, one byte more is refused,
    // whether the length is announced or only emerges from chunks. The parser is strict about text
    // after the value and about repeated keys, but accepts trailing white space. A 204 has no body
    // and so fails as JSON, not as a status. A status without a known phrase, such as 599, still
    // yields a complete message.
    const std::vector<Row> rows = {
        {"301", [&] { planka_.set_answer(FakePlanka::Answer::moved); },
         "Redirection Planka refusee pour proteger la cle API."},
        {"302", [&] { planka_.set_answer(FakePlanka::Answer::found); },
         "Redirection Planka refusee pour proteger la cle API."},
        {"401", [&] { planka_.set_status(401); }, "Acces Planka refuse: verifier la cle API et les droits du board."},
        {"403", [&] { planka_.set_status(403); }, "Acces Planka refuse: verifier la cle API et les droits du board."},
        {"404", [&] { planka_.set_status(404); }, "Board Planka introuvable."},
        {"500", [&] { planka_.set_status(500); }, "Planka a refuse la lecture du board (500 Internal Server Error)."},
        {"599", [&] { planka_.set_status(599); }, "Planka a refuse la lecture du board (599 <unknown status code>)."},
        {"8 MiB", [&] { planka_.set_answer(FakePlanka::Answer::limit_body); }, ""},
        {"8 MiB + 1 announced", [&] { planka_.set_answer(FakePlanka::Answer::over_limit); }, too_large},
        {"chunked past 8 MiB", [&] { planka_.set_answer(FakePlanka::Answer::growing); }, too_large},
        {"stalled body", [&] { planka_.set_answer(FakePlanka::Answer::stalled); }, "Reponse Planka illisible."},
        {"204", [&] { planka_.set_answer(FakePlanka::Answer::no_content); }, not_json},
        {"value then text", [&] { planka_.set_raw(fixture_board() + " trailing"); }, not_json},
        {"repeated key", [&] { planka_.set_raw(R"({"item":{"id":"42","id":"42","name":"x"}})"); }, not_json},
        {"trailing white space", [&] { planka_.set_raw(fixture_board() + " \n\t "); }, ""},
        {"item array", [&] { planka_.set_raw(R"({"item":[]})"); }, "Reponse Planka invalide: board absent."},
        {"id number", [&] { planka_.set_raw(R"({"item":{"id":42,"name":"x"}})"); },
         "Reponse Planka invalide: identifiant de board incoherent."},
        {"name of spaces", [&] { planka_.set_raw(R"({"item":{"id":"42","name":"   "}})"); },
         "Reponse Planka invalide: nom de board absent."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Must come before observe(), which reads the server's current answer.
        row.set();
        auto out = observe(request(planka_.base_url()));
        if (row.message.empty()) {
            EXPECT_TRUE(out.has_value()) << out.error();
        } else {
            ASSERT_FALSE(out.has_value());
            EXPECT_EQ(out.error(), row.message);
        }
    }
    // One request per row shows that a failure is not retried. It also proves that each refusal in
    // this table came after contact with the server.
    EXPECT_EQ(planka_.requests().size(), rows.size());
    // Had a redirect been followed, the key could have travelled to the address it named. The
    // messages alone would not prove that nothing was sent there.
    EXPECT_EQ(planka_.redirect_target_requests(), 0u);
}

// These requests are turned down locally. The empty request list at the end is the real proof,
// because the messages would read the same if the check ran after sending.
TEST_F(ObservePlanka, RefusalsSendNothing) {
    const std::string base = planka_.base_url();
    // A non-loopback name that would reach the stand-in if anything were sent.
    const std::string remote = "http://board.example:" + std::to_string(planka_.port());
    // The entry has the form host:port:address and leads the non-loopback name to the local
    // server. Without it, a request wrongly sent to that name would fail to resolve and leave the
    // list empty, hiding the mistake.
    BoardObserverEndpoints pinned{.resolve = {"board.example:" + std::to_string(planka_.port()) + ":127.0.0.1"}};
    struct Row {
        ObservePlankaBoardRequest request;
        std::string message;
    };
    // Starts from a valid request each time and applies one change function, so changes do not add
    // up from row to row.
    auto with = [&](auto change) {
        ObservePlankaBoardRequest r = request(base);
        change(r);
        return r;
    };
    // Rows with two faults fix the order of the checks: contract, then key, then board id, then
    // address. The last two rows differ in kind: a key with a NUL or a tab inside is not reported
    // as an invalid key but as a failed connection, still without a request. That NUL is appended
    // as a character because a plain literal converted to a string would end at it.
    const std::vector<Row> rows = {
        {with([](auto& r) { r.schema = "korvanta.board_observer_request.v2"; }), "Contrat Board Observer invalide."},
        {with([](auto& r) { r.adapter = "Planka"; }), "Contrat Board Observer invalide."},
        {with([](auto& r) {
             // Two faults at once: the message has to be about the adapter, so the contract is
             // checked before the empty key.
             r.adapter = "trello";
             r.api_key = "";
         }),
         "Contrat Board Observer invalide."},
        {with([](auto& r) { r.api_key = std::string(1025, 'k'); }), "Cle API Planka invalide."},
        {with([](auto& r) { r.api_key = "ab\ncd"; }), "Cle API Planka invalide."},
        {with([](auto& r) {
             // The blank key must be reported ahead of the unusable board id.
             r.api_key = "    ";
             r.board_id = "a/b";
         }),
         "Cle API Planka invalide."},
        {with([](auto& r) { r.board_id = "4 2"; }), "Identifiant de board Planka invalide."},
        {with([](auto& r) { r.board_id = "a/b"; }), "Identifiant de board Planka invalide."},
        {with([](auto& r) { r.board_id = std::string(129, '1'); }), "Identifiant de board Planka invalide."},
        {with([](auto& r) {
             // The board id must be reported ahead of the unusable scheme in the address.
             r.board_id = "\xC3\xA9";
             r.instance_url = "ftp://x";
         }),
         "Identifiant de board Planka invalide."},
        {with([&](auto& r) { r.instance_url = remote; }),
         "Planka exige HTTPS; HTTP est accepte uniquement sur la machine locale."},
        {with([](auto& r) { r.instance_url = "ftp://127.0.0.1"; }),
         "Planka exige HTTPS; HTTP est accepte uniquement sur la machine locale."},
        {with([](auto& r) { r.instance_url = "127.0.0.1"; }), "Adresse de l'instance Planka invalide."},
        {with([](auto& r) { r.instance_url = "https://u@127.0.0.1"; }),
         "Les credentials sont interdits dans l'URL Planka."},
        {with([&](auto& r) { r.instance_url = base + "/?"; }), "Query et fragment sont interdits dans l'URL Planka."},
        {with([&](auto& r) { r.instance_url = base + "/#"; }), "Query et fragment sont interdits dans l'URL Planka."},
        {with([](auto& r) { r.api_key = std::string("ab") + '\0' + "cd"; }), "Connexion au board Planka impossible."},
        {with([](auto& r) { r.api_key = "ab\tcd"; }), "Connexion au board Planka impossible."},
    };
    for (const Row& row : rows) {
        auto out = observe(row.request, pinned);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), row.message) << row.request.instance_url;
    }
    EXPECT_TRUE(planka_.requests().empty());
}

// Both attempts use the same server and request and differ only in the authority file the client
// is given, so the outcome depends on certificate trust alone.
TEST(ObservePlankaTls, TestAuthorityTrustedWrongOneRefused) {
    // The process id keeps test processes that run at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("kvh-planka-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "right");
    std::filesystem::create_directories(dir / "wrong");
    // Both authorities are set up for the same host. The second attempt therefore cannot be blamed
    // on a name mismatch.
    test::TestCertificateAuthority right(dir / "right", FakePlanka::kHost);
    test::TestCertificateAuthority wrong(dir / "wrong", FakePlanka::kHost);
    ASSERT_TRUE(right.ok() && wrong.ok());
    // The server presents the certificate from the first authority for the whole test; only the
    // client's side changes later.
    FakePlanka planka(FakePlanka::Tls{right.cert_file().string(), right.key_file().string()});
    planka.set_answer(FakePlanka::Answer::raw);
    planka.set_raw(R"({"item":{"id":"42","name":"Sprint"}})");
    ObservePlankaBoardRequest r{.schema = "korvanta.board_observer_request.v1",
                                .adapter = "planka",
                                .instance_url = planka.base_url(),
                                .board_id = "42",
                                .api_key = std::string(kKey),
                                .timeout_seconds = std::nullopt};
    // The resolve entry leads the host name in the address to the local server, so the name can be
    // checked against the certificate without a DNS record.
    BoardObserverEndpoints endpoints{
        .ca_file = right.ca_file().string(), .resolve = {planka.resolve_entry()}, .use_proxy = false};
    auto out = observe_planka_board_with(r, endpoints);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ((*out)["snapshot"]["source"]["instance_url"], planka.base_url());
    // Reusing the same endpoints object keeps the resolve entry and the proxy setting identical
    // for the second attempt.
    endpoints.ca_file = wrong.ca_file().string();
    auto refused = observe_planka_board_with(r, endpoints);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Connexion au board Planka impossible.");
    // Still one request after two attempts: the refused handshake ended before any HTTP was sent,
    // so the key did not reach a server that the client could not verify.
    ASSERT_EQ(planka.requests().size(), 1u);
    EXPECT_EQ(planka.requests()[0].api_key, kKey);
    std::filesystem::remove_all(dir);
}

// A refused TCP connection gives the same general message as a failed TLS handshake, without
// naming the address.
TEST(ObservePlankaConnection, NothingListening) {
    std::uint16_t port;
    {
        // The server exists just long enough to obtain a port number. Leaving this block destroys
        // it, so the request below goes to a port that was just given up.
        FakePlanka closed;
        port = static_cast<std::uint16_t>(closed.port());
    }
    ObservePlankaBoardRequest r{.schema = "korvanta.board_observer_request.v1",
                                .adapter = "planka",
                                .instance_url = "http://127.0.0.1:" + std::to_string(port),
                                .board_id = "42",
                                .api_key = std::string(kKey),
                                .timeout_seconds = 3};
    auto out = observe_planka_board_with(r, {.use_proxy = false});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "Connexion au board Planka impossible.");
}

// A peer that answers a head announcing `announced` bytes and then sends
// nothing until the client closes: only a refusal made on the announcement
// answers before the client's own time limit.
class AnnouncingPeer {
public:
    // Opens the listener before starting the thread, so a client may connect as soon as the
    // constructor returns; the kernel queues the connection until serve() accepts it.
    explicit AnnouncingPeer(std::uint64_t announced) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and the kernel picks a free one. The actual number is known
        // only after getsockname() writes it back into this structure.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The conditions run from left to right and stop at the first failure, so bind, listen and
        // getsockname each rely on the step before having worked.
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            // A constructor cannot use the fatal ASSERT macros, so the failure is recorded and
            // construction ends early. port_ then stays 0 and no thread exists, a state the
            // destructor allows for.
            ADD_FAILURE() << "no loopback listener";
            return;
        }
        port_ = ntohs(address.sin_port);
        // Started last, once the listener and port_ are set, because serve() uses the listener
        // from the new thread.
        thread_ = std::thread([this, announced] { serve(announced); });
    }
    // The order is wake, join, close. Closing the listener before the join would free its number
    // while the thread may still be using it. A thread already serving a connection is not woken
    // by this and ends when its client closes, so the client must be finished before the peer is
    // destroyed.
    ~AnnouncingPeer() {
        ::shutdown(listener_, SHUT_RDWR);  // wakes an accept still waiting
        // Not joinable when the constructor gave up early; joining then would throw.
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    // The thread holds a pointer to this object and the destructor closes the listener, so a copy
    // would lead to a second close of the same descriptor.
    AnnouncingPeer(const AnnouncingPeer&) = delete;
    AnnouncingPeer& operator=(const AnnouncingPeer&) = delete;

    int port() const { return port_; }

private:
    // Runs on the peer's thread and handles a single connection from accept to close.
    void serve(std::uint64_t announced) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        // The normal way out when no client came and the destructor shut the listener down.
        if (fd < 0) return;
        std::string request;
        char buffer[4096];
        // TCP may deliver the request head in pieces, so reading goes on until the blank line that
        // ends it. The search covers all the text so far and finds a blank line split between two
        // reads.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // Zero means the client closed and a negative value an error. In both cases the head
            // will not be completed and no answer is sent.
            if (n <= 0) {
                ::close(fd);
                return;
            }
            request.append(buffer, static_cast<std::size_t>(n));
        }
        // The length is a promise that is never kept: this head is all that is sent, with no byte
        // of body after it.
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(announced) +
            "\r\n\r\n";
        (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        // Waits without sending, so the client sees neither data nor an end of the connection.
        // Closing at once would let it fail on a short body instead of on the announced size.
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(fd);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST(ObservePlankaConnection, ABodyAnnouncedOverTheCapIsRefusedBeforeAnyOfItComes) {
    // One byte over the cap is the smallest length that must be refused. The peer is declared
    // before the request and outlives it, so the client is done by the time the peer is joined.
    AnnouncingPeer peer(kBoardObserverMaxBodyBytes + 1);
    // The longest limit: without the refusal on the announcement, the answer
    // would be the limit's, long after.
    ObservePlankaBoardRequest r{.schema = "korvanta.board_observer_request.v1",
                                .adapter = "planka",
                                .instance_url = "http://127.0.0.1:" + std::to_string(peer.port()),
                                .board_id = "42",
                                .api_key = std::string(kKey),
                                .timeout_seconds = 30};
    auto out = observe_planka_board_with(r, {.use_proxy = false});
    ASSERT_FALSE(out.has_value());
    // The exact message tells the two outcomes apart: running into the time limit would also be a
    // refusal, but with different words.
    EXPECT_EQ(out.error(), "Board Planka trop volumineux pour l'observation locale.");
}

}  // namespace
}  // namespace korvanta::agent_policy
