/*
 * Turns the JSON answer for one Planka board into a read-only snapshot: lanes with a work state,
 * cards with a contract status, counts and warnings. Free-text names of lists, labels and task
 * lists pass through one normaliser, then meet fixed vocabularies, so French and English spellings
 * land on the same value. The main function checks the board's identity first, then builds lookup
 * tables for labels, acceptance tasks and lists, and joins the cards against them last. The tables
 * hold views into the response, which must stay alive and unchanged until the result has been
 * built.
 */
#include "agent_policy/board_mapping.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json_records.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

namespace korvanta::agent_policy {
namespace {

using nlohmann::json;

// Holds every work state the mapping can produce. The position here is the slot in the per-lane
// arrays, so a state added to the vocabulary must be added here too.
constexpr std::array<std::string_view, 8> kLanes = {
    "inbox", "ready_for_agent", "in_progress", "blocked", "review_required", "done", "archived", "unmapped"};

// Expects a letter already in lower case, since capitals such as É are not listed and would pass
// through unchanged. Letters outside the table also stay as they are.
char32_t fold_accent(char32_t c) {
    switch (c) {
        case U'à':
        case U'â':
        case U'ä': return U'a';
        case U'ç': return U'c';
        case U'è':
        case U'é':
        case U'ê':
        case U'ë': return U'e';
        case U'î':
        case U'ï': return U'i';
        case U'ô':
        case U'ö': return U'o';
        case U'ù':
        case U'û':
        case U'ü': return U'u';
        default: return c;
    }
}

// ASCII is settled without ICU. Beyond it, a code point counts when it is alphabetic or has a
// numeric type, so "½" is kept while "–" separates words.
bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const auto cp = static_cast<UChar32>(c);
    return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || u_getIntPropertyValue(cp, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Four bytes is the longest UTF-8 sequence. A value that cannot be encoded, such as a lone
// surrogate, appends nothing.
void append_utf8(std::string& out, char32_t c) {
    char buffer[4];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, 4, static_cast<UChar32>(c), error);
    if (!error) out.append(buffer, static_cast<std::size_t>(length));
}

// A missing or wrongly typed section reads as an empty array, so callers loop without checks of
// their own. The fallback is static because a reference to it is returned.
const json& included_array(const json& response, std::string_view key) {
    static const json kEmpty = json::array();
    const auto included = response.find("included");
    if (included == response.end() || !included->is_object()) return kEmpty;
    const auto it = included->find(key);
    if (it == included->end() || !it->is_array()) return kEmpty;
    return *it;
}

// An element without a numeric position gets the largest double and so sorts after the positioned
// ones.
double position_of(const json& element) {
    if (element.is_object()) {
        const auto it = element.find("position");
        if (it != element.end() && it->is_number()) return it->get<double>();
    }
    return std::numeric_limits<double>::max();
}

// Sorts pointers, not copies, so the result is valid only while `elements` lives. The stable sort
// keeps the response's order for equal positions: positions 2, none, 1, none come out as third,
// first, second, fourth.
std::vector<const json*> in_position_order(const json& elements) {
    std::vector<std::pair<double, const json*>> keyed;
    keyed.reserve(elements.size());
    for (const json& e : elements) keyed.emplace_back(position_of(e), &e);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const json*> out;
    out.reserve(keyed.size());
    for (const auto& [position, element] : keyed) out.push_back(element);
    return out;
}

// Takes text from normalize_board_text and matches the whole of it: "Boîte de réception" arrives
// as "boite de reception" and gives "inbox", but "done 2024" gives "unmapped". The views returned
// point at string literals, so they outlive the argument. Each value on the right must also stand
// in kLanes.
std::string_view lane_of_name(const std::string& normalized) {
    static const std::unordered_map<std::string_view, std::string_view> kVocabulary = {
        {"inbox", "inbox"},
        {"backlog", "inbox"},
        {"boite de reception", "inbox"},
        {"ready", "ready_for_agent"},
        {"todo agent", "ready_for_agent"},
        {"to do agent", "ready_for_agent"},
        {"a faire agent", "ready_for_agent"},
        {"ready for agent", "ready_for_agent"},
        {"doing", "in_progress"},
        {"worker", "in_progress"},
        {"en cours", "in_progress"},
        {"in progress", "in_progress"},
        {"worker in progress", "in_progress"},
        {"blocked", "blocked"},
        {"bloque", "blocked"},
        {"review", "review_required"},
        {"relecture", "review_required"},
        {"human review", "review_required"},
        {"review required", "review_required"},
        {"validation humaine", "review_required"},
        {"done", "done"},
        {"fini", "done"},
        {"termine", "done"},
        {"archive", "archived"},
        {"archived", "archived"},
        {"archives", "archived"},
    };
    const auto it = kVocabulary.find(normalized);
    return it == kVocabulary.end() ? std::string_view("unmapped") : it->second;
}

// Looser than the lane lookup: a fragment is enough, so "Critères d'acceptation", normalised to
// "criteres d acceptation", matches. "dod" must be the whole name, as three letters could turn up
// inside other words.
bool is_acceptance_list(const std::string& n) {
    return n.find("accept") != std::string::npos || n.find("verification") != std::string::npos || n == "dod" ||
           n == "definition of done" || n.find("critere") != std::string::npos;
}

// A name that is not in kLanes gives kLanes.size(), one past the end of the arrays indexed with
// it, so pass only lanes from that table.
std::size_t lane_index(std::string_view lane) {
    return static_cast<std::size_t>(std::find(kLanes.begin(), kLanes.end(), lane) - kLanes.begin());
}

// Acceptance tasks of one card, summed over all its acceptance lists; `completed` never exceeds
// `total`.
struct Counts {
    std::uint64_t total = 0;
    std::uint64_t completed = 0;
};

struct ListEntry {
    std::string_view name;
    std::string_view lane;
};

}  // namespace

// Lower-cases, folds accents and reduces each run of other characters to one space: "À faire --
// (Agent)" becomes "a faire agent". Lower-casing has to come first, because fold_accent knows only
// small letters. Vocabulary keys must be written in this output form or they can never match.
std::string normalize_board_text(std::string_view text) {
    const std::string lowered = core::unicode_lower(text);
    std::string out;
    out.reserve(lowered.size());
    bool pending_space = false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(lowered.data());
    const auto length = static_cast<int32_t>(lowered.size());
    for (int32_t i = 0; i < length;) {
        // U8_NEXT moves `i` forward itself and gives a negative value for ill-formed bytes. These
        // become U+FFFD, which is not alphanumeric and therefore acts as a separator.
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        const char32_t folded = c < 0 ? U'\uFFFD' : fold_accent(static_cast<char32_t>(c));
        if (is_alphanumeric(folded)) {
            // The space is written only once another kept character follows, and not at the start,
            // so separators at either end leave no trace.
            if (pending_space && !out.empty()) out += ' ';
            pending_space = false;
            append_utf8(out, folded);
        } else {
            pending_space = true;
        }
    }
    return std::string(core::trim_unicode_white_space(out));
}

// Matches the whole normalised name, so "Needs-Approval" gives "needs_approval" and "approval"
// alone gives nothing. The result points at a literal and does not depend on `label_name`.
std::optional<std::string_view> label_permission_flag(std::string_view label_name) {
    static const std::unordered_map<std::string_view, std::string_view> kFlags = {
        {"destructive", "destructive"},
        {"destructif", "destructive"},
        {"credential needed", "credential_needed"},
        {"credentials needed", "credential_needed"},
        {"acces requis", "credential_needed"},
        {"public output", "public_output"},
        {"sortie publique", "public_output"},
        {"human review", "human_review"},
        {"review human", "human_review"},
        {"revue humaine", "human_review"},
        {"needs approval", "needs_approval"},
        {"approval required", "needs_approval"},
        {"validation requise", "needs_approval"},
        {"safe to execute", "safe_to_execute"},
        {"execution autorisee", "safe_to_execute"},
    };
    const auto it = kFlags.find(normalize_board_text(label_name));
    if (it == kFlags.end()) return std::nullopt;
    return it->second;
}

// Fails only when the board object, its identifier or its name is unusable; gaps elsewhere become
// empty strings, nulls, "unmapped" or entries under `missing`. The returned JSON owns copies of
// its text, so the response may be released afterwards.
std::expected<json, std::string> observe_planka_board_body(const json& response, std::string_view board_id,
                                                           std::string_view instance_url,
                                                           std::string_view response_sha256,
                                                           std::optional<std::uint64_t> observed_at_ms) {
    const json* item = nullptr;
    if (response.is_object()) {
        const auto it = response.find("item");
        if (it != response.end() && it->is_object()) item = &*it;
    }
    if (item == nullptr) return std::unexpected("Reponse Planka invalide: board absent.");
    const auto id = item->find("id");
    // The identifier must equal the one asked for, so that a snapshot is never filed under another
    // board's id.
    if (id == item->end() || !id->is_string() || id->get_ref<const std::string&>() != board_id)
        return std::unexpected("Reponse Planka invalide: identifiant de board incoherent.");
    const auto name = item->find("name");
    if (name == item->end() || !name->is_string() ||
        core::trim_unicode_white_space(name->get_ref<const std::string&>()).empty())
        return std::unexpected("Reponse Planka invalide: nom de board absent.");

    // Label id to name. A repeated id keeps the last name, and labels without an id are left out
    // because no link could refer to them.
    std::unordered_map<std::string_view, std::string_view> label_names;
    for (const json& label : included_array(response, "labels")) {
        const std::string_view label_id = core::text_at(label, "/id").value_or("");
        if (!label_id.empty()) label_names[label_id] = core::text_at(label, "/name").value_or("");
    }

    // Card id to label names. A link to a label that is not in the table is dropped.
    std::unordered_map<std::string_view, std::vector<std::string_view>> card_labels;
    for (const json& link : included_array(response, "cardLabels")) {
        const auto found = label_names.find(core::text_at(link, "/labelId").value_or(""));
        if (found != label_names.end())
            card_labels[core::text_at(link, "/cardId").value_or("")].push_back(found->second);
    }

    // Names repeat across a board: each distinct one is normalised once.
    std::unordered_map<std::string_view, bool> acceptance_names;
    // Id of an acceptance list to the id of its card. Tasks name only their list, so this is the
    // step that leads from a task to a card.
    std::unordered_map<std::string_view, std::string_view> acceptance_lists;
    for (const json& list : included_array(response, "taskLists")) {
        const std::string_view list_name = core::text_at(list, "/name").value_or("");
        auto [known, added] = acceptance_names.try_emplace(list_name, false);
        if (added) known->second = is_acceptance_list(normalize_board_text(list_name));
        if (known->second)
            acceptance_lists[core::text_at(list, "/id").value_or("")] = core::text_at(list, "/cardId").value_or("");
    }

    // Two acceptance lists on one card, with 2 of 3 and 1 of 2 tasks done, add up to 3 of 5. Tasks
    // in other lists are ignored.
    std::unordered_map<std::string_view, Counts> acceptance;
    for (const json& task : included_array(response, "tasks")) {
        const auto list = acceptance_lists.find(core::text_at(task, "/taskListId").value_or(""));
        if (list == acceptance_lists.end()) continue;
        Counts& counts = acceptance[list->second];
        ++counts.total;
        // A missing or non-boolean flag compares unequal to true, so the task counts as open.
        if (core::bool_at(task, "/isCompleted") == true) ++counts.completed;
    }

    std::unordered_map<std::string_view, ListEntry> lists;
    // Records which states the board's lists cover, whether or not they hold cards; the lane
    // warnings below read it.
    std::array<bool, kLanes.size()> lane_seen{};
    json lanes = json::array();
    for (const json* list : in_position_order(included_array(response, "lists"))) {
        const std::string_view list_name = core::text_at(*list, "/name").value_or("");
        const std::string_view type = core::text_at(*list, "/type").value_or("");
        // The type outranks the name: an archive list called "Done" is "archived".
        const std::string_view lane =
            type == "archive" ? std::string_view("archived") : lane_of_name(normalize_board_text(list_name));
        lists[core::text_at(*list, "/id").value_or("")] = ListEntry{list_name, lane};
        lane_seen[lane_index(lane)] = true;
        lanes.push_back(json{{"name", list_name},
                             {"position", core::json_copy_or_null(core::json_member(*list, "position"))},
                             {"source_id", core::text_at(*list, "/id").value_or("")},
                             {"source_type", type},
                             {"work_state", lane}});
    }

    // Remembers the outcome per label name, including "no flag", so a label shared by many cards
    // is normalised once.
    std::unordered_map<std::string_view, std::optional<std::string_view>> label_flags;
    std::array<std::uint64_t, kLanes.size()> per_lane{};
    std::set<std::string_view> detected;
    std::uint64_t incomplete = 0;
    json cards = json::array();
    for (const json* card : in_position_order(included_array(response, "cards"))) {
        const std::string_view card_id = core::text_at(*card, "/id").value_or("");
        const std::string_view list_id = core::text_at(*card, "/listId").value_or("");
        const auto list = lists.find(list_id);
        // A card whose list is not in the response is still reported, as "unmapped" with an empty
        // lane name.
        const std::string_view lane = list == lists.end() ? std::string_view("unmapped") : list->second.lane;
        const std::string_view lane_name = list == lists.end() ? std::string_view("") : list->second.name;
        ++per_lane[lane_index(lane)];

        std::vector<std::string_view> labels;
        // The extracted node ends with this block, but the names copied from it are views into the
        // response and stay valid.
        if (auto node = card_labels.extract(card_id)) {
            for (std::string_view label : node.mapped()) labels.push_back(label);
        }
        // Sorting makes the output independent of link order and brings equal names together,
        // which std::unique needs. Different names with the same flag both remain, so
        // "destructive" and "destructif" give that boundary twice.
        std::sort(labels.begin(), labels.end());
        labels.erase(std::unique(labels.begin(), labels.end()), labels.end());

        json boundaries = json::array();
        // Approval starts from the lane, and labels can only add to it: "safe to execute" on a
        // card under review still leaves it required.
        bool approval = lane == "review_required";
        for (std::string_view label : labels) {
            auto [known, added] = label_flags.try_emplace(label);
            if (added) known->second = label_permission_flag(label);
            const std::optional<std::string_view> flag = known->second;
            if (!flag) continue;
            boundaries.push_back(*flag);
            detected.insert(*flag);
            if (*flag != "safe_to_execute") approval = true;
        }

        // Only whether a description exists goes into the snapshot, not its text; one made of
        // white space counts as absent.
        const bool context = !core::trim_unicode_white_space(core::text_at(*card, "/description").value_or("")).empty();
        const auto counted = acceptance.find(card_id);
        const Counts counts = counted == acceptance.end() ? Counts{} : counted->second;
        json missing = json::array();
        if (!context) missing.push_back("context");
        if (counts.total == 0) missing.push_back("acceptance_checks");
        if (boundaries.empty()) missing.push_back("permission_boundary");
        // Taken before `missing` is moved into the card below. A card with a description, one
        // acceptance task, even an open one, and one permission label is complete.
        const bool complete = missing.empty();
        if (!complete) ++incomplete;

        cards.push_back(json{
            {"contract",
             {{"acceptance_checks_completed", counts.completed},
              {"acceptance_checks_total", counts.total},
              {"context_present", context},
              {"execution_allowed", false},
              {"human_approval_required", approval},
              {"missing", std::move(missing)},
              {"permission_boundaries", std::move(boundaries)},
              {"status", complete ? "complete" : "incomplete"}}},
            {"due_date", core::json_copy_or_null(core::json_member(*card, "dueDate"))},
            {"is_closed", core::bool_at(*card, "/isClosed") == true},
            {"labels", labels},
            {"lane_id", list_id},
            {"lane_name", lane_name},
            {"name", core::text_at(*card, "/name").value_or("")},
            {"position", core::json_copy_or_null(core::json_member(*card, "position"))},
            {"source_id", card_id},
            {"source_key", "planka:" + std::string(card_id)},
            {"updated_at", core::json_copy_or_null(core::json_member(*card, "updatedAt"))},
            {"work_state", lane},
        });
    }

    // The missing-lane warnings depend on lists alone: a board with just "Backlog", "Doing" and
    // "Done" gets the ready and review warnings, and a board without lists gets all three.
    json warnings = json::array();
    if (lane_seen[lane_index("unmapped")]) warnings.push_back("unmapped_lanes");
    if (!lane_seen[lane_index("ready_for_agent")]) warnings.push_back("ready_for_agent_lane_missing");
    if (!lane_seen[lane_index("review_required")]) warnings.push_back("review_lane_missing");
    if (!lane_seen[lane_index("done")]) warnings.push_back("done_lane_missing");
    if (incomplete > 0) warnings.push_back("incomplete_card_contracts");

    json states = json::object();
    // Every state gets a key, zero included, so readers need not test for absent ones.
    for (std::size_t i = 0; i < kLanes.size(); ++i) states[std::string(kLanes[i])] = per_lane[i];

    // A time passed in is used as given, zero included; the clock is read only when there is none.
    const std::uint64_t at = observed_at_ms ? *observed_at_ms : static_cast<std::uint64_t>(core::now_ms());
    // The sizes must be read here: the initialiser below moves `cards` out before it reaches
    // `counts`, and a moved-from array would report zero.
    const std::size_t lane_count = lanes.size();
    const std::size_t card_count = cards.size();
    return json{
        {"adapter", kPlankaAdapter},
        {"board",
         {{"name", *name},
          {"project_id", core::json_copy_or_null(core::json_member(*item, "projectId"))},
          {"updated_at", core::json_copy_or_null(core::json_member(*item, "updatedAt"))}}},
        {"cards", std::move(cards)},
        {"contract_version", kBoardContractVersion},
        {"counts", {{"cards", card_count}, {"incomplete_contracts", incomplete}, {"lanes", lane_count}}},
        {"detected_permission_labels", std::vector<std::string_view>(detected.begin(), detected.end())},
        {"evidence", {{"adapter_profile", kPlankaAdapterProfile}, {"source_response_sha256", response_sha256}}},
        {"lanes", std::move(lanes)},
        {"observed_at_ms", at},
        {"permissions",
         {{"create_comments", false},
          {"execute_work", false},
          {"move_cards", false},
          {"read_board", true},
          {"write_board", false}}},
        {"privacy",
         {{"api_key_returned", false},
          {"attachments_returned", false},
          {"comments_returned", false},
          {"custom_fields_returned", false},
          {"raw_descriptions_returned", false},
          {"users_returned", false}}},
        {"read_only", true},
        {"schema", kBoardSnapshotSchema},
        {"source",
         {{"adapter", kPlankaAdapter},
          {"board_id", board_id},
          {"instance_url", instance_url},
          {"source_key_prefix", "planka:"}}},
        {"states", std::move(states)},
        {"warnings", std::move(warnings)},
    };
}

}  // namespace korvanta::agent_policy
