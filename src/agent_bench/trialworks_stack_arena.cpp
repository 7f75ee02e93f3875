/*
 * Compiles a declared arrangement of one to five stages into a sealed plan document, and checks
 * such a plan again from its stored form. compile_stack_plan cleans the label and the stages,
 * derives the lane, the task descriptor, the plan id, the brief and the stage cards from them,
 * seals the whole and then runs it through check_plan_body. validate_stack_plan rebuilds the
 * benchmark and the descriptor from the compiled-in texts and ends in that same check, so both
 * paths keep one set of rules. A sealed document must not be edited, since its digest is
 * recomputed on reading. The last functions order and select documents by label, schema or
 * readiness.
 */
#include "agent_bench/trialworks_stack_arena.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "agent_bench/trialworks.hpp"
#include "agent_bench/trialworks_browser.hpp"
#include "agent_bench/trialworks_contract.hpp"
#include "agent_bench/trialworks_vault.hpp"
#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/record_fields.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace korvanta::agent_bench {

using json = nlohmann::json;

namespace stack_arena_detail {

std::string invalid_text(std::string_view label) { return std::string(label) + " invalide."; }

// Returns a copy, so the text outlives the document it was read from.
std::string text_or(const json* value, std::string_view fallback) {
    return std::string(json_text(value).value_or(fallback));
}

// The index in kStackRoles is both the rank that validate_stack_arrangement compares and the slot
// it marks as used. Reordering that table therefore changes which arrangements are accepted.
std::optional<std::size_t> role_rank(std::string_view role) {
    for (std::size_t i = 0; i < kStackRoles.size(); ++i) {
        if (kStackRoles[i] == role) return i;
    }
    return std::nullopt;
}

bool is_stack_provider(std::string_view provider) {
    return std::ranges::find(kStackProviders, provider) != kStackProviders.end();
}

// A price of the cost profile: finite, within 0..10000, rounded to four
// decimals half away from zero.
std::expected<std::optional<double>, std::string> bounded_price(const std::optional<double>& value,
                                                                std::string_view label) {
    // An undeclared price stays undeclared and is not turned into zero; optional_number later
    // writes it as null.
    if (!value) return std::nullopt;
    // The finite test is needed beside the two bounds: NaN compares false with both and would
    // otherwise pass.
    if (!std::isfinite(*value) || *value < 0 || *value > 10000) return std::unexpected(invalid_text(label));
    return round_to_four_decimals(*value);
}

// Null stands for an unknown price, in line with the plan's own statement that an unknown cost is
// not zero.
json optional_number(const std::optional<double>& value) { return value ? json(*value) : json(nullptr); }

// ---- Request records ----

using SI = StackStageInput;
// Each entry ties a JSON key to the member it fills. The order matches the members of
// StackStageInput as check_plan_body fills them by position.
constexpr std::array kStageInputFields = {
    core::field<&SI::role>("role"),
    core::field<&SI::provider>("provider"),
    core::field<&SI::identity>("identity"),
    core::field<&SI::version>("version"),
};
constexpr core::RecordFields<SI> kStageInput{"StackStageInput", kStageInputFields};

using CP = StackCostProfileInput;
constexpr std::array kCostProfileFields = {
    core::field<&CP::monthly_subscription_eur>("monthly_subscription_eur"),
    core::field<&CP::local_hardware_amortization_eur_per_run>("local_hardware_amortization_eur_per_run"),
};
constexpr core::RecordFields<CP> kCostProfile{"StackCostProfileInput", kCostProfileFields};

std::expected<StackStageInput, std::string> read_stage(const json& value) {
    return core::read_fields_whole(value, kStageInput);
}
std::expected<StackCostProfileInput, std::string> read_cost_profile(const json& value) {
    return core::read_fields_whole(value, kCostProfile);
}

using PR = CompileTrialWorksStackPlanRequest;
// The nested entries take read_stage and read_cost_profile as template arguments, so both readers
// have to be declared before this table.
constexpr std::array kPlanRequestFields = {
    core::field<&PR::schema>("schema"),
    core::field<&PR::task_id>("task_id"),
    core::field<&PR::label>("label"),
    core::field<&PR::target_runs>("target_runs"),
    core::nested_field<&PR::stages, read_stage>("stages"),
    core::nested_field<&PR::cost_profile, read_cost_profile>("cost_profile"),
};
constexpr core::RecordFields<PR> kPlanRequest{"CompileTrialWorksStackPlanRequest", kPlanRequestFields};

// ---- Brief texts ----

constexpr std::string_view kGreenfieldObjective = "Terminer le mini-jeu web deterministe fourni dans `workspace/`.";
// The count of four in this sentence, the four lines of kTicketSection and the repair task's
// issue_tickets_total of 4 are separate literals; a change to the tickets has to touch all three.
constexpr std::string_view kMaintenanceObjective =
    "Reprendre le projet existant dans `workspace/`, diagnostiquer puis corriger les quatre tickets publics sans "
    "changer les regles du jeu.";
constexpr std::array<std::string_view, 5> kTicketSection = {
    "## Tickets de maintenance",
    "- SMR-RESET-01 : Reinitialiser doit conserver le seed courant.",
    "- SMR-SEED-02 : les transformations versionnees doivent dependre du seed.",
    "- SMR-WIN-03 : connected_pairs et won doivent suivre les chemins acceptes.",
    "- SMR-MOBILE-04 : aucun debordement horizontal a 390 x 844.",
};

// One role with its two instruction texts, of which role_instruction picks one by the task's mode.
struct RoleInstruction {
    std::string_view role;
    std::string_view greenfield;
    std::string_view maintenance;
};
// These texts go into the stage cards of a new plan. Rewording one changes that plan's digest but
// not its id, which is derived from other fields, and plans already sealed stay valid because
// check_plan_body does not compare the wording.
constexpr std::array kRoleInstructions = {
    RoleInstruction{"planner",
                    "Produire un plan de construction borne et un handoff vers le builder. Ne pas modifier les tests.",
                    "Diagnostiquer les quatre tickets publics, ordonner les corrections et produire un handoff borne. "
                    "Ne pas modifier les tests."},
    RoleInstruction{"builder",
                    "Construire ou completer les trois fichiers du mini-jeu a partir du brief et du handoff precedent.",
                    "Reprendre les trois fichiers existants et corriger les regressions du brief sans changer le "
                    "contrat."},
    RoleInstruction{"reviewer",
                    "Auditer le resultat contre le brief public. Rendre une liste de corrections bornees, sans changer "
                    "les regles.",
                    "Auditer les corrections contre chaque ticket et le contrat public. Rendre une liste de "
                    "corrections bornees."},
    RoleInstruction{"repairer", "Appliquer uniquement les corrections du reviewer dans les trois fichiers autorises.",
                    "Appliquer uniquement les corrections encore requises dans les trois fichiers autorises."},
    RoleInstruction{"final_verifier",
                    "Verifier le resultat final contre le brief public et signaler tout ecart restant.",
                    "Verifier les quatre tickets et le contrat final sans ajouter de fonctionnalite."},
};
constexpr std::string_view kOtherRoleInstruction = "Executer l'etape declaree sans modifier le challenge.";

std::string_view role_instruction(std::string_view role, std::string_view mode) {
    for (const RoleInstruction& entry : kRoleInstructions) {
        // Any mode other than kMaintenanceMode gets the greenfield text.
        if (entry.role == role) return mode == kMaintenanceMode ? entry.maintenance : entry.greenfield;
    }
    // Reached when a role has no entry in the table, so a card still carries an instruction.
    return kOtherRoleInstruction;
}

// ---- Plan checks ----

constexpr std::array<std::string_view, 4> kPlanSecurityFalse = {
    "/security/subscription_tool_started", "/security/local_model_started", "/security/credential_read",
    "/security/winner_declared"};

// Compares the plan with what compile_stack_plan writes as constants and with the rebuilt
// benchmark and descriptor. The answer is a single yes or no, so check_plan_body gives the same
// message whichever statement fails.
bool plan_promises_hold(const json& plan, const json& benchmark, const json& descriptor) {
    if (!json_is_text(json_member(plan, "schema"), kStackPlanSchema)) return false;
    if (!json_is_text(json_member(plan, "contract_version"), kStackContractVersion)) return false;
    auto plan_id = json_text(json_member(plan, "plan_id"));
    if (!plan_id || !is_valid_stack_plan_id(*plan_id)) return false;
    const json* plan_benchmark = json_member(plan, "benchmark");
    const json* plan_task = json_member(plan, "task");
    // The whole blocks are compared, not just their ids, so a plan made for another contract or
    // other starter files is refused even when the names agree.
    if (plan_benchmark == nullptr || !same_json_value(*plan_benchmark, benchmark)) return false;
    if (plan_task == nullptr || !same_json_value(*plan_task, descriptor)) return false;
    auto lane = json_text(json_at(plan, "/arrangement/lane"));
    if (!lane || (*lane != kLaneSubscription && *lane != kLaneHybrid && *lane != kLaneLocal)) return false;
    auto runs = json_unsigned(json_at(plan, "/run_policy/target_runs"));
    // The same two values that compile_stack_plan accepts; the two tests have to change together.
    if (!runs || (*runs != 3 && *runs != 5)) return false;
    if (!json_is_true(json_at(plan, "/cost_profile/monthly_price_is_not_run_cost"))) return false;
    if (!json_is_false(json_at(plan, "/cost_profile/unknown_cost_is_zero"))) return false;
    // Each listed pointer must hold a literal false. The list serves new plans and stored ones
    // alike, so an entry added here also applies to plans sealed earlier.
    return std::ranges::all_of(kPlanSecurityFalse,
                               [&](std::string_view pointer) { return json_is_false(json_at(plan, pointer)); });
}

// The plan's checks after the task and benchmark are rebuilt.
std::expected<void, std::string> check_plan_body(const json& plan, const StackTask& task, const json& benchmark,
                                                 const json& descriptor) {
    // Works through the plan from its fixed statements to its digest and stops at the first
    // refusal. The benchmark and the descriptor passed in must have been rebuilt for this same
    // task, as they are the reference the plan is held against.
    if (!plan_promises_hold(plan, benchmark, descriptor)) return refusal(kStackPlanMisleading);
    auto label = json_text(json_at(plan, "/arrangement/label"));
    if (!label) return refusal(kStackNameMissing);
    // Called for its verdict alone; the trimmed text it returns is dropped.
    KVH_TRY(check_bounded_text(*label, kStackNameMin, kStackNameMax, kStackNameLabel));
    const json* stages = json_at(plan, "/arrangement/stages");
    if (stages == nullptr || !stages->is_array()) return refusal(kStackStagesMissing);
    // Tested before the stages are copied, which also bounds the work done for an oversized list.
    if (stages->empty() || stages->size() > 5) return refusal(kStackStageCountInvalid);
    std::vector<StackStageInput> inputs;
    inputs.reserve(stages->size());
    for (const json& stage : *stages) {
        // A missing or non-text member becomes an empty string here and is left to
        // validate_stack_arrangement to judge.
        inputs.push_back({text_or(json_member(stage, "role"), ""), text_or(json_member(stage, "provider"), ""),
                          text_or(json_member(stage, "identity"), ""), text_or(json_member(stage, "version"), "")});
    }
    // The stages pass through the same rules as at compile time, then the lane is derived again
    // from the result. A stored lane that does not follow from the providers is refused, for
    // example a hybrid lane on stages that are all local.
    const json rebuilt = KVH_TRY(validate_stack_arrangement(inputs));
    if (!json_is_text(json_at(plan, "/arrangement/lane"), derive_stack_lane(rebuilt))) {
        return refusal(kStackLaneIncoherent);
    }
    auto brief = json_text(json_at(plan, "/handoff/brief_markdown"));
    // The limit counts bytes, not characters, and is applied before the text is hashed.
    if (!brief || brief->size() > kStackBriefMaxBytes) return refusal(kStackBriefInvalid);
    // The brief is compared with its own stored digest and is not composed again, so a later
    // change to the brief's wording leaves older plans valid.
    if (!json_is_text(json_at(plan, "/handoff/brief_sha256"), core::sha256_hex(*brief))) {
        return refusal(kStackHandoffIncoherent);
    }
    const json* cards = json_at(plan, "/handoff/stage_cards");
    // One card per stage is required. The array test also matters for the next check, because
    // stage_cards_off_task answers false for anything that is not an array.
    if (cards == nullptr || !cards->is_array() || cards->size() != stages->size()) {
        return refusal(kStackHandoffIncoherent);
    }
    if (stage_cards_off_task(*cards, task.id, task.track)) return refusal(kStackCardsOffTask);
    auto status = json_text(json_at(plan, "/hidden_suite_ref/status"));
    // The suite status and the readiness flag have to tell the same story: a sealed suite needs
    // two well-formed digests and a ready plan, an unsealed one needs a plan that is not ready,
    // and a missing or other status is refused.
    if (status && *status == kSuiteLocallySealed) {
        if (!json_is_hex_digest(json_at(plan, "/hidden_suite_ref/suite_digest")) ||
            !json_is_hex_digest(json_at(plan, "/hidden_suite_ref/receipt_digest"))) {
            return refusal(kStackSuiteRefInvalid);
        }
        if (!json_is_true(json_at(plan, "/readiness/artifact_evaluation_ready"))) return refusal(kStackSealedNotReady);
    } else if (status && *status == kSuiteNotSealed) {
        if (!json_is_false(json_at(plan, "/readiness/artifact_evaluation_ready"))) return refusal(kStackUnsealedReady);
    } else {
        return refusal(kStackSuiteStatusInvalid);
    }
    // The digest comes last, so a plan with a broken rule is refused with that rule's message
    // rather than with a general mismatch.
    KVH_TRY(verify_stack_document_integrity(plan, kStackPlanLabel));
    return {};
}

std::string_view label_key(const json& entry) {
    // An entry without a text label gets the empty key and so sorts first. The view points into
    // the entry, which must stay in place while the key is in use.
    return json_text(json_member(entry, "label")).value_or(std::string_view{});
}

std::vector<const json*> select_by_schema(std::span<const json> documents, std::string_view schema) {
    std::vector<const json*> out;
    // The pointers refer into the caller's span and keep its order; they are valid as long as
    // those documents are neither moved nor destroyed.
    for (const json& document : documents) {
        if (json_is_text(json_member(document, "schema"), schema)) out.push_back(&document);
    }
    return out;
}

}  // namespace stack_arena_detail

namespace sad = stack_arena_detail;

// Stricter than the library's own comparison, which holds the integer 3 and the float 3.0 to be
// equal. Here they differ, while a signed 3 and an unsigned 3 are the same value.
bool same_json_value(const json& a, const json& b) {
    // Numbers come before the type test below because signed and unsigned integers have different
    // types in the library and would be refused there.
    if (a.is_number() && b.is_number()) {
        if (a.is_number_float() || b.is_number_float()) {
            return a.is_number_float() && b.is_number_float() && a.get<double>() == b.get<double>();
        }
        // Signed and unsigned integers by value (-1 is not 2^64 - 1).
        const auto wide = [](const json& v) -> __int128 {
            // 128 bits hold the full range of both 64-bit kinds, so neither side is wrapped by the
            // conversion.
            return v.is_number_unsigned() ? static_cast<__int128>(v.get<std::uint64_t>())
                                          : static_cast<__int128>(v.get<std::int64_t>());
        };
        return wide(a) == wide(b);
    }
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same_json_value(a[i], b[i])) return false;
        }
        return true;
    }
    if (a.is_object()) {
        // Keys are unique within an object, so equal sizes and every key of one found in the other
        // prove that the key sets are the same.
        if (a.size() != b.size()) return false;
        for (const auto& [key, value] : a.items()) {
            auto other = b.find(key);
            if (other == b.end() || !same_json_value(value, *other)) return false;
        }
        return true;
    }
    // Strings, booleans and nulls end up here, with their types already known to be equal.
    return a == b;
}

// ---- Integrity ----

std::expected<void, std::string> seal_stack_document(json& document) {
    // Has to be the last change made to a document: a member altered afterwards no longer fits the
    // digest that verify_stack_document_integrity recomputes.
    if (!core::seal_integrity(document, /*normalize=*/true)) return refusal(kStackDocumentInvalid);
    json& block = document["integrity"];
    // These two members are written once the digest exists, so the verification tests them by
    // name. They state that the digest shows consistency and does not identify an author.
    block["kind"] = kStackIntegrityKind;
    block["provenance_authenticated"] = false;
    return {};
}

// Answers the stored digest once it has been recomputed. The label is inserted in the messages to
// tell the reader which kind of document was refused.
std::expected<std::string, std::string> verify_stack_document_integrity(const json& document, std::string_view label) {
    const std::string name(label);
    const json* digest = json_at(document, "/integrity/digest");
    if (!json_is_hex_digest(digest)) return std::unexpected("Empreinte " + name + " absente.");
    if (!json_is_text(json_at(document, "/integrity/kind"), kStackIntegrityKind) ||
        !json_is_false(json_at(document, "/integrity/provenance_authenticated"))) {
        return std::unexpected("Le controle d'integrite " + name + " ne doit pas etre presente comme une signature.");
    }
    if (!document.is_object()) return std::unexpected("Document " + name + " invalide.");
    // The normalize argument must be the same as in seal_stack_document, or both sides would hash
    // different forms of the document.
    if (!core::integrity_matches(document, /*normalize=*/true)) {
        return std::unexpected("Empreinte " + name + " incoherente.");
    }
    return digest->get<std::string>();
}

std::expected<std::string, std::string> check_bounded_text(std::string_view text, std::size_t min_chars,
                                                           std::size_t max_chars, std::string_view label) {
    // The loop below counts characters and spots C1 controls from single bytes, which works only
    // on well-formed UTF-8.
    if (!core::is_strict_utf8(text)) return std::unexpected(sad::invalid_text(label));
    // Length and content are judged on the trimmed text, which is also what is returned: "  K2 "
    // counts as two characters and comes back as "K2".
    const std::string_view trimmed = core::trim_unicode_white_space_strict(text);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        const auto byte = static_cast<unsigned char>(trimmed[i]);
        // Continuation bytes have the form 10xxxxxx and are skipped, so characters are counted and
        // not bytes: "café" has five bytes and counts as 4.
        if ((byte & 0xC0) != 0x80) ++chars;
        // C0 controls, DEL, and the C1 controls U+0080..U+009F (C2 80..C2 9F).
        const bool control =
            byte < 0x20 || byte == 0x7F ||
            (byte == 0xC2 && i + 1 < trimmed.size() && static_cast<unsigned char>(trimmed[i + 1]) <= 0x9F);
        // C2 A0, the no-break space, lies just above the C1 range and is accepted inside a text.
        // The angle brackets are refused together with the controls.
        if (control || byte == '<' || byte == '>') return std::unexpected(sad::invalid_text(label));
    }
    if (chars < min_chars || chars > max_chars) return std::unexpected(sad::invalid_text(label));
    return std::string(trimmed);
}

bool is_stack_stage_version(std::string_view version) {
    const auto allowed = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
               c == '.' || c == '_' || c == ':';
    };
    // The character test alone would accept an empty text and a word such as "latest"; asking for
    // a digit as well refuses both. "K2" and "1.2.3" pass, while "1.2 beta" fails on its space.
    return std::ranges::all_of(version, allowed) &&
           std::ranges::any_of(version, [](char c) { return c >= '0' && c <= '9'; });
}

// The ordinal counts from one, as in the stage lines of the brief, so a caller passes its index
// plus one.
std::string stack_stage_version_refusal(std::size_t ordinal, std::string_view role) {
    return "La version de l'etape " + std::to_string(ordinal) + " (" + std::string(role) +
           ") n'est pas une version exacte (par exemple 1.2.3, 30b ou K2).";
}

// ---- Tasks ----

std::expected<StackTask, std::string> stack_task_catalog(const std::optional<std::string>& task_id) {
    // No id and the greenfield id give the same task. The task carries its id explicitly, so a
    // plan compiled either way has the same descriptor and the same plan id.
    if (!task_id || *task_id == kGreenfieldTaskId) {
        return StackTask{.files = greenfield_starter_files(),
                         .id = std::string(kGreenfieldTaskId),
                         .title = "Dezize Dara - construction v1",
                         .track = std::string(kGreenfieldTrack),
                         .mode = std::string(kGreenfieldMode),
                         .contract = std::string(dezize_dara_benchmark_json()),
                         .bundle_sha256 = std::string(kGreenfieldStarterBundleSha256),
                         .issue_tickets_total = 0};
    }
    if (*task_id == kRepairTaskId) {
        // Unlike the greenfield files, these are derived from another text on each call, and that
        // step can fail; its message is passed on.
        StackStarterFiles files = KVH_TRY(derive_repair_starter_files());
        return StackTask{.files = std::move(files),
                         .id = std::string(kRepairTaskId),
                         .title = "Dezize Dara Repair v1",
                         .track = std::string(kMaintenanceTrack),
                         .mode = std::string(kMaintenanceMode),
                         .contract = std::string(maintenance_task_document_text()),
                         .bundle_sha256 = std::string(kRepairStarterBundleSha256),
                         .issue_tickets_total = 4};
    }
    // An unknown id is refused and does not fall back to the greenfield task.
    return refusal(kUnknownStackTrack);
}

// Checks each file against its recorded digest, then the bundle against the task's. The contents
// are hashed exactly as they are, with no normalising of line ends.
std::expected<std::string, std::string> starter_bundle_digest(const StackTask& task) {
    std::vector<std::string> lines;
    lines.reserve(task.files.size());
    for (const StackStarterFile& file : task.files) {
        std::string digest = core::sha256_hex(file.content);
        if (digest != file.sha256) return refusal("Starter TrialWorks " + task.id + " altere: " + file.name + ".");
        lines.push_back("starter/" + file.name + ":" + digest);
    }
    // Byte order of the lines fixes the text that is hashed, so the order of task.files has no
    // effect on the result.
    std::ranges::sort(lines);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    std::string bundle = core::sha256_hex(text);
    if (bundle != task.bundle_sha256) return refusal("Empreinte du bundle TrialWorks " + task.id + " incoherente.");
    return bundle;
}

std::expected<json, std::string> build_task_descriptor(const StackTask& task) {
    // The contract is hashed from its parsed form, so spacing and line breaks in the compiled text
    // do not affect spec_sha256.
    auto contract = core::parse_json_strict(task.contract);
    if (!contract) return refusal(kTaskContractUnreadable);
    // The starter files are verified on the way, so no descriptor is produced for a task whose
    // files do not match their digests.
    std::string bundle = KVH_TRY(starter_bundle_digest(task));
    return json{{"id", task.id},
                {"title", task.title},
                {"version", json_copy_or_null(json_member(*contract, "version"))},
                {"task_family", task.track},
                {"mode", task.mode},
                {"spec_sha256", core::canonical_json_digest(*contract)},
                {"starter_bundle_sha256", std::move(bundle)},
                {"issue_tickets_total", task.issue_tickets_total},
                {"final_benchmark_id", kBenchmarkId},
                {"same_final_evaluator", true}};
}

namespace {

// A catalogued task with its descriptor. Both come from compiled-in bytes,
// so each is built once per process and every reader compares with it.
struct CataloguedTask {
    std::expected<StackTask, std::string> task;
    // Holds the task's own message when the task could not be built.
    std::expected<json, std::string> descriptor;
};

CataloguedTask catalogued(const std::optional<std::string>& id) {
    // The descriptor begins as an empty error because it depends on out.task; the next line
    // replaces it in both cases.
    CataloguedTask out{stack_task_catalog(id), std::unexpected(std::string())};
    out.descriptor = out.task ? build_task_descriptor(*out.task) : std::unexpected(out.task.error());
    return out;
}

// Each task is built at the first request for it, and the language makes that first initialisation
// of a local static safe between threads. A failure is kept as well, so later calls get the same
// error without another attempt. The pointer stays valid while the program runs; an unknown id
// gives null.
const CataloguedTask* catalogued_task(std::string_view id) {
    if (id == kGreenfieldTaskId) {
        static const CataloguedTask greenfield = catalogued(std::nullopt);
        return &greenfield;
    }
    if (id == kRepairTaskId) {
        static const CataloguedTask repair = catalogued(std::string(kRepairTaskId));
        return &repair;
    }
    return nullptr;
}

}  // namespace

// Finds the task by the descriptor's id alone, then demands that the whole descriptor equals the
// catalogued one. A known id with, say, another title or another digest is refused as altered.
std::expected<StackTask, std::string> resolve_task_descriptor(const json& descriptor) {
    auto id = json_text(json_member(descriptor, "id"));
    if (!id) return refusal(kTaskIdentityMissing);
    const CataloguedTask* entry = catalogued_task(*id);
    if (!entry) return refusal(kUnknownStackTrack);
    // The caller gets its own copy, so the shared catalogue entry cannot be changed through it.
    StackTask task = KVH_TRY(entry->task);
    // By hand: the catalogued descriptor is shared, and KVH_TRY would copy it.
    if (!entry->descriptor) return std::unexpected(entry->descriptor.error());
    if (!same_json_value(descriptor, *entry->descriptor)) return refusal(kTaskIdentityAltered);
    return task;
}

std::expected<json, std::string> stack_benchmark_document() {
    auto benchmark = core::parse_json_strict(dezize_dara_benchmark_json());
    if (!benchmark) return refusal(kStackBenchmarkUnreadable);
    auto visible = core::parse_json_strict(visible_contract_text());
    if (!visible) return refusal(kVisibleContractUnreadable);
    // The benchmark block is built on the greenfield starter whatever task the plan names, so a
    // repair plan carries the same block. What is specific to the repair task is in its
    // descriptor.
    const StackTask greenfield = KVH_TRY(stack_task_catalog(std::nullopt));
    std::string bundle = KVH_TRY(starter_bundle_digest(greenfield));
    return json{{"id", kBenchmarkId},
                {"version", json_copy_or_null(json_member(*benchmark, "version"))},
                {"spec_sha256", core::canonical_json_digest(*benchmark)},
                {"visible_contract_version", json_copy_or_null(json_member(*visible, "contract_version"))},
                {"visible_contract_sha256", core::canonical_json_digest(*visible)},
                {"starter_bundle_sha256", std::move(bundle)},
                {"track", kStackBenchmarkTrack}};
}

// ---- Arrangements ----

std::expected<StackStageInput, std::string> read_stack_stage_input(const json& value) { return sad::read_stage(value); }

std::expected<std::vector<StackStageInput>, std::string> read_stack_stage_inputs(const json& value) {
    // An empty array is accepted at this point; the limit of one to five stages belongs to
    // validate_stack_arrangement.
    if (!value.is_array()) return std::unexpected(core::invalid_type_text(value, "a sequence"));
    std::vector<StackStageInput> out;
    out.reserve(value.size());
    // The first element that cannot be read ends the call with its message, and the stages read
    // before it are dropped.
    for (const json& item : value) out.push_back(KVH_TRY(sad::read_stage(item)));
    return out;
}

std::expected<StackCostProfileInput, std::string> read_stack_cost_profile_input(const json& value) {
    return sad::read_cost_profile(value);
}

// Answers the stages in their stored form: texts trimmed, ordinals counted from one, and each
// marked as not executed by Korvanta. Both compile_stack_plan and check_plan_body go through it,
// so a rule added here also applies to plans that are already sealed.
std::expected<json, std::string> validate_stack_arrangement(std::span<const StackStageInput> stages) {
    if (stages.empty() || stages.size() > 5) return refusal(kStageCountInvalid);
    json out = json::array();
    std::array<bool, kStackRoles.size()> seen{};
    std::size_t previous_rank = 0;
    bool has_builder = false;
    for (std::size_t i = 0; i < stages.size(); ++i) {
        // The trimmed views point into the caller's stages, which stay alive for the whole call;
        // the JSON built below takes copies.
        const std::string_view role = core::trim_unicode_white_space_strict(stages[i].role);
        const std::string_view provider = core::trim_unicode_white_space_strict(stages[i].provider);
        const auto rank = sad::role_rank(role);
        // A repeated role is caught here and gets the roles message. Without the seen test it
        // would reach the next line and be reported as a wrong order.
        if (!rank || !sad::is_stack_provider(provider) || seen[*rank]) return refusal(kStageRolesInvalid);
        // Ranks have to rise strictly, but may skip values: 0, 1, 4 is accepted and 1, 0 is
        // refused. The first stage is exempt because previous_rank starts at 0 and would otherwise
        // refuse a role of rank 0.
        if (i > 0 && *rank <= previous_rank) return refusal(kStageOrderInvalid);
        std::string identity = KVH_TRY(
            check_bounded_text(stages[i].identity, kWorkerIdentityMin, kWorkerIdentityMax, kWorkerIdentityLabel));
        std::string version =
            KVH_TRY(check_bounded_text(stages[i].version, kWorkerVersionMin, kWorkerVersionMax, kWorkerVersionLabel));
        seen[*rank] = true;
        previous_rank = *rank;
        has_builder = has_builder || role == "builder";
        out.push_back(json{{"ordinal", i + 1},
                           {"role", role},
                           {"provider", provider},
                           {"identity", std::move(identity)},
                           {"version", std::move(version)},
                           {"execution_by_korvanta", false}});
    }
    // The other roles are optional, so a builder on its own is the smallest arrangement accepted.
    if (!has_builder) return refusal(kStageBuilderMissing);
    return out;
}

// Chosen by counting the local providers: three of three give the local lane, one of three the
// hybrid lane, none of three the subscription lane.
std::string_view derive_stack_lane(const json& stages) {
    std::size_t total = 0;
    std::size_t local = 0;
    if (stages.is_array()) {
        for (const json& stage : stages) {
            ++total;
            if (json_is_text(json_member(stage, "provider"), kLocalProvider)) ++local;
        }
    }
    // With no stages both counts are 0 and the answer is the local lane. The callers here pass
    // arrays that validate_stack_arrangement has built, which hold at least one stage.
    if (local == total) return kLaneLocal;
    return local > 0 ? kLaneHybrid : kLaneSubscription;
}

// Writes one line per stage for the brief, for example "2. reviewer - Worker A 1.2.3 (local)".
// Missing members are replaced by neutral words and a missing ordinal by 0, so an incomplete stage
// still gives a line.
std::vector<std::string> format_stage_lines(const json& stages) {
    std::vector<std::string> lines;
    if (!stages.is_array()) return lines;
    for (const json& stage : stages) {
        const json* ordinal = json_member(stage, "ordinal");
        const std::uint64_t n = json_unsigned(ordinal).value_or(0);
        lines.push_back(std::to_string(n) + ". " + sad::text_or(json_member(stage, "role"), "etape") + " - " +
                        sad::text_or(json_member(stage, "identity"), "worker") + " " +
                        sad::text_or(json_member(stage, "version"), "version inconnue") + " (" +
                        sad::text_or(json_member(stage, "provider"), "provider") + ")");
    }
    return lines;
}

// Builds the text from its arguments alone, without clock or random input, so the same arrangement
// gives the same bytes and the same digest. The result goes into the sealed plan, where its size
// in bytes is limited by check_plan_body.
std::string compose_stack_brief(std::string_view label, const json& stages, std::uint64_t target_runs,
                                const StackTask& task) {
    const bool maintenance = task.mode == kMaintenanceMode;
    std::vector<std::string> lines;
    lines.push_back("# TrialWorks Arcade - " + std::string(label));
    // An entry added without a value is an empty string, which the join at the end turns into a
    // blank line.
    lines.emplace_back();
    lines.push_back("Tache: " + task.title + " (`" + task.id + "`).");
    lines.push_back("Famille: `" + task.track + "`.");
    lines.emplace_back("Juge final: Dezize Dara v1.");
    lines.emplace_back();
    lines.push_back("Objectif: " + std::string(maintenance ? sad::kMaintenanceObjective : sad::kGreenfieldObjective));
    lines.emplace_back(
        "Le resultat final doit conserver exactement `index.html`, `styles.css` et `game.js`, rester hors ligne, "
        "fonctionner au clavier, a la souris et au tactile, et respecter l'API visible versionnee.");
    lines.emplace_back();
    // The tickets are listed for the maintenance task alone; in a greenfield brief the evaluator
    // sentence follows the rules of the result directly.
    if (maintenance) {
        lines.insert(lines.end(), sad::kTicketSection.begin(), sad::kTicketSection.end());
        lines.emplace_back();
    }
    // The three counts in this sentence are fixed text and are not read from the visible contract,
    // so they do not follow a change of it.
    lines.emplace_back(
        "Le meme evaluateur final applique 7 checks statiques, 39 checks visibles et 5 familles de holdout.");
    lines.emplace_back();
    lines.emplace_back("## Arrangement scelle");
    for (std::string& line : format_stage_lines(stages)) lines.push_back(std::move(line));
    lines.emplace_back();
    lines.emplace_back("## Regles du ring");
    lines.emplace_back("- Utiliser chaque outil dans son environnement officiel, avec le compte de l'utilisateur.");
    lines.emplace_back("- Ne pas modifier le challenge, les tests, les seeds ou les permissions.");
    lines.emplace_back("- Chaque relais transmet uniquement l'artefact et le handoff prevus.");
    lines.emplace_back("- Compter toute correction semantique ou edition manuelle.");
    lines.emplace_back("- Korvanta n'automatise aucun abonnement et n'inspecte aucun jeton.");
    lines.push_back("- Objectif arcade: " + std::to_string(target_runs) + " runs independants avec le meme brief.");
    lines.emplace_back();
    lines.emplace_back(
        "Une fois le dernier relais termine, selectionner uniquement le dossier contenant les trois fichiers finaux "
        "dans Korvanta.");
    std::string brief;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Line feeds go between the lines and not after the last one. The brief's digest covers
        // these exact bytes.
        if (i > 0) brief += '\n';
        brief += lines[i];
    }
    return brief;
}

// Repeats the arrangement's label and the task's id and family on each card, so that a card can be
// read apart from the plan. stage_cards_off_task later compares the id and the family with the
// plan's task.
json build_stage_card(const json& stage, std::string_view label, const StackTask& task) {
    // A stage without a role is treated as a builder. Stages that come from
    // validate_stack_arrangement always have one.
    const std::string role = sad::text_or(json_member(stage, "role"), "builder");
    // The instruction and both scopes follow from the role and the task's mode, not from the
    // stage's position in the arrangement.
    return json{{"ordinal", json_copy_or_null(json_member(stage, "ordinal"))},
                {"role", role},
                {"provider", json_copy_or_null(json_member(stage, "provider"))},
                {"identity", json_copy_or_null(json_member(stage, "identity"))},
                {"version", json_copy_or_null(json_member(stage, "version"))},
                {"arrangement_label", label},
                {"task_id", task.id},
                {"task_family", task.track},
                {"instruction", sad::role_instruction(role, task.mode)},
                {"input_scope", role == "planner" ? "sealed_public_brief" : "previous_handoff_and_workspace"},
                {"output_scope", role == "final_verifier" ? "bounded_final_review" : "workspace_or_bounded_handoff"},
                {"hidden_suite_access", false},
                {"automatic_execution", false}};
}

// Copies identifiers, digests and two totals from the receipt into the plan, and none of its other
// members.
json stack_hidden_suite_reference(const std::optional<json>& receipt) {
    if (!receipt) {
        // The unsealed form has the same keys as the sealed one, with nulls and zeros, so a reader
        // finds the same shape in both cases.
        return json{{"status", kSuiteNotSealed}, {"suite_id", nullptr},     {"suite_digest", nullptr},
                    {"receipt_digest", nullptr}, {"hidden_seeds_total", 0}, {"private_checks_total", 0}};
    }
    const json* receipt_digest = json_at(*receipt, "/integrity/digest");
    const json* seeds = json_member(*receipt, "hidden_seeds_total");
    const json* checks = json_member(*receipt, "private_checks_total");
    // A total missing from the receipt is written as 0, while a missing id or digest becomes null.
    return json{{"status", kSuiteLocallySealed},
                {"suite_id", json_copy_or_null(json_member(*receipt, "suite_id"))},
                {"suite_digest", json_copy_or_null(json_member(*receipt, "suite_digest"))},
                {"receipt_digest", receipt_digest == nullptr ? json(nullptr) : *receipt_digest},
                {"hidden_seeds_total", seeds == nullptr ? json(0) : *seeds},
                {"private_checks_total", checks == nullptr ? json(0) : *checks}};
}

// ---- The plan ----

std::expected<CompileTrialWorksStackPlanRequest, std::string> read_stack_plan_request(const json& value) {
    return core::read_fields_whole(value, sad::kPlanRequest);
}

std::expected<json, std::string> compile_stack_plan(const CompileTrialWorksStackPlanRequest& request,
                                                    const std::optional<json>& receipt, std::uint64_t now_ms) {
    // The schema and the number of runs are settled before anything is derived, and both failures
    // share one message.
    if (request.schema != kStackPlanCompileRequestSchema || (request.target_runs != 3 && request.target_runs != 5)) {
        return refusal(kStackContractInvalid);
    }
    // From here on the trimmed label is used for the id, the brief and the cards, so spaces around
    // the request's label change nothing.
    const std::string label = KVH_TRY(check_bounded_text(request.label, kStackNameMin, kStackNameMax, kStackNameLabel));
    json stages = KVH_TRY(validate_stack_arrangement(request.stages));
    // Only the seal holds the versions to their form: plans and boards sealed
    // before it still read.
    for (std::size_t i = 0; i < stages.size(); ++i) {
        if (!is_stack_stage_version(stages[i]["version"].get<std::string>())) {
            return std::unexpected(stack_stage_version_refusal(i + 1, stages[i]["role"].get<std::string>()));
        }
    }
    // Derived from the cleaned stages, because the local test compares the provider text exactly
    // and the request may carry spaces around it.
    const std::string_view lane = derive_stack_lane(stages);
    const auto monthly = KVH_TRY(sad::bounded_price(request.cost_profile.monthly_subscription_eur, kMonthlyPriceLabel));
    const auto hardware =
        KVH_TRY(sad::bounded_price(request.cost_profile.local_hardware_amortization_eur_per_run, kHardwareCostLabel));
    // An arrangement that is wholly local may leave the monthly price out or give 0. The test sees
    // the rounded price, so 0.00001 has already become 0 and passes.
    if (lane == kLaneLocal && monthly && *monthly != 0) return refusal(kLocalStackSubscription);
    // A receipt is optional, but one that is given has to be valid before its digests are copied
    // into the plan.
    if (receipt) KVH_TRY(validate_hidden_suite_receipt(*receipt));
    const StackTask task = KVH_TRY(stack_task_catalog(request.task_id));
    const json benchmark = KVH_TRY(stack_benchmark_document());
    const json descriptor = KVH_TRY(build_task_descriptor(task));

    // The id depends on these five members alone. The clock, the prices and the suite receipt are
    // left out, so compiling the same arrangement again later, or after a suite has been sealed,
    // gives the same plan id under a different document digest.
    const json seed{{"label", label},
                    {"stages", stages},
                    {"benchmark", benchmark},
                    {"task", descriptor},
                    {"target_runs", request.target_runs}};
    const std::string plan_id = derived_id(kStackPlanIdPrefix, core::canonical_json_digest(seed));

    std::string brief = compose_stack_brief(label, stages, request.target_runs, task);
    // Hashed before the brief is moved into the plan below, since the moved-from string can no
    // longer be relied on.
    std::string brief_sha256 = core::sha256_hex(brief);
    json cards = json::array();
    // The cards are made while the stages are still whole; building the plan moves them away.
    for (const json& stage : stages) cards.push_back(build_stage_card(stage, label, task));

    // This one flag sets both the readiness and its blockers, and the suite reference is built
    // from the same receipt, so the agreement that check_plan_body asks for holds from the start.
    const bool sealed_suite = receipt.has_value();
    // The tier follows the number of runs: 5 gives "monthly_compass" and 3 gives "arcade". The
    // flags written here as constants are partly read back by plan_promises_hold, so changing one
    // of those makes the final check below refuse the new plan.
    json plan{
        {"schema", kStackPlanSchema},
        {"contract_version", kStackContractVersion},
        {"plan_id", plan_id},
        {"created_at_ms", now_ms},
        {"benchmark", benchmark},
        {"task", descriptor},
        {"arrangement", {{"label", label}, {"lane", lane}, {"stages", std::move(stages)}}},
        {"run_policy",
         {{"target_runs", request.target_runs},
          {"tier", request.target_runs == 5 ? "monthly_compass" : "arcade"},
          {"same_sealed_task", true},
          {"native_tool_usage", true},
          {"role_specific_handoffs", true},
          {"exact_versions_required", true},
          {"unlogged_human_help_invalidates_autonomy_claim", true}}},
        {"cost_profile",
         {{"currency", "EUR"},
          {"monthly_subscription_eur", sad::optional_number(monthly)},
          {"local_hardware_amortization_eur_per_run", sad::optional_number(hardware)},
          {"monthly_price_is_not_run_cost", true},
          {"unknown_cost_is_zero", false}}},
        {"hidden_suite_ref", stack_hidden_suite_reference(receipt)},
        {"handoff",
         {{"brief_markdown", std::move(brief)},
          {"brief_sha256", std::move(brief_sha256)},
          {"stage_cards", std::move(cards)},
          {"raw_private_context_included", false}}},
        {"readiness",
         {{"starter_export_ready", true},
          {"artifact_evaluation_ready", sealed_suite},
          {"blockers", sealed_suite ? json::array() : json::array({kBlockerSuiteNotSealed})}}},
        {"security",
         {{"subscription_tool_started", false},
          {"local_model_started", false},
          {"network_called", false},
          {"credential_read", false},
          {"project_read", false},
          {"hidden_suite_contents_returned", false},
          {"winner_declared", false}}},
    };
    // Nothing may be added to the plan after this line, as the digest is now fixed.
    KVH_TRY(seal_stack_document(plan));
    // validate_stack_plan, on the blocks this call already derived: the
    // plan names exactly this task, so rebuilding them would give the same.
    KVH_TRY(sad::check_plan_body(plan, task, benchmark, descriptor));
    return plan;
}

// Rebuilds the reference blocks from the compiled-in texts instead of relying on those in the
// plan. A plan sealed over other contract or starter bytes is thus refused even though its own
// digest is correct.
std::expected<void, std::string> validate_stack_plan(const json& plan) {
    const json benchmark = KVH_TRY(stack_benchmark_document());
    auto task_id = json_text(json_at(plan, "/task/id"));
    // A missing id has to stop here: passed on as an empty optional, it would make
    // stack_task_catalog choose the greenfield task.
    if (!task_id) return refusal(kTaskIdentityMissing);
    const StackTask task = KVH_TRY(stack_task_catalog(std::string(*task_id)));
    const json descriptor = KVH_TRY(build_task_descriptor(task));
    return sad::check_plan_body(plan, task, benchmark, descriptor);
}

bool is_valid_stack_plan_id(std::string_view id) {
    // The length is exact and includes the prefix.
    if (id.size() != kStackPlanIdLength || !id.starts_with(kStackPlanIdPrefix)) return false;
    // The test also runs over the prefix, so the prefix itself can hold only letters, digits and
    // hyphens.
    return std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// ---- Ordering and selections ----

void sort_by_label(std::vector<json>& entries) {
    // Keys, then input positions: equal keys keep their order.
    std::vector<std::pair<std::string_view, std::size_t>> order;
    // The keys are views into the entries, so the entries must not be moved before the sort has
    // finished.
    order.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) order.emplace_back(sad::label_key(entries[i]), i);
    // Pairs compare by label bytes and then by position, which gives a stable order from a sort
    // that does not promise one: labels b, a, a at positions 0, 1, 2 come out as positions 1, 2,
    // 0.
    std::ranges::sort(order);
    std::vector<json> sorted;
    sorted.reserve(entries.size());
    // Each position occurs once in the order, so no entry is moved from twice.
    for (const auto& item : order) sorted.push_back(std::move(entries[item.second]));
    entries = std::move(sorted);
}

std::vector<json> select_arcade_ready(std::span<const json> entries) {
    std::vector<json> out;
    for (const json& entry : entries) {
        // An entry that lacks the flag, or holds something other than true, is left out. The
        // chosen entries are copied, so the result does not depend on the input.
        if (json_is_true(json_member(entry, "arcade_ready"))) out.push_back(entry);
    }
    return out;
}

bool all_costs_declared(std::span<const json> entries) {
    // An empty list answers true, so a caller for whom no entries means no declared costs has to
    // test for that itself.
    return std::ranges::all_of(entries, [](const json& entry) {
        const json* monthly = json_at(entry, "/cost/monthly_subscription_eur");
        // A price of 0 counts as declared, while the null written for an unknown price does not.
        return monthly != nullptr && monthly->is_number() &&
               json_is_true(json_at(entry, "/cost/marginal_cost_complete"));
    });
}

std::vector<const json*> select_stack_run_results(std::span<const json> documents) {
    // The result points into the caller's documents, which must outlive it.
    return sad::select_by_schema(documents, kStackRunResultSchema);
}

std::vector<const json*> select_stack_failure_receipts(std::span<const json> documents) {
    return sad::select_by_schema(documents, kStackFailureReceiptSchema);
}

bool stage_cards_off_task(const json& cards, std::string_view task_id, std::string_view task_family) {
    // Something that is not an array is not reported here; check_plan_body has already refused it
    // by then.
    if (!cards.is_array()) return false;
    return std::ranges::any_of(cards, [&](const json& card) {
        // One card that names another task or family is enough, and a card without either member
        // counts as off task too.
        return !json_is_text(json_member(card, "task_id"), task_id) ||
               !json_is_text(json_member(card, "task_family"), task_family);
    });
}

// std::round takes halves away from zero: 1.23456 is scaled to 12345.6, rounded to 12346 and
// returned as 1.2346. Prices from bounded_price are at most 10000, so the scaled value stays
// within 100000000, far inside what a double holds exactly.
double round_to_four_decimals(double value) { return std::round(value * 10000) / 10000; }

}  // namespace korvanta::agent_bench
