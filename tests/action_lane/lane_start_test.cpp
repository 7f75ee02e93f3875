/*
 * Checks how a start request becomes the frozen snapshot a lane works from, and what the consent
 * dialog says about it. A request passes two stages: reading, which settles its JSON shape, then
 * parsing, which applies limits, trims text, clamps times and builds the model map. Most tests
 * change one thing in a valid request and look at the message or the stored value. No lane is
 * opened, so they need no reset and no order among themselves.
 */
#include "action_lane/lane_start.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "action_lane/lane_fixture.hpp"
#include "core/document_checks.hpp"
#include "support/expect_answer.hpp"

namespace korvanta::action_lane {
namespace {

using lane_test::start_request;
using nlohmann::json;

// Gives one string for three results: "read: " in front marks a failure of the JSON shape, a bare
// message comes from the later parsing, and "accepted" means both passed. The prefix lets a table
// row state which stage must refuse.
std::string outcome(const json& request) {
    auto read = read_start_local_action_lane_request(request);
    if (!read) return "read: " + read.error();
    auto checked = parse_lane_start_request(*read);
    return checked ? std::string("accepted") : checked.error();
}

// The names differ (m0:1b, m1:1b and so on), so a long list is refused for its length and not for
// duplicates.
json models(std::size_t n) {
    json list = json::array();
    for (std::size_t i = 0; i < n; ++i) {
        list.push_back({{"model", "m" + std::to_string(i) + ":1b"}, {"runtime", "native"}, {"installed", false}});
    }
    return list;
}

TEST(LaneStart, EachRefusalHasItsMessage) {
    struct Row {
        const char* name;
        std::function<void(json&)> change;
        std::string expected;
    };
    // Several rows sit one step past a limit: 97 models against 96, 118 letters plus ".md" for 121
    // bytes, 2097153 bytes against 2 MiB. The schema row differs by a leading space, so the schema
    // is compared without trimming. The label row holds spaces and a no-break space, and trimming
    // must remove both kinds.
    const Row rows[] = {
        {"schema", [](json& r) { r["schema"] = " korvanta.local_action_lane_start.v0"; },
         "Contrat de demarrage Action Lane invalide."},
        {"client id with a space", [](json& r) { r["client"]["id"] = "codex windows"; },
         "Identifiant client invalide."},
        {"client id of 81 bytes", [](json& r) { r["client"]["id"] = std::string(81, 'a'); },
         "Identifiant client invalide."},
        {"label of spaces", [](json& r) { r["client"]["label"] = " \u00a0 "; }, "Libelle client requis."},
        {"97 models", [](json& r) { r["allowed_models"] = models(97); },
         "Trop de modeles dans le snapshot Action Lane."},
        {"97 models, the first one bad",
         [](json& r) {
             // Two faults in one request: the message about the count must win, so the length of
             // the list is checked before the names in it.
             r["allowed_models"] = models(97);
             r["allowed_models"][0]["model"] = "bad name";
         },
         "Trop de modeles dans le snapshot Action Lane."},
        {"model name", [](json& r) { r["allowed_models"][0]["model"] = "qwen3 0.6b"; },
         "Nom de modèle Ollama invalide."},
        {"runtime docker", [](json& r) { r["allowed_models"][0]["runtime"] = "docker"; },
         "Runtime local non autorise."},
        {"negative size", [](json& r) { r["allowed_models"][0]["estimated_download_gb"] = -0.1; },
         "Taille estimee invalide."},
        {"upper past 2048", [](json& r) { r["allowed_models"][0]["estimated_upper_gb"] = 2048.5; },
         "Taille haute invalide."},
        {"free past 4096", [](json& r) { r["allowed_models"][0]["required_free_gb"] = 4097; },
         "Espace requis invalide."},
        {"case collision",
         [](json& r) {
             // Both entries come down to the key llama3.1:8b::native: the name is lowercased, and
             // " Windows " is trimmed and mapped to native. Entries that look different can
             // therefore be duplicates.
             r["allowed_models"][0]["model"] = "Llama3.1:8B";
             r["allowed_models"][0]["runtime"] = " Windows ";
             r["allowed_models"][1]["model"] = "llama3.1:8b";
             r["allowed_models"][1]["runtime"] = "native";
         },
         "Modele duplique dans le snapshot Action Lane."},
        {"format", [](json& r) { r["export_snapshot"]["format"] = "Markdown"; },
         "Seul l'export Markdown est autorise en v0."},
        {"file name upper suffix", [](json& r) { r["export_snapshot"]["filename"] = "rapport.MD"; },
         "Nom de fichier export invalide."},
        {"file name with a slash", [](json& r) { r["export_snapshot"]["filename"] = "a/b.md"; },
         "Nom de fichier export invalide."},
        {"file name ..md", [](json& r) { r["export_snapshot"]["filename"] = "..md"; },
         "Nom de fichier export invalide."},
        {"file name txt", [](json& r) { r["export_snapshot"]["filename"] = "rapport.txt"; },
         "Nom de fichier export invalide."},
        {"file name with a space", [](json& r) { r["export_snapshot"]["filename"] = "mon rapport.md"; },
         "Nom de fichier export invalide."},
        {"file name of 121 bytes", [](json& r) { r["export_snapshot"]["filename"] = std::string(118, 'a') + ".md"; },
         "Nom de fichier export invalide."},
        {"destination", [](json& r) { r["export_snapshot"]["destination"] = "desktop"; },
         "Destination export non autorisee."},
        {"empty content", [](json& r) { r["export_snapshot"]["content"] = ""; },
         "Contenu export absent ou trop volumineux."},
        {"content over 2 MiB", [](json& r) { r["export_snapshot"]["content"] = std::string(2097153, 'x'); },
         "Contenu export absent ou trop volumineux."},
        {"installed missing", [](json& r) { r["allowed_models"][0].erase("installed"); },
         "read: missing field `installed`"},
        {"array of another length", [](json& r) { r["client"] = json::array({"codex"}); }, "read: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Built anew for each row, so one change can't leak into the next.
        json request = start_request();
        row.change(request);
        const std::string got = outcome(request);
        // For this row the stage alone is fixed; the wording after the prefix is left open.
        if (row.expected == "read: ") {
            EXPECT_TRUE(got.starts_with("read: ")) << got;
        } else {
            // Compares as many characters as the row gives, so a reading error may carry more
            // detail after them. A message shorter than expected still fails, since substr then
            // returns all of it.
            EXPECT_EQ(got.substr(0, row.expected.size()), row.expected) << got;
        }
    }
}

TEST(LaneStart, BoundsAndDefaults) {
    struct Row {
        const char* name;
        std::function<void(json&)> change;
    };
    // The counterpart of the refusals: the same limits, met exactly. 96 models, 117 letters plus
    // ".md" for 120 bytes, and 2097152 bytes must all pass.
    const Row accepted[] = {
        {"96 models", [](json& r) { r["allowed_models"] = models(96); }},
        {"no model", [](json& r) { r["allowed_models"] = json::array(); }},
        {"sizes at their bounds",
         [](json& r) {
             // The bounds are inclusive, and a whole number is accepted where the other rows use a
             // fraction.
             r["allowed_models"][0]["estimated_download_gb"] = 2048;
             r["allowed_models"][0]["estimated_upper_gb"] = 2048;
             r["allowed_models"][0]["required_free_gb"] = 4096;
         }},
        {"file name of 120 bytes", [](json& r) { r["export_snapshot"]["filename"] = std::string(117, 'a') + ".md"; }},
        {"content of 2 MiB", [](json& r) { r["export_snapshot"]["content"] = std::string(2097152, 'x'); }},
        {"no report", [](json& r) { r["export_snapshot"] = nullptr; }},
        {"an unlisted member",
         [](json& r) {
             // Members the request doesn't define are ignored rather than refused, unlike the
             // arguments of a prepare call.
             r["extra"] = {{"x", 1}};
         }},
        {"client as an array",
         [](json& r) {
             // An object may also be given as an array of its values in order, here id and then
             // label. The length must match: the array with one value is refused in the test
             // above.
             r["client"] = json::array({"codex-windows", "Codex"});
         }},
    };
    for (const Row& row : accepted) {
        SCOPED_TRACE(row.name);
        json request = start_request();
        row.change(request);
        EXPECT_EQ(outcome(request), "accepted");
    }

    // Lifetimes are clamped to 60 to 1800 seconds and not refused: 59 becomes 60, 61 stays, 5000
    // becomes 1800. Null takes the default of 900, while an explicit 0 counts as a value and is
    // raised to 60.
    const std::pair<json, std::uint64_t> ttls[] = {{nullptr, 900}, {0, 60}, {59, 60}, {61, 61}, {5000, 1800}};
    for (const auto& [asked, expected] : ttls) {
        json request = start_request();
        request["ttl_seconds"] = asked;
        EXPECT_EQ(lane_test::checked_start(request).ttl_seconds, expected) << asked;
    }
    // The same rule with bounds of 5 and 180 and a default of 45.
    const std::pair<json, std::uint64_t> timeouts[] = {{nullptr, 45}, {0, 5}, {181, 180}, {90, 90}};
    for (const auto& [asked, expected] : timeouts) {
        json request = start_request();
        request["allowed_models"][0]["benchmark_timeout_seconds"] = asked;
        // at() throws on an absent key, so this line also pins the key form: lowercased name, two
        // colons, normalized runtime.
        EXPECT_EQ(lane_test::checked_start(request).allowed_models.at("qwen3:0.6b::native").benchmark_timeout_seconds,
                  expected);
    }
}

TEST(LaneStart, WhatTheSnapshotKeeps) {
    json request = start_request();
    // The id has to lose its outer spaces, and the label of 150 letters has to be cut to 100.
    request["client"] = {{"id", "  claude-code-windows "}, {"label", std::string(150, 'L')}};
    request["allowed_models"] = json::array({
        {{"model", "  Llama3:8B "}, {"runtime", "linux"}, {"installed", true}},
        {{"model", "llama3:8b"}, {"runtime", "WSL"}, {"installed", false}},
    });
    const CheckedLaneStart start = lane_test::checked_start(request);
    EXPECT_EQ(start.client_id, "claude-code-windows");
    EXPECT_EQ(start.client_label, std::string(100, 'L'));
    // The names differ in case alone, yet both entries stay because their runtimes differ: linux
    // becomes native, WSL becomes wsl.
    ASSERT_EQ(start.allowed_models.size(), 2u);
    // The key is lowercased, but the entry keeps the name as it was written, without its outer
    // spaces.
    EXPECT_EQ(start.allowed_models.at("llama3:8b::native").model, "Llama3:8B");
    EXPECT_EQ(start.allowed_models.at("llama3:8b::wsl").runtime, "wsl");
    ASSERT_TRUE(start.export_snapshot.has_value());
    EXPECT_EQ(start.export_snapshot->content, "# Rapport\n\nPret.\n");
    // The digest covers the content byte for byte, with its final newline.
    EXPECT_EQ(start.export_snapshot->content_sha256, core::sha256_hex("# Rapport\n\nPret.\n"));

    // The label is cut by characters, not bytes.
    std::string accented;
    // Two bytes for one character, so the label has 150 characters in 300 bytes.
    for (int i = 0; i < 150; ++i) accented += "\xC3\xA9";
    // The outer spaces must go before the cut. A cut made first would spend one of the 100
    // characters on the leading space and keep 99 accented ones.
    request["client"]["label"] = " " + accented + " ";
    // 100 characters are 200 bytes here. A cut at 100 bytes would keep just 50 characters.
    EXPECT_EQ(lane_test::checked_start(request).client_label, accented.substr(0, 200));
}

TEST(LaneStart, ConsentTextCountsWhatIsFrozen) {
    CheckedLaneStart start = lane_test::checked_start();
    const LaneDialogText text = lane_consent_message(start);
    EXPECT_EQ(text.title, "Ouvrir la voie d'action MCP Brevant");
    EXPECT_EQ(text.confirm_label, "Ouvrir la voie Brevant");
    EXPECT_EQ(text.cancel_label, "Annuler");
    // Compared in full, as this is the text a user agrees to: who asks, for how long, and what is
    // frozen. The 900 seconds of the request appear as 15 minutes.
    EXPECT_EQ(text.message,
              "Autoriser Codex Windows à préparer des demandes locales pendant 15 minutes ?\n"
              "\n"
              "Périmètre figé : 4 modèles et un rapport figé.\n"
              "5 outils MCP peuvent uniquement préparer, lire ou annuler une demande.\n"
              "3 outils de contrôle séparés peuvent consommer un GO conversationnel lié au SHA-256 exact et lancer "
              "une seule action.\n"
              "Le GO est une déclaration du client MCP, pas la preuve qu'une personne l'a donné elle-même. Le "
              "parcours natif reste disponible en repli.\n"
              "\n"
              "Aucun port ne sera ouvert avant votre confirmation dans cette boîte de dialogue système.");
    struct Row {
        std::uint64_t ttl;
        std::size_t models;
        bool report;
        std::string first, third;
    };
    // Minutes are rounded up, so 61 seconds reads as 2 and the user is never told less time than
    // the lane gets. One minute and one model take the singular, 0 models the plural.
    const Row rows[] = {
        {61, 1, false, "pendant 2 minutes ?", "Périmètre figé : 1 modèle et aucun rapport."},
        {60, 0, true, "pendant 1 minute ?", "Périmètre figé : 0 modèles et un rapport figé."},
    };
    // The rows change the same snapshot in turn. Models are erased and not added back, so a new
    // row must not ask for more models than the one before it.
    for (const Row& row : rows) {
        start.ttl_seconds = row.ttl;
        while (start.allowed_models.size() > row.models) start.allowed_models.erase(start.allowed_models.begin());
        if (!row.report) start.export_snapshot.reset();
        // Puts back the report that the earlier row removed.
        if (row.report && !start.export_snapshot) start.export_snapshot = lane_test::checked_start().export_snapshot;
        const std::string message = lane_consent_message(start).message;
        EXPECT_NE(message.find(row.first), std::string::npos) << message;
        // The blank line before and the newline after make this match a whole line, so extra words
        // at either end would fail.
        EXPECT_NE(message.find("\n\n" + row.third + "\n"), std::string::npos) << message;
    }
}

TEST(LaneStart, RuntimesAndIdentifiers) {
    // Spellings are matched without regard to case or outer spaces, and several names share one
    // runtime. An empty expected value means the text must be refused.
    const std::pair<std::string_view, std::string_view> runtimes[] = {
        {"native", "native"}, {" Ollama ", "native"}, {"linux", "native"}, {"WINDOWS", "native"},
        {"WSL", "wsl"},       {"ollama-wsl", "wsl"},  {"docker", ""},      {"", ""}};
    for (const auto& [text, expected] : runtimes) {
        auto out = normalize_lane_runtime(text);
        EXPECT_EQ(out ? *out : "", expected) << text;
        // The message is checked just for refusals, since error() may not be read on a value.
        if (!out) EXPECT_EQ(out.error(), "Runtime local non autorise.");
    }
    // Trimmed, but otherwise kept as written: case, dot, underscore and hyphen survive.
    EXPECT_EQ(*check_lane_identifier("  a.B_c-9 ", "Identifiant client"), "a.B_c-9");
    // The second argument opens the message, so one check serves clients and requests alike.
    EXPECT_EQ(test::refusal_of(check_lane_identifier("a/b", "Identifiant de demande")),
              "Identifiant de demande invalide.");
    // 80 bytes is the longest identifier accepted; the 81 byte client id above is refused.
    EXPECT_EQ(check_lane_identifier(std::string(80, 'x'), "X").value(), std::string(80, 'x'));
}

}  // namespace
}  // namespace korvanta::action_lane
