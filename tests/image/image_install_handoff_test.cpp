/*
 * Checks the hand-off that opens the official ComfyUI Desktop download, from a JSON request to the
 * browser call. A request or a machine scan becomes a plan with a status, warnings and blockers;
 * the plan yields a confirmation text or a refusal; an accepted dialog opens one fixed address and
 * returns a fixed receipt. The plan tests vary one eligible machine, while the launch tests run
 * the path with a scan function, a scripted app and a recorder of opened addresses. Order matters
 * in a launch: scan and plan come before the dialog, and the dialog before the browser.
 */
#include "image/image_install_handoff.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/image_support.hpp"
#include "support/expect_answer.hpp"
#include "support/fake_app.hpp"
#include "support/recording_opener.hpp"

namespace korvanta::image {
namespace {

using test_support::scan_fixture;
using test_support::with;

using nlohmann::json;
using nlohmann::ordered_json;

// A rejected request marks the test as failed but does not stop it: the plan is then built from an
// empty request, so later checks may fail as a consequence. read.error() is evaluated only when
// the check fails, which matters because a result that holds a value has no error to read.
ImageInstallHandoffPlan plan_of(const json& request) {
    auto read = read_image_install_handoff_request(request);
    EXPECT_TRUE(read) << request.dump() << ": " << read.error();
    return prepare_image_install_handoff(read.value_or(ImageInstallHandoffRequest{}));
}

// The expected texts are spelled out here rather than taken from the code under test, so a wording
// change there shows up as a failure. PlanDocument joins them unescaped into its expected JSON,
// which works only while they hold no double quote or backslash.
const std::string kBeta = "ComfyUI Desktop pour Windows est encore distribué comme version bêta.";
const std::string kUnpinned =
    "Le lien officiel vise la dernière version disponible : Korvanta ne fige ni la version ni son SHA-256 dans ce "
    "palier.";
const std::string kUnder30 =
    "Moins de 30 Go sont libres : l'application peut tenir, mais les modèles demanderont davantage d'espace.";
const std::string kNoVram = "La VRAM dédiée n'est pas confirmée ; aucune fluidité de génération n'est promise.";
const std::string kUnder6 =
    "Moins de 6 Go de VRAM sont détectés : le parcours peut être très contraint selon le modèle et la résolution.";
const std::string kNotWindows =
    "Le relais Desktop automatique est réservé à Windows ; utilisez le guide adapté à votre système.";
const std::string kNotNvidia = "Le relais Desktop Windows n'est proposé qu'avec un GPU NVIDIA confirmé.";
const std::string kNoStorage = "L'espace disque libre n'est pas confirmé ; le téléchargement reste bloqué.";
const std::string kUnder15 = "Il faut au moins 15 Go libres pour préparer ComfyUI Desktop.";
const std::string kNoDriver = "Le pilote NVIDIA/CUDA n'est pas confirmé par le scan courant.";

// Base machine for the variants. Its 30 GB of free space sits exactly on the limit of kUnder30,
// which speaks of fewer than 30, so raising that limit would turn this case into
// eligible_with_warning.
const json kEligible = {{"os_name", "Microsoft Windows 11 Home"},
                        {"gpu_vendor", "NVIDIA"},
                        {"gpu_name", "NVIDIA GeForce RTX 4070"},
                        {"vram_gb", 8},
                        {"storage_free_gb", 30},
                        {"driver_version", "581.29"}};

// The rows pin an order of precedence: a wrong system or GPU gives guide_only, then a known space
// under 15 GB gives blocked, then an unknown space or driver gives review_required. Without
// blockers the plan is eligible, with or without a warning. The row with 14 GB and no driver
// carries both blockers and comes out as blocked, not review_required.
TEST(ImageInstallHandoff, PlanTable) {
    struct Case {
        const char* name;
        json request;
        std::string status;
        // The class the plan derives, not the vendor in the request: vendor AMD with the name
        // GeForce RTX 3060 is classed nvidia, and Apple is classed unknown.
        std::string vendor;
        // Compared as an ordered list. kBeta and kUnpinned stand in every row, so they alone do
        // not turn eligible into eligible_with_warning; a storage or VRAM warning does.
        std::vector<std::string> warnings;
        std::vector<std::string> blockers;
    };
    // Rows sit on both sides of the limits: 15 GB free passes with a warning and 14 GB blocks; 6
    // GB of VRAM passes without a warning and 5 GB adds one. The VRAM rows raise free space to 200
    // GB so that only VRAM can cause the warning. A blank driver text counts as no driver, and a
    // CUDA version alone is enough in its place.
    const std::vector<Case> cases = {
        {"nothing known",
         json::object(),
         "guide_only",
         "unknown",
         {kBeta, kUnpinned, kNoVram},
         {kNotWindows, kNotNvidia, kNoStorage, kNoDriver}},
        {"eligible", kEligible, "eligible", "nvidia", {kBeta, kUnpinned}, {}},
        {"15 GB free",
         with(kEligible, {{"storage_free_gb", 15}}),
         "eligible_with_warning",
         "nvidia",
         {kBeta, kUnpinned, kUnder30},
         {}},
        {"14 GB free, no driver",
         with(kEligible, {{"storage_free_gb", 14}, {"driver_version", nullptr}}),
         "blocked",
         "nvidia",
         {kBeta, kUnpinned},
         {kUnder15, kNoDriver}},
        {"storage unknown",
         with(kEligible, {{"storage_free_gb", nullptr}}),
         "review_required",
         "nvidia",
         {kBeta, kUnpinned},
         {kNoStorage}},
        {"blank driver",
         with(kEligible, {{"driver_version", " \t "}}),
         "review_required",
         "nvidia",
         {kBeta, kUnpinned},
         {kNoDriver}},
        {"cuda alone",
         with(kEligible, {{"driver_version", nullptr}, {"cuda_version", "12.4"}}),
         "eligible",
         "nvidia",
         {kBeta, kUnpinned},
         {}},
        {"vram unknown",
         with(kEligible, {{"storage_free_gb", 200}, {"vram_gb", nullptr}}),
         "eligible_with_warning",
         "nvidia",
         {kBeta, kUnpinned, kNoVram},
         {}},
        {"vram 5",
         with(kEligible, {{"storage_free_gb", 200}, {"vram_gb", 5}}),
         "eligible_with_warning",
         "nvidia",
         {kBeta, kUnpinned, kUnder6},
         {}},
        {"vram 6",
         with(kEligible, {{"storage_free_gb", 200}, {"vram_gb", 6}}),
         "eligible",
         "nvidia",
         {kBeta, kUnpinned},
         {}},
        {"windows in capitals, spaces",
         with(kEligible, {{"os_name", "  MICROSOFT WINDOWS 11 HOME  "}}),
         "eligible",
         "nvidia",
         {kBeta, kUnpinned},
         {}},
        {"amd vendor, geforce name",
         with(kEligible, {{"gpu_vendor", "AMD"}, {"gpu_name", "GeForce RTX 3060"}}),
         "eligible",
         "nvidia",
         {kBeta, kUnpinned},
         {}},
        {"amd radeon",
         with(kEligible, {{"gpu_vendor", "AMD"}, {"gpu_name", "Radeon RX 7900"}}),
         "guide_only",
         "amd",
         {kBeta, kUnpinned},
         {kNotNvidia}},
        {"intel arc name alone",
         with(kEligible, {{"gpu_vendor", nullptr}, {"gpu_name", "Intel Arc A770"}}),
         "guide_only",
         "intel",
         {kBeta, kUnpinned},
         {kNotNvidia}},
        {"apple is no class here",
         with(kEligible, {{"gpu_vendor", "Apple"}, {"gpu_name", "Apple M3"}}),
         "guide_only",
         "unknown",
         {kBeta, kUnpinned},
         {kNotNvidia}},
        {"basic display adapter",
         with(kEligible, {{"gpu_vendor", nullptr}, {"gpu_name", "Microsoft Basic Display"}}),
         "guide_only",
         "unknown",
         {kBeta, kUnpinned},
         {kNotNvidia}},
        {"linux nvidia",
         with(kEligible, {{"os_name", "Debian GNU/Linux 12 (bookworm)"}}),
         "guide_only",
         "nvidia",
         {kBeta, kUnpinned},
         {kNotWindows}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageInstallHandoffPlan plan = plan_of(c.request);
        EXPECT_EQ(plan.status, c.status);
        EXPECT_EQ(plan.preflight.gpu_vendor, c.vendor);
        EXPECT_EQ(plan.warnings, c.warnings);
        EXPECT_EQ(plan.blockers, c.blockers);
        // Flag, label and confirmation are checked against this one value, so they cannot disagree
        // about a plan. A further status that permits the download would have to be added here
        // too.
        const bool available = c.status == "eligible" || c.status == "eligible_with_warning";
        EXPECT_EQ(plan.action_available, available);
        EXPECT_EQ(plan.action_label, available ? "Ouvrir le téléchargement officiel" : "Téléchargement indisponible");
        EXPECT_EQ(build_handoff_confirmation(plan).has_value(), available);
    }
}

TEST(ImageInstallHandoff, PlanDocument) {
    // ordered_json keeps members in insertion order, so comparing the dump fixes the order of keys
    // as well as their values. An empty request brings out the fallbacks: placeholder names, and
    // null for the two unknown sizes.
    const ordered_json empty = to_json(plan_of(json::object()));
    EXPECT_EQ(empty.dump(),
              R"({"schema_version":"korvanta.image_install_handoff.v1","status":"guide_only",)"
              R"("title":"Installation guidée IA Image","headline":"Guide adapté requis",)"
              R"("summary":"Cette configuration ne correspond pas au parcours Desktop Windows NVIDIA borné.",)"
              R"("action_available":false,"action_label":"Téléchargement indisponible",)"
              R"("source":{"product":"ComfyUI Desktop Windows","publisher":"Comfy Org",)"
              R"("origin":"https://download.comfy.org","download_url":"https://download.comfy.org/windows/nsis/x64",)"
              R"("documentation_url":"https://docs.comfy.org/installation/desktop/windows","release_channel":"beta",)"
              R"("version_policy":"official_latest_unpinned","artifact_sha256_verified_by_korvanta":false,)"
              R"("support_ruleset":"comfyui.desktop.windows.official.2026-08-08","support_checked_on":"2026-08-08"},)"
              R"("preflight":{"os_name":"Système non confirmé","os_supported":false,"gpu_name":"GPU non confirmé",)"
              R"("gpu_vendor":"unknown","gpu_supported":false,"dedicated_vram_gb":null,"driver_confirmed":false,)"
              R"("storage_free_gb":null,"storage_minimum_gb":15,"storage_sufficient":false,"network_required":true},)"
              R"("warnings":[")" +
                  kBeta + R"(",")" + kUnpinned + R"(",")" + kNoVram +
                  R"("],)"
                  R"("blockers":[")" +
                  kNotWindows + R"(",")" + kNotNvidia + R"(",")" + kNoStorage + R"(",")" + kNoDriver +
                  R"("],)"
                  R"("boundaries":{"browser_handoff_only":true,"user_supplied_url_allowed":false,)"
                  R"("installer_executed_by_korvanta":false,"application_install_confirmed":false,)"
                  R"("model_download_started":false,"custom_node_install_started":false,"driver_change_started":false,)"
                  R"("personal_files_scanned":false}})");
    // Outer spaces are dropped from the system name the plan carries, and the padded name still
    // counts as Windows.
    const ImageInstallHandoffPlan eligible = plan_of(with(kEligible, {{"os_name", " Windows 11 "}}));
    EXPECT_EQ(eligible.headline, "Téléchargement officiel disponible");
    EXPECT_EQ(eligible.summary, "Le préflight local autorise le relais vers ComfyUI Desktop Windows.");
    EXPECT_EQ(eligible.preflight.os_name, "Windows 11");
    EXPECT_EQ(eligible.preflight.dedicated_vram_gb, 8u);
    EXPECT_TRUE(eligible.preflight.storage_sufficient);
    // Each variant reaches another status: 20 GB lies between 15 and 30 and gives the headline
    // with a reserve, 2 GB is under the minimum, and a missing driver leaves the check incomplete.
    EXPECT_EQ(plan_of(with(kEligible, {{"storage_free_gb", 20}})).headline, "Téléchargement possible avec réserve");
    EXPECT_EQ(plan_of(with(kEligible, {{"storage_free_gb", 2}})).summary,
              "Libérez de l'espace disque puis relancez le scan avant de continuer.");
    EXPECT_EQ(plan_of(with(kEligible, {{"driver_version", nullptr}})).headline, "Vérification incomplète");

    // The receipt is built from no plan or scan, so it carries no machine data. It states that the
    // browser was opened and keeps the install, model and driver flags false.
    EXPECT_EQ(to_json(build_handoff_receipt()).dump(),
              R"({"schema_version":"korvanta.image_install_handoff_receipt.v1",)"
              R"("status":"official_download_handoff_opened","source_origin":"https://download.comfy.org",)"
              R"("confirmed_by_native_dialog":true,"browser_handoff_started":true,"installer_download_may_start":true,)"
              R"("installer_executed_by_korvanta":false,"application_install_confirmed":false,)"
              R"("model_download_started":false,"custom_node_install_started":false,"driver_change_started":false})");
}

TEST(ImageInstallHandoff, Confirmation) {
    const auto confirmation = build_handoff_confirmation(plan_of(kEligible));
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(confirmation->title, "Ouvrir le téléchargement officiel ComfyUI");
    EXPECT_EQ(confirmation->confirm_label, "Ouvrir le téléchargement");
    EXPECT_EQ(confirmation->cancel_label, "Annuler");
    EXPECT_EQ(confirmation->text,
              "Continuer vers le téléchargement officiel de ComfyUI Desktop Windows ?\n"
              "\n"
              "Source : https://download.comfy.org\n"
              "Machine : NVIDIA GeForce RTX 4070 · 8 Go de VRAM\n"
              "Stockage : 30 Go libres · minimum documenté 15 Go\n"
              "Canal : bêta · Internet requis pendant l'initialisation.\n"
              "\n"
              "Le navigateur va s'ouvrir et le téléchargement de l'installateur peut commencer.\n"
              "Korvanta n'exécutera pas l'installateur, n'installera aucun modèle, aucun custom node et ne modifiera "
              "aucun pilote.");
    // A missing VRAM figure does not withhold the confirmation; only the wording changes. The line
    // breaks in the searched text make the whole line match, not a part of it.
    const auto no_vram = build_handoff_confirmation(plan_of(with(kEligible, {{"vram_gb", nullptr}})));
    ASSERT_TRUE(no_vram);
    EXPECT_NE(no_vram->text.find("\nMachine : NVIDIA GeForce RTX 4070 · VRAM non confirmée\n"), std::string::npos);
    const auto large_disk = build_handoff_confirmation(plan_of(with(kEligible, {{"storage_free_gb", 1843}})));
    ASSERT_TRUE(large_disk);
    // Thousands are set off by U+202F, a narrow no-break space. The escape takes exactly four hex
    // digits, so the 843 after it stays ordinary text.
    EXPECT_NE(large_disk->text.find("\nStockage : 1\u202f843 Go libres · minimum documenté 15 Go\n"),
              std::string::npos);
    EXPECT_EQ(test::refusal_of(build_handoff_confirmation(plan_of(with(kEligible, {{"storage_free_gb", nullptr}})))),
              "Le préflight IA Image n'autorise pas le téléchargement officiel.");
}

TEST(ImageInstallHandoff, RequestReader) {
    // Sizes must be whole numbers that fit in 32 unsigned bits: 4294967296 is 2^32, one more than
    // fits. A value of the wrong type is rejected, not converted.
    EXPECT_FALSE(read_image_install_handoff_request(json{{"vram_gb", 7.5}}));
    EXPECT_FALSE(read_image_install_handoff_request(json{{"storage_free_gb", -3}}));
    EXPECT_FALSE(read_image_install_handoff_request(json{{"storage_free_gb", 4294967296ULL}}));
    EXPECT_FALSE(read_image_install_handoff_request(json{{"gpu_name", 4070}}));
    EXPECT_FALSE(read_image_install_handoff_request(json("Windows")));
    // Null reads as absent and an unknown key is ignored, but 0 is kept as a real figure. Treating
    // 0 as absent would make a known lack of VRAM look like an unconfirmed amount.
    const auto read = read_image_install_handoff_request(json{{"os_name", nullptr}, {"extra", {1, 2}}, {"vram_gb", 0}});
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->os_name);
    EXPECT_EQ(read->vram_gb, 0u);
    // The array form fills members by position, and the result shows that 12 is VRAM and 100 is
    // free space. Swapped, 12 GB of space would fall under the minimum of 15 and the plan would be
    // blocked.
    const auto array =
        read_image_install_handoff_request(json::array({"Windows 11", "RTX 4070", "NVIDIA", 12, 100, "581", nullptr}));
    ASSERT_TRUE(array);
    EXPECT_EQ(prepare_image_install_handoff(*array).status, "eligible");
}

TEST(ImageInstallHandoff, RequestFromScan) {
    const inspection::MachineScan scan = scan_fixture("scan-windows-nvidia.json");
    const ImageInstallHandoffRequest request = handoff_request_from_scan(scan);
    EXPECT_EQ(request.os_name, "Microsoft Windows 11 Pro");
    EXPECT_EQ(request.gpu_name, "NVIDIA GeForce RTX 4070");
    EXPECT_EQ(request.gpu_vendor, "NVIDIA");
    EXPECT_EQ(request.vram_gb, 12u);
    EXPECT_EQ(request.storage_free_gb, 412u);
    EXPECT_EQ(request.driver_version, "581.29");
    EXPECT_EQ(request.cuda_version, "13.0");

    const ImageInstallHandoffRequest blank =
        handoff_request_from_scan(scan_fixture("scan-windows-nvidia-no-vram.json"));
    EXPECT_FALSE(blank.driver_version);
    EXPECT_EQ(blank.cuda_version, "12.4");
    EXPECT_FALSE(blank.vram_gb);

    // A copy, so that scan keeps its members while raw_scan takes shapes the mapping must
    // tolerate: numbers where texts belong, a probe that is text, and a raw scan that is an array.
    // They give absent values, not exceptions.
    inspection::MachineScan odd = scan;
    odd.raw_scan = inspection::JsonValue(json{{"gpu_probe", {{"driver_version", 581}, {"cuda_version", 12.4}}}});
    EXPECT_FALSE(handoff_request_from_scan(odd).driver_version);
    EXPECT_FALSE(handoff_request_from_scan(odd).cuda_version);
    odd.raw_scan = inspection::JsonValue(json{{"gpu_probe", "nvidia"}});
    EXPECT_FALSE(handoff_request_from_scan(odd).driver_version);
    odd.raw_scan = inspection::JsonValue(json::array());
    EXPECT_FALSE(handoff_request_from_scan(odd).cuda_version);
    // No fallback on the probe for the scan's own members.
    odd.gpu_name.reset();
    odd.raw_scan = inspection::JsonValue(json{{"gpu_probe", {{"name", "RTX"}}}});
    EXPECT_FALSE(handoff_request_from_scan(odd).gpu_name);
}

// The fixture is loaded when the launch calls the function, not when the function is made. The
// lambda keeps the bare pointer, so the name must outlive it; the callers pass string literals.
HandoffScan fixture_scan(const char* name) {
    return [name]() -> std::expected<inspection::MachineScan, std::string> { return scan_fixture(name); };
}

TEST(ImageInstallHandoffLaunch, AcceptedOpensTheConstantInstallerOnly) {
    // The recorder is not handed to the launch, yet it catches the address, so it has to exist
    // before the call and stay alive through it.
    test::RecordingOpener opens;
    test::FakeApp app;
    app.scripted().confirms.push_back(true);
    const auto receipt = launch_official_comfyui_handoff(app, fixture_scan("scan-windows-nvidia.json"));
    ASSERT_TRUE(receipt) << receipt.error();
    EXPECT_EQ(to_json(*receipt), to_json(build_handoff_receipt()));
    EXPECT_EQ(opens.opened(), std::vector<std::string>{"https://download.comfy.org/windows/nsis/x64"});
    // A wrong count must stop the test, since the next line indexes the list. The reference taken
    // there is used up before the second launch adds a question, which could move the elements.
    ASSERT_EQ(app.scripted().asked.size(), 1u);
    const core::ConfirmationRequest& asked = app.scripted().asked[0];
    EXPECT_EQ(asked.title, "Ouvrir le téléchargement officiel ComfyUI");
    EXPECT_EQ(asked.ok_label, "Ouvrir le téléchargement");
    EXPECT_EQ(asked.cancel_label, "Annuler");
    EXPECT_NE(asked.message.find("\nMachine : NVIDIA GeForce RTX 4070 · 12 Go de VRAM\n"), std::string::npos);
    EXPECT_NE(asked.message.find("\nStockage : 412 Go libres · minimum documenté 15 Go\n"), std::string::npos);

    // Without a VRAM figure the plan still allows it, with its warning.
    app.scripted().confirms.push_back(true);
    ASSERT_TRUE(launch_official_comfyui_handoff(app, fixture_scan("scan-windows-nvidia-no-vram.json")));
    EXPECT_NE(app.scripted().asked[1].message.find("· VRAM non confirmée\n"), std::string::npos);
    EXPECT_EQ(opens.opened().size(), 2u);
}

TEST(ImageInstallHandoffLaunch, EveryRefusalOpensNothing) {
    struct Case {
        const char* name;
        HandoffScan scan;
        std::optional<std::expected<bool, korvanta::core::DialogFault>> dialog;  // none: no dialog expected
        bool main_window;
        std::string error;
    };
    // The rows fail at the scan, the plan, the window or the dialog. A message returned by the
    // scan passes through unchanged, while an exception is caught and wrapped with a prefix. The
    // low-disk row shows that the launch plans again from its own scan instead of relying on an
    // earlier plan.
    const std::vector<Case> cases = {
        {"refused in the dialog", fixture_scan("scan-windows-nvidia.json"),
         std::optional(std::expected<bool, korvanta::core::DialogFault>(false)), true, std::string(kHandoffCancelledByUser)},
        {"the disk filled since the page's plan", fixture_scan("scan-windows-nvidia-low-disk.json"), std::nullopt, true,
         "Le préflight IA Image n'autorise pas le téléchargement officiel."},
        {"no main window", fixture_scan("scan-windows-nvidia.json"), std::nullopt, false,
         "Fenêtre native Korvanta indisponible."},
        {"the dialog fails", fixture_scan("scan-windows-nvidia.json"),
         std::optional(std::expected<bool, korvanta::core::DialogFault>(std::unexpected(std::string("GTK absent")))), true,
         "Dialogue système Korvanta interrompu : GTK absent"},
        {"the scan answers a message",
         [] { return std::expected<inspection::MachineScan, std::string>(std::unexpected("Scan refusé.")); },
         std::nullopt, true, "Scan refusé."},
        {"the scan task fails",
         []() -> std::expected<inspection::MachineScan, std::string> { throw std::runtime_error("sonde perdue"); },
         std::nullopt, true, "Préflight IA Image interrompu : task panicked: sonde perdue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets new fakes: an unused answer or an address recorded earlier would otherwise
        // spill into the next one.
        test::RecordingOpener opens;
        test::FakeApp app;
        app.main_window = c.main_window;
        // Tests whether the row has a scripted dialog, not what it answers: the row refused in the
        // dialog holds false, yet it still queues an answer and expects one question.
        if (c.dialog) app.scripted().confirms.push_back(*c.dialog);
        const auto outcome = launch_official_comfyui_handoff(app, c.scan);
        // Ends the whole test at the first unexpected success, because error() must not be read
        // from a result that holds a value. The rows after it are then not run.
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), c.error);
        EXPECT_TRUE(opens.opened().empty());
        EXPECT_EQ(app.scripted().asked.size(), c.dialog ? 1u : 0u);
    }
}

TEST(ImageInstallHandoffLaunch, BrowserThatCannotStart) {
    test::RecordingOpener opens;
    // Makes the opening fail after the user has agreed, so the error must concern the browser, not
    // the dialog.
    opens.fail();
    test::FakeApp app;
    app.scripted().confirms.push_back(true);
    const auto outcome = launch_official_comfyui_handoff(app, fixture_scan("scan-windows-nvidia.json"));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Impossible d'ouvrir le navigateur: xdg-open est introuvable (paquet xdg-utils)");
}

// This Linux machine's own scan never allows the Windows hand-off: refused
// before any dialog.
TEST(ImageInstallHandoffLaunch, ThisMachineIsGuidedOnly) {
    test::RecordingOpener opens;
    test::FakeApp app;
    const auto outcome = launch_official_comfyui_handoff(app);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Le préflight IA Image n'autorise pas le téléchargement officiel.");
    EXPECT_TRUE(app.scripted().asked.empty());
    EXPECT_TRUE(opens.opened().empty());
}

// The page host's stand-in machine replaces the probe until cleared.
TEST(ImageInstallHandoffLaunch, ScanOverride) {
    test::RecordingOpener opens;
    test::FakeApp app;
    app.scripted().confirms.push_back(true);
    set_handoff_scan_override(scan_fixture("scan-windows-nvidia.json"));
    const auto receipt = launch_official_comfyui_handoff(app);
    // Cleared before the assertions, because a failing ASSERT returns at once and would leave the
    // override in place for later launches that pass no scan, such as the one in
    // ThisMachineIsGuidedOnly.
    set_handoff_scan_override(std::nullopt);
    ASSERT_TRUE(receipt) << receipt.error();
    EXPECT_EQ(opens.opened().size(), 1u);
}

}  // namespace
}  // namespace korvanta::image
