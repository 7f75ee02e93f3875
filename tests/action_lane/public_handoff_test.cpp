#include "action_lane/public_handoff.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "action_lane/lane_fixture.hpp"
#include "core/document_checks.hpp"
#include "support/expect_answer.hpp"

namespace korvanta::action_lane {
namespace {

using lane_test::seal_relay;
using lane_test::utc_stamp;
using nlohmann::json;

constexpr std::string_view kInstallTool = "korvanta_prepare_model_install";

core::u128 at(std::string_view text) { return *parse_relay_timestamp(text); }

const core::u128 kNow = at("2026-12-18T06:00:00.000Z");

json relay(core::u128 created = kNow - 60000, std::uint64_t ttl = 900) {
    return lane_test::sealed_relay({"install_model", "Installer un modele leger pour coder", "qwen3:0.6b",
                                    "korvanta_list_installed_models", std::string(kInstallTool),
                                    json::array({"catalog_model_match", "runtime_preflight", "storage_preflight"}),
                                    json::array({"Une seule reference du catalogue", "Aucun shell"})},
                                   created, ttl);
}

std::string refusal(const json& r, std::string_view workflow = "install_model", std::string_view tool = kInstallTool,
                    core::u128 now = kNow) {
    auto out = validate_public_relay(&r, workflow, tool, now);
    return out ? std::string("accepted") : out.error();
}

TEST(PublicRelay, EachStepRefusesWithItsMessage) {
    struct Row {
        const char* step;
        std::function<void(json&)> change;
        std::string expected;
        std::string_view workflow = "install_model";
    };
    const Row rows[] = {
        {"2 null", [](json& r) { r = nullptr; }, "Le relais public doit etre un objet JSON."},
        {"2 array", [](json& r) { r = json::array(); }, "Le relais public doit etre un objet JSON."},
        {"3 extra member", [](json& r) { r["note"] = "x"; }, "Champs du relais public inconnus ou manquants."},
        {"3 renamed member",
         [](json& r) {
             r["limit"] = r["limits"];
             r.erase("limits");
         },
         "Champs du relais public inconnus ou manquants."},
        {"4 schema", [](json& r) { r["schema_version"] = "korvanta.local_handoff.v2"; },
         "Champ schema_version du relais public invalide."},
        {"4 control plane", [](json& r) { r["control_plane_contract"] = 1; },
         "Champ control_plane_contract du relais public invalide."},
        {"4 other workflow", [](json& r) { r["workflow"] = "run_benchmark"; },
         "Champ workflow du relais public invalide."},
        {"4 canonicalization", [](json& r) { r["canonicalization"] = "recursive-key-sort-json-v1"; },
         "Champ canonicalization du relais public invalide."},
        {"5 unknown workflow", [](json& r) { r["workflow"] = "delete_model"; }, "Workflow public Helmora inconnu.",
         "delete_model"},
        {"6 read-only workflow", [](json& r) { r["workflow"] = "scan_machine"; },
         "Le workflow public ne correspond pas a cet outil local.", "scan_machine"},
        {"7 mapping not object", [](json& r) { r["local_mapping"] = "x"; }, "Mapping local du relais invalide."},
        {"7 mapping keys", [](json& r) { r["local_mapping"].erase("control_tool"); },
         "Champs du mapping local inconnus ou manquants."},
        {"7 empty preparation tool", [](json& r) { r["local_mapping"]["preparation_tool"] = ""; },
         "Champ preparation_tool du relais public invalide."},
        {"7 null control tool", [](json& r) { r["local_mapping"]["control_tool"] = nullptr; },
         "Champ control_tool du relais public invalide."},
        {"8 execution not object", [](json& r) { r["execution"] = json::array(); },
         "Frontiere d'execution du relais invalide."},
        {"8 execution keys", [](json& r) { r["execution"]["shell"] = false; },
         "Champs du frontiere d'execution inconnus ou manquants."},
        {"8 authorized", [](json& r) { r["execution"]["authorized"] = true; },
         "Champ authorized du relais public invalide."},
        {"8 exact GO", [](json& r) { r["execution"]["exact_plan_go_required"] = false; },
         "Champ exact_plan_go_required du relais public invalide."},
        {"9 evidence not array", [](json& r) { r["required_evidence"] = "x"; }, "Liste preuves requises invalide."},
        {"9 evidence order", [](json& r) { std::swap(r["required_evidence"][0], r["required_evidence"][1]); },
         "Liste preuves requises differente du contrat local."},
        {"10 limits not array", [](json& r) { r["limits"] = "x"; }, "Limites du relais public invalides."},
        {"10 no limit", [](json& r) { r["limits"] = json::array(); }, "Nombre de limites du relais public invalide."},
        {"10 nine limits",
         [](json& r) {
             r["limits"] = json::array({"abc", "abc", "abc", "abc", "abc", "abc", "abc", "abc", "abc"});
         },
         "Nombre de limites du relais public invalide."},
        {"10 limit number", [](json& r) { r["limits"][1] = 42; }, "Limite du relais public non textuelle."},
        {"10 short limit", [](json& r) { r["limits"][0] = "ab"; }, "Texte limite du relais public invalide."},
        {"11 objective number", [](json& r) { r["objective"] = 3; }, "Champ objective du relais public manquant."},
        {"11 objective trailing space", [](json& r) { r["objective"] = "Installer "; },
         "Texte objective du relais public invalide."},
        {"11 objective two chars", [](json& r) { r["objective"] = "ab"; },
         "Texte objective du relais public invalide."},
        {"11 empty target", [](json& r) { r["target"] = ""; }, "Texte target du relais public invalide."},
        {"12 ttl float", [](json& r) { r["ttl_seconds"] = 900.0; }, "Duree du relais public invalide."},
        {"12 ttl negative", [](json& r) { r["ttl_seconds"] = -1; }, "Duree du relais public invalide."},
        {"12 ttl 299", [](json& r) { r["ttl_seconds"] = 299; }, "Duree du relais public hors limites."},
        {"12 ttl 3601", [](json& r) { r["ttl_seconds"] = 3601; }, "Duree du relais public hors limites."},
        {"13 created_at number", [](json& r) { r["created_at"] = 1; }, "Champ created_at du relais public manquant."},
        {"13 expires_at no millis", [](json& r) { r["expires_at"] = "2026-12-18T06:14:00Z"; },
         "Horodatage du relais public invalide."},
        {"13 both texts before either is parsed",
         [](json& r) {
             r["created_at"] = "2026-12-18";
             r["expires_at"] = nullptr;
         },
         "Champ expires_at du relais public manquant."},
        {"14 expiry one ms off", [](json& r) { r["expires_at"] = utc_stamp(kNow - 60000 + 900001); },
         "Chronologie du relais public incoherente."},
        {"15 one ms past the skew",
         [](json& r) {
             r["created_at"] = utc_stamp(kNow + 300001);
             r["expires_at"] = utc_stamp(kNow + 300001 + 900000);
         },
         "Relais public date dans le futur."},
        {"16 expired now",
         [](json& r) {
             r["created_at"] = utc_stamp(kNow - 900000);
             r["expires_at"] = utc_stamp(kNow);
         },
         "Relais public expire."},
        {"17 digest number", [](json& r) { r["plan_sha256"] = 7; }, "Champ plan_sha256 du relais public manquant."},
        {"17 upper-case digest",
         [](json& r) {
             std::string d = r["plan_sha256"];
             for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             r["plan_sha256"] = d;
         },
         "SHA du relais public invalide."},
        {"18 a limit changed after sealing", [](json& r) { r["limits"][0] = "Deux references"; },
         "Empreinte canonique du relais public incoherente."},
        {"19 id number", [](json& r) { r["handoff_id"] = 5; }, "Champ handoff_id du relais public manquant."},
        {"19 id of another digest", [](json& r) { r["handoff_id"] = "handoff-000000000000000000000000"; },
         "Identifiant du relais public incoherent."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        json r = relay();
        row.change(r);
        EXPECT_EQ(refusal(r, row.workflow), row.expected);
    }
}

TEST(PublicRelay, NoRelayGivesNoBindingAndAGoodOneItsBinding) {
    auto none = validate_public_relay(nullptr, "install_model", kInstallTool, kNow);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());

    const json r = relay();
    auto bound = validate_public_relay(&r, "install_model", kInstallTool, kNow);
    ASSERT_TRUE(bound.has_value()) << bound.error();
    ASSERT_TRUE(bound->has_value());
    const auto written = serialize_public_handoff_binding(**bound);
    EXPECT_EQ(written.dump(),
              nlohmann::ordered_json({{"schema", "korvanta.local_handoff_binding.v1"},
                                      {"source_schema", "korvanta.local_handoff.v1"},
                                      {"public_contract_version", "2026-08-15.candidate.2"},
                                      {"handoff_id", r["handoff_id"]},
                                      {"public_plan_sha256", r["plan_sha256"]},
                                      {"workflow", "install_model"},
                                      {"objective_sha256", core::sha256_hex("Installer un modele leger pour coder")},
                                      {"target_sha256", core::sha256_hex("qwen3:0.6b")},
                                      {"expires_at", r["expires_at"]},
                                      {"source_identity_attested", false},
                                      {"public_execution_authorized", false},
                                      {"local_revalidation_completed", true},
                                      {"local_plan_rebuilt", true}})
                  .dump());
    EXPECT_EQ(written.dump().find("qwen3:0.6b"), std::string::npos) << "the target text is never written";
}

TEST(PublicRelay, FutureSkewOfFiveMinutesIsTheLastAccepted) {
    EXPECT_EQ(refusal(relay(kNow + 300000)), "accepted");
    EXPECT_EQ(refusal(relay(kNow + 300001)), "Relais public date dans le futur.");
    EXPECT_EQ(refusal(relay(kNow - 899999)), "accepted");
    EXPECT_EQ(refusal(relay(kNow - 900000)), "Relais public expire.");
    EXPECT_EQ(refusal(relay(kNow, 300)), "accepted");
    EXPECT_EQ(refusal(relay(kNow, 3600)), "accepted");
}

TEST(PublicRelay, EachWorkflowGoesOnlyToItsOwnTool) {
    json bench = relay();
    bench["workflow"] = "run_benchmark";
    bench["local_mapping"]["observation_tool"] = "korvanta_list_installed_models";
    bench["local_mapping"]["preparation_tool"] = "korvanta_prepare_benchmark";
    bench["required_evidence"] = json::array({"installed_model_exact_ref", "fixed_benchmark_protocol"});
    seal_relay(bench);
    EXPECT_EQ(refusal(bench, "run_benchmark", "korvanta_prepare_benchmark"), "accepted");
    EXPECT_EQ(refusal(bench, "run_benchmark", kInstallTool), "Le workflow public ne correspond pas a cet outil local.");
    EXPECT_EQ(refusal(bench), "Champ workflow du relais public invalide.");
}

TEST(PublicRelay, TimestampsParseTheCalendar) {
    struct Row {
        std::string_view text;
        std::string expected;  // a number of ms, or the message
    };
    const Row rows[] = {
        {"1970-01-01T00:00:00.000Z", "0"},
        {"2028-02-29T00:00:00.001Z", "1835395200001"},
        {"2026-12-18T06:00:00.000Z", "1797573600000"},
        {"2026-02-29T00:00:00.000Z", "Date du relais public invalide."},
        {"2026-04-31T00:00:00.000Z", "Date du relais public invalide."},
        {"1969-12-31T23:59:59.999Z", "Horodatage du relais public hors limites."},
        {"2026-13-01T00:00:00.000Z", "Horodatage du relais public hors limites."},
        {"2026-12-18T24:00:00.000Z", "Horodatage du relais public hors limites."},
        {"2026-12-18T06:00:00Z", "Horodatage du relais public invalide."},
        {"2026-12-18 06:00:00.000Z", "Horodatage du relais public invalide."},
        {"2026-1a-18T06:00:00.000Z", "Horodatage du relais public invalide."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text));
        auto parsed = parse_relay_timestamp(row.text);
        EXPECT_EQ(parsed ? std::to_string(static_cast<std::uint64_t>(*parsed)) : parsed.error(), row.expected);
    }
}

TEST(PublicRelay, SensitiveTextsAreRefused) {
    const std::string accents(500, 'e');
    std::string five_hundred_accented;
    for (int i = 0; i < 500; ++i) five_hundred_accented += "\xC3\xA9";
    struct Row {
        std::string text;
        bool accepted;
    };
    const Row rows[] = {
        {"mon password: abc", false},      {"mon password   = abc", false}, {"mon password est fort et long", true},
        {"compter les token count", true}, {"un SECRET=valeur", false},     {"bearer abcdefgh: plus loin", true},
        {"voir C:\\Users\\moi", false},    {"voir /home/moi", false},       {"-----BEGIN PRIVATE KEY", false},
        {"ligne\tavec tabulation", false}, {five_hundred_accented, true},   {five_hundred_accented + "e", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.substr(0, 40));
        auto out = reject_sensitive_relay_text(row.text, 3, 500, "objective");
        EXPECT_EQ(out.has_value(), row.accepted) << (out ? "" : out.error());
    }
    EXPECT_EQ(test::refusal_of(reject_sensitive_relay_text("mon password: x", 3, 500, "objective")),
              "Texte objective prive ou sensible refuse.");
}

TEST(PublicRelay, TargetMatchesTheLocalModelOrTheWholeMachine) {
    PublicHandoffBinding binding;
    binding.target_text = "MACHINE LOCALE";
    EXPECT_TRUE(check_relay_target(binding, "qwen3:0.6b").has_value());
    binding.target_text = "Qwen3:0.6B";
    EXPECT_TRUE(check_relay_target(binding, "qwen3:0.6b").has_value());
    binding.target_text = "qwen3:1.7b";
    EXPECT_EQ(test::refusal_of(check_relay_target(binding, "qwen3:0.6b")),
              "La cible du relais public differe de la cible locale selectionnee.");
}

TEST(PublicRelay, InputSchemaListsTheEighteenMembers) {
    const json schema = public_relay_input_schema();
    EXPECT_EQ(schema["required"].size(), 18u);
    EXPECT_EQ(schema["properties"].size(), 18u);
    EXPECT_EQ(schema["required"].front(), "schema_version");
    EXPECT_EQ(schema["required"].back(), "limits");
    EXPECT_EQ(schema["properties"]["workflow"]["enum"],
              json::array({"scan_machine", "verify_runtime", "install_model", "run_benchmark", "export_report"}));
    EXPECT_EQ(schema["additionalProperties"], false);
}

}  // namespace
}  // namespace korvanta::action_lane
