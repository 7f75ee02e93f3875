/*
 * Checks how a JSON description of a machine becomes a readiness report for image generation. The
 * reader turns JSON into a request or an error, the builder turns the request into four checks, an
 * installation path, next actions and an overall status, and a shared helper verifies the frame
 * around them. A table covers the status rules machine by machine, other tests pin the French
 * texts and the reader's limits, and the last one feeds in the scan of the computer that runs the
 * tests. That one depends on its host, which has to be a Linux machine.
 */
#include "image/image_readiness.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/french_figures.hpp"
#include "core/text.hpp"
#include "image/image_support.hpp"
#include "inspection/machine_scan.hpp"
#include "support/expect_answer.hpp"

namespace korvanta::image {
namespace {

using test_support::with;

using nlohmann::json;
using nlohmann::ordered_json;

// After a rejected request the report is built from an empty one, so a reader failure is followed
// by mismatches on unknown statuses; the first message, with the request and the reader's error,
// is the one to read.
ImageReadinessReport report_of(const json& request) {
    auto read = read_image_readiness_request(request);
    EXPECT_TRUE(read) << request.dump() << ": " << read.error();
    return build_image_readiness_report(read.value_or(ImageReadinessRequest{}));
}

// Keeps the report's own order, so a list reads gpu, memory, storage, driver. expect_report_shape
// pins that order through the keys, which lets the table compare bare statuses.
std::vector<std::string> check_statuses(const ImageReadinessReport& r) {
    std::vector<std::string> out;
    for (const auto& c : r.checks) out.push_back(c.status);
    return out;
}
std::vector<std::string> action_keys(const ImageReadinessReport& r) {
    std::vector<std::string> out;
    for (const auto& a : r.next_actions) out.push_back(a.key);
    return out;
}

// The report's fixed frame, whatever the facts.
void expect_report_shape(const ImageReadinessReport& report) {
    // Going through ordered_json keeps members as inserted, so the key list below checks their
    // order too. A plain json object would sort them by name and hide a change of order.
    const ordered_json out = to_json(report);
    std::vector<std::string> keys;
    for (const auto& item : out.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "status", "title", "headline", "summary",
                                              "installation_path", "checks", "next_actions", "limits",
                                              "installation_available", "benchmark_available", "evidence"}));
    EXPECT_EQ(out["schema_version"], "korvanta.image_readiness.v1");
    EXPECT_EQ(out["title"], "IA Image");
    // Fatal because the next lines index the array, and reading past the end of a const json array
    // is undefined. It leaves only this helper: the calling test goes on with its own checks.
    ASSERT_EQ(out["checks"].size(), 4u);
    EXPECT_EQ(out["checks"][0]["key"], "gpu");
    EXPECT_EQ(out["checks"][1]["key"], "memory");
    EXPECT_EQ(out["checks"][2]["key"], "storage");
    EXPECT_EQ(out["checks"][3]["key"], "driver");
    // The installation path comes first whatever the machine, and a storage step and an
    // acceleration step may follow it, which gives one to three actions.
    EXPECT_GE(out["next_actions"].size(), 1u);
    EXPECT_LE(out["next_actions"].size(), 3u);
    EXPECT_EQ(out["next_actions"][0]["key"], "review_installation_path");
    EXPECT_EQ(out["limits"].size(), 4u);
    EXPECT_EQ(out["installation_available"], false);
    EXPECT_EQ(out["benchmark_available"], false);
    // The evidence block does not vary with the request: even a ready machine is reported as an
    // estimate, with no performance measured and no model download started.
    EXPECT_EQ(out["evidence"].dump(),
              R"({"source":"local_hardware_scan","support_ruleset":"comfyui.official_docs.2026-08-08",)"
              R"("support_checked_on":"2026-08-08","image_performance_measured":false,)"
              R"("compatibility_is_estimate":true,"raw_files_scanned":false,"model_download_started":false})");
    EXPECT_TRUE(report.installation_path.documentation_url.starts_with("https://docs.comfy.org/installation/"));
}

// Base machine for the variants, with four ok checks. Its 30 GB is the lowest free space the table
// accepts without a warning, so a row that changes another member still has storage on the ok
// side, with nothing to spare.
const json kWindowsNvidia = {{"os_name", "Microsoft Windows 11 Pro"},
                             {"gpu_vendor", "NVIDIA"},
                             {"gpu_name", "NVIDIA GeForce RTX 4070"},
                             {"vram_gb", 12},
                             {"storage_free_gb", 30},
                             {"driver_version", "581.29"}};

// The verdict rules, one row per machine.
TEST(ImageReadiness, VerdictTable) {
    // Rows sit on either side of the limits: 14 GB of free space is bad, 29 is warn and 30 is ok;
    // for VRAM, 0 is bad, 6 is warn and 8 is ok. A missing figure gives unknown, which is not the
    // same as 0.
    struct Case {
        const char* name;
        json request;
        // The status is not simply the worst check. A Matrox GPU, from no known family, gives
        // unknown even though its 1 GB of VRAM is bad, while an NVIDIA GPU on macOS, whose GPU
        // check is also unknown, is constrained by its 2 GB. An AMD GPU on Ubuntu with ROCm stays
        // conditional because its GPU check is only warn.
        std::string status;
        // Chosen from the system and the GPU, not from the verdict. Intel on Windows splits by
        // name: Arc takes the XPU path and UHD Graphics a path that needs a check, whereas Intel
        // on Linux takes the XPU path even without a name. A pairing with no path of its own, such
        // as an Apple GPU on Ubuntu, falls to manual review.
        std::string path;
        std::vector<std::string> checks;  // gpu, memory, storage, driver
        // Follows from two of the checks: storage that is not ok adds check_storage, and a driver
        // that is not ok adds check_acceleration. A bad GPU or memory check adds no action, as the
        // row with 0 GB of VRAM shows.
        std::vector<std::string> actions;
    };
    const std::vector<std::string> all_actions = {"review_installation_path", "check_storage", "check_acceleration"};
    const std::vector<std::string> review = {"review_installation_path"};
    // The cpu-only category is matched whatever its case, outer spaces, or hyphen or underscore.
    // It decides the status but not the path, so the RTX 4070 row keeps the Desktop path. With
    // unified memory the category no longer counts, and the same machine is ready.
    const std::vector<Case> cases = {
        {"empty",
         json::object(),
         "unknown",
         "comfyui_manual_review",
         {"unknown", "unknown", "unknown", "unknown"},
         all_actions},
        {"windows nvidia", kWindowsNvidia, "ready", "comfyui_desktop_windows_nvidia", {"ok", "ok", "ok", "ok"}, review},
        {"29 GB free",
         with(kWindowsNvidia, {{"storage_free_gb", 29}}),
         "conditional",
         "comfyui_desktop_windows_nvidia",
         {"ok", "ok", "warn", "ok"},
         {"review_installation_path", "check_storage"}},
        {"14 GB free",
         with(kWindowsNvidia, {{"storage_free_gb", 14}}),
         "constrained",
         "comfyui_desktop_windows_nvidia",
         {"ok", "ok", "bad", "ok"},
         {"review_installation_path", "check_storage"}},
        {"no driver",
         with(kWindowsNvidia, {{"driver_version", nullptr}}),
         "conditional",
         "comfyui_desktop_windows_nvidia",
         {"ok", "ok", "ok", "warn"},
         {"review_installation_path", "check_acceleration"}},
        {"blank driver, kernel driver",
         with(kWindowsNvidia, {{"driver_version", "  "}, {"kernel_driver", "nvidia"}}),
         "ready",
         "comfyui_desktop_windows_nvidia",
         {"ok", "ok", "ok", "ok"},
         review},
        {"8 GB VRAM",
         with(kWindowsNvidia, {{"vram_gb", 8}}),
         "ready",
         "comfyui_desktop_windows_nvidia",
         {"ok", "ok", "ok", "ok"},
         review},
        {"6 GB VRAM",
         with(kWindowsNvidia, {{"vram_gb", 6}}),
         "conditional",
         "comfyui_desktop_windows_nvidia",
         {"ok", "warn", "ok", "ok"},
         review},
        {"0 GB VRAM",
         with(kWindowsNvidia, {{"vram_gb", 0}}),
         "constrained",
         "comfyui_desktop_windows_nvidia",
         {"ok", "bad", "ok", "ok"},
         review},
        {"cpu-only category",
         with(kWindowsNvidia, {{"gpu_category", " CPU-only "}}),
         "cpu_only",
         "comfyui_desktop_windows_nvidia",
         {"bad", "ok", "ok", "ok"},
         review},
        {"cpu_only on an unknown OS",
         {{"gpu_category", "cpu_only"}, {"storage_free_gb", 100}},
         "cpu_only",
         "comfyui_manual_review",
         {"unknown", "unknown", "ok", "unknown"},
         {"review_installation_path", "check_acceleration"}},
        {"cpu-only with unified memory",
         with(kWindowsNvidia, {{"gpu_category", "cpu-only"}, {"unified_memory", true}}),
         "ready",
         "comfyui_desktop_windows_nvidia",
         {"ok", "ok", "ok", "ok"},
         review},
        {"windows intel arc",
         {{"os_name", "Windows 11"}, {"gpu_name", "Intel(R) ARC(TM) A770"}, {"vram_gb", 16}, {"storage_free_gb", 200}},
         "conditional",
         "comfyui_manual_intel_xpu",
         {"warn", "ok", "ok", "warn"},
         {"review_installation_path", "check_acceleration"}},
        {"windows intel uhd",
         {{"os_name", "Windows 10"}, {"gpu_vendor", "Intel Corporation"}, {"gpu_name", "Intel(R) UHD Graphics 770"}},
         "conditional",
         "comfyui_manual_intel_check",
         {"warn", "unknown", "unknown", "warn"},
         all_actions},
        {"windows amd",
         {{"os_name", "Windows 11"},
          {"gpu_vendor", "Advanced Micro Devices, Inc."},
          {"gpu_name", "AMD Radeon RX 7900 XTX"},
          {"vram_gb", 24},
          {"storage_free_gb", 500}},
         "conditional",
         "comfyui_windows_amd_experimental",
         {"warn", "ok", "ok", "warn"},
         {"review_installation_path", "check_acceleration"}},
        {"ubuntu amd with rocm",
         {{"os_name", "Ubuntu 24.04"},
          {"gpu_name", "Radeon RX 7800 XT"},
          {"vram_gb", 16},
          {"storage_free_gb", 300},
          {"rocm_version", "6.2"}},
         "conditional",
         "comfyui_manual_linux_rocm",
         {"warn", "ok", "ok", "ok"},
         review},
        {"fedora amd without rocm",
         {{"os_name", "Fedora Linux 40"}, {"gpu_vendor", "AMD"}, {"vram_gb", 16}, {"storage_free_gb", 300}},
         "conditional",
         "comfyui_manual_linux_rocm",
         {"warn", "ok", "ok", "warn"},
         {"review_installation_path", "check_acceleration"}},
        {"debian nvidia ready",
         {{"os_name", "Debian GNU/Linux 12 (bookworm)"},
          {"gpu_vendor", "nvidia"},
          {"gpu_name", "NVIDIA RTX A4000"},
          {"vram_gb", 16},
          {"storage_free_gb", 80},
          {"kernel_driver", "nvidia"}},
         "ready",
         "comfyui_manual_linux_cuda",
         {"ok", "ok", "ok", "ok"},
         review},
        {"linux gpu without measured vram",
         {{"os_name", "Linux"},
          {"gpu_name", "NVIDIA GeForce GTX 1060"},
          {"vram_confidence", "pci_lspci_only"},
          {"storage_free_gb", 80},
          {"cuda_version", "12.2"}},
         "conditional",
         "comfyui_manual_linux_cuda",
         {"ok", "unknown", "ok", "ok"},
         review},
        {"linux intel",
         {{"os_name", "Linux Mint"}, {"gpu_vendor", "Intel"}, {"storage_free_gb", 40}},
         "conditional",
         "comfyui_manual_linux_xpu",
         {"warn", "unknown", "ok", "warn"},
         {"review_installation_path", "check_acceleration"}},
        {"darwin apple unified",
         {{"os_name", "Darwin 23.4"},
          {"gpu_name", "Apple M3 Pro"},
          {"unified_memory", true},
          {"ram_gb", 16},
          {"storage_free_gb", 400}},
         "conditional",
         "comfyui_manual_apple_silicon",
         {"warn", "warn", "ok", "warn"},
         {"review_installation_path", "check_acceleration"}},
        {"apple gpu on linux",
         {{"os_name", "Ubuntu"}, {"gpu_name", "Apple M2"}, {"storage_free_gb", 40}},
         "conditional",
         "comfyui_manual_review",
         {"unknown", "unknown", "ok", "warn"},
         {"review_installation_path", "check_acceleration"}},
        {"nvidia on macos",
         {{"os_name", "macOS 14"},
          {"gpu_name", "NVIDIA GeForce GT 750M"},
          {"vram_gb", 2},
          {"storage_free_gb", 40},
          {"driver_version", "387"}},
         "constrained",
         "comfyui_manual_review",
         {"unknown", "bad", "ok", "ok"},
         review},
        {"unknown gpu with a name",
         {{"os_name", "Windows 11"}, {"gpu_name", "Matrox G200eW"}, {"vram_gb", 1}},
         "unknown",
         "comfyui_manual_review",
         {"unknown", "bad", "unknown", "unknown"},
         all_actions},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageReadinessReport report = report_of(c.request);
        // Run for each row, so the fixed frame is checked against unknown, constrained and ready
        // machines alike, not only against a typical one.
        expect_report_shape(report);
        EXPECT_EQ(report.status, c.status);
        EXPECT_EQ(report.installation_path.key, c.path);
        EXPECT_EQ(check_statuses(report), c.checks);
        EXPECT_EQ(action_keys(report), c.actions);
    }
}

TEST(ImageReadiness, EmptyRequestTexts) {
    const ImageReadinessReport report = report_of(json::object());
    EXPECT_EQ(report.headline, "Diagnostic IA Image incomplet");
    EXPECT_EQ(report.summary,
              "Le scan ne confirme pas assez de faits pour choisir un backend ou annoncer une compatibilité.");
    EXPECT_EQ(report.checks[0].detail, "Le GPU n'est pas confirmé ; aucun backend ne peut être recommandé.");
    EXPECT_EQ(report.checks[1].label, "Mémoire graphique");
    EXPECT_EQ(report.checks[1].detail, "La VRAM n'est pas confirmée ; impossible d'estimer honnêtement la marge.");
    EXPECT_EQ(report.checks[2].detail,
              "Espace libre non confirmé ; vérifiez au moins 15 Go, davantage pour les modèles.");
    EXPECT_EQ(report.checks[3].detail, "Aucun backend d'accélération n'est confirmé.");
    // The label joins a fixed opening with the title of the chosen path, here the manual one, so
    // renaming a path changes this action as well.
    EXPECT_EQ(report.next_actions[0].label, "Suivre le parcours Parcours manuel à déterminer");
    // The storage action repeats the text of the storage check. Comparing the two fields, not a
    // second literal, keeps the test on that link and lets the wording be pinned once, above.
    EXPECT_EQ(report.next_actions[1].detail, report.checks[2].detail);
    EXPECT_EQ(report.next_actions[2].label, "Valider le pilote et l'accélération");
    EXPECT_EQ(report.installation_path.documentation_url, "https://docs.comfy.org/installation/system_requirements");
    EXPECT_EQ(report.limits[0], "Ce diagnostic n'installe ni ComfyUI, ni modèle, ni custom node.");
    EXPECT_EQ(report.limits[3], "La compatibilité exacte doit être confirmée par un premier rendu local.");
}

TEST(ImageReadiness, SummariesAndDetailsByStatus) {
    // A ready summary is put together from the GPU name, the memory figure and the path title, and
    // still ends by saying that performance has to be measured.
    const ImageReadinessReport ready = report_of(kWindowsNvidia);
    EXPECT_EQ(ready.headline, "Prête pour commencer en IA Image");
    EXPECT_EQ(ready.summary,
              "NVIDIA GeForce RTX 4070, 12 Go de VRAM. Parcours conseillé : ComfyUI Desktop Windows. La performance "
              "reste à mesurer sur un premier rendu.");
    EXPECT_EQ(ready.checks[0].detail, "NVIDIA GeForce RTX 4070 : parcours CUDA reconnu pour ComfyUI.");
    EXPECT_EQ(ready.checks[1].detail, "12 Go de VRAM : bonne marge estimée pour commencer et élargir les workflows.");
    EXPECT_EQ(ready.installation_path.documentation_url, "https://docs.comfy.org/installation/desktop/windows");

    const ImageReadinessReport no_driver = report_of(with(kWindowsNvidia, {{"driver_version", nullptr}}));
    EXPECT_EQ(no_driver.headline, "Compatible sous conditions");
    EXPECT_EQ(no_driver.summary,
              "NVIDIA GeForce RTX 4070, 12 Go de VRAM. Parcours officiel le plus direct pour Windows avec GPU "
              "NVIDIA/CUDA. Aucun résultat d'image n'est encore mesuré.");
    // As with storage, the acceleration action takes its detail from its check. It stands at index
    // 1 here because storage is ok and adds no step before it; for the empty request it was at
    // index 2.
    EXPECT_EQ(no_driver.next_actions[1].detail, no_driver.checks[3].detail);
    EXPECT_EQ(no_driver.checks[3].detail, "Pilote NVIDIA/CUDA non confirmé ; vérifiez le pilote avant l'installation.");

    // Zero is a measured figure, so the text says 0 Go and the machine is constrained. Reading it
    // as missing would give the text for unconfirmed VRAM instead.
    const ImageReadinessReport zero = report_of(with(kWindowsNvidia, {{"vram_gb", 0}}));
    EXPECT_EQ(zero.checks[1].detail, "0 Go de VRAM : génération GPU contrainte ; aucun workflow fluide n'est garanti.");
    EXPECT_EQ(zero.headline, "Possible, mais la machine est contrainte");
    EXPECT_EQ(zero.summary,
              "NVIDIA GeForce RTX 4070, 0 Go de VRAM. Corrigez les alertes avant de compter sur un usage fluide.");

    const ImageReadinessReport cpu = report_of({{"gpu_category", "cpu-only"}, {"gpu_name", "Microsoft Basic Render"}});
    EXPECT_EQ(cpu.headline, "Mode CPU seulement");
    EXPECT_EQ(cpu.checks[0].detail, "Aucun accélérateur exploitable n'est confirmé ; le mode CPU serait très lent.");

    // With unified memory the figure comes from ram_gb: 16 GB of RAM is shown as 16 Go of unified
    // memory, under a different label, and the text says that it is not dedicated VRAM.
    const ImageReadinessReport apple =
        report_of({{"os_name", "macOS 14"}, {"gpu_name", "Apple M3"}, {"unified_memory", true}, {"ram_gb", 16}});
    EXPECT_EQ(apple.checks[1].label, "Mémoire unifiée");
    EXPECT_EQ(apple.checks[1].detail,
              "16 Go de mémoire unifiée détectés ; ce n'est pas une VRAM dédiée et le budget réel doit être mesuré.");
    EXPECT_TRUE(apple.summary.starts_with("Apple M3, 16 Go de mémoire unifiée. ComfyUI documente Apple Silicon"));
    // Without ram_gb the unified memory is still reported as detected, but with no capacity, so no
    // number is made up.
    const ImageReadinessReport unified = report_of({{"os_name", "macOS"}, {"unified_memory", true}});
    EXPECT_EQ(unified.checks[1].detail,
              "Mémoire unifiée détectée, capacité non confirmée ; ce n'est pas une VRAM dédiée et le budget réel doit "
              "être mesuré.");

    // The name as received in texts; the family from its trimmed, lowered form.
    const ImageReadinessReport spaced =
        report_of(with(kWindowsNvidia, {{"gpu_vendor", nullptr}, {"gpu_name", "  GeForce RTX 3060  "}}));
    // Three spaces precede the colon: two belong to the received name and one to the sentence. The
    // null vendor means that the family can only come from the name, which is recognised in spite
    // of its padding.
    EXPECT_EQ(spaced.checks[0].detail, "  GeForce RTX 3060   : parcours CUDA reconnu pour ComfyUI.");
    EXPECT_TRUE(spaced.summary.starts_with("  GeForce RTX 3060  , 12 Go de VRAM."));
    // A blank name is treated as missing, and the two texts replace it differently: the check says
    // that a GPU was detected, since the vendor still identifies NVIDIA, while the summary says
    // that the GPU is not confirmed.
    const ImageReadinessReport unnamed = report_of(with(kWindowsNvidia, {{"gpu_name", " "}}));
    EXPECT_EQ(unnamed.checks[0].detail, "GPU détecté : parcours CUDA reconnu pour ComfyUI.");
    EXPECT_TRUE(unnamed.summary.starts_with("GPU non confirmé, 12 Go de VRAM."));

    // The GPU has a name but no known family, so the check shows the name and says that the
    // backend is undetermined, unlike the empty request, where no GPU is confirmed at all.
    const ImageReadinessReport matrox = report_of({{"os_name", "Windows"}, {"gpu_name", "Matrox G200eW"}});
    EXPECT_EQ(matrox.checks[0].detail, "Matrox G200eW : backend ComfyUI non déterminé.");
    // The Linux GPU is named but has no VRAM figure, and the memory check says that the scan did
    // not measure it, a more precise text than the general one given for an empty request.
    const ImageReadinessReport lspci =
        report_of({{"os_name", "Linux"}, {"gpu_name", "GTX 1060"}, {"vram_confidence", "NO_MEMORY_READ"}});
    EXPECT_EQ(lspci.checks[1].detail, "Le GPU Linux est détecté mais sa VRAM n'est pas mesurée par le scan.");
}

// The request reader: types, ranges, null, unknown keys, the array form.
TEST(ImageReadinessRequest, Reader) {
    struct Case {
        const char* name;
        json value;
        bool accepted;
    };
    // Whole numbers are judged by their JSON type, not by their value: 1e1 equals 10 but is parsed
    // as floating point and refused. The upper limit is 4294967295, or 2^32 - 1. Null stands for
    // an absent optional member, but unified_memory is a plain flag and refuses it.
    const std::vector<Case> cases = {
        {"fractional vram", {{"vram_gb", 7.5}}, false},
        {"negative vram", {{"vram_gb", -1}}, false},
        {"vram as exponent", json::parse(R"({"vram_gb": 1e1})"), false},
        {"vram past 32 bits", {{"vram_gb", 4294967296ULL}}, false},
        {"largest vram", {{"vram_gb", 4294967295ULL}}, true},
        {"vram as text", {{"vram_gb", "12"}}, false},
        {"null vram", {{"vram_gb", nullptr}}, true},
        {"null unified memory", {{"unified_memory", nullptr}}, false},
        {"unified memory as text", {{"unified_memory", "true"}}, false},
        {"number as os name", {{"os_name", 11}}, false},
        {"null os name", {{"os_name", nullptr}}, true},
        {"raw probe alongside", {{"gpu_probe", {{"name", "x"}}}, {"os_name", "Windows"}}, true},
        {"text", "Windows", false},
        {"array form", json::array({"Windows 11", 32, "RTX", "NVIDIA", nullptr, 12, false, 100}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The error text is read only when there is one: a row can also fail by being accepted
        // against expectation, and such a result has no error to print.
        auto read = read_image_readiness_request(c.value);
        EXPECT_EQ(read.has_value(), c.accepted) << (read ? "" : read.error());
    }
    // Only the part that names the offending value is compared, so the rest of the message may
    // change without breaking this check.
    EXPECT_NE(test::refusal_of(read_image_readiness_request(json{{"vram_gb", 7.5}})).find("floating point `7.5`"),
              std::string::npos);
    EXPECT_EQ(test::refusal_of(read_image_readiness_request(json("x"))),
              "invalid type: string \"x\", expected struct ImageReadinessRequest");
    // Leaving unified_memory out gives false, although an explicit null was refused above: a
    // default covers a missing member, not a null one.
    const auto empty = read_image_readiness_request(json::object());
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->unified_memory);
    EXPECT_FALSE(empty->vram_gb);
    // Positions follow the order of the members, and the list may stop early: these seven values
    // end at unified_memory, and the members after it are left out without an error.
    const auto array =
        read_image_readiness_request(json::array({"Windows 11", 32, "RTX", "NVIDIA", nullptr, 12, true}));
    ASSERT_TRUE(array);
    EXPECT_EQ(array->vram_gb, 12u);
    EXPECT_TRUE(array->unified_memory);
}

// This machine's own scan, mapped as the page maps it, gives a report whose
// memory and storage checks carry its figures.
TEST(ImageReadiness, ThisMachinesScan) {
    const inspection::MachineScan scan = inspection::build_machine_scan();
    // A reference into scan, which therefore has to stay alive as long as raw is used.
    const json& raw = scan.raw_scan.get();
    // The tests run from left to right, so gpu_probe is looked up only in an object that contains
    // it. If one fails, an empty object takes its place and the lookups below find nothing instead
    // of failing.
    const json probe = raw.is_object() && raw.contains("gpu_probe") && raw["gpu_probe"].is_object() ? raw["gpu_probe"]
                                                                                                    : json::object();
    // Takes the scan's own member first, then the probe, and passes over empty texts in both. This
    // differs from handoff_request_from_scan, which does not fall back on the probe for the GPU
    // name.
    const auto text = [](const std::optional<std::string>& first, const json& probe, const char* key) -> json {
        if (first && !first->empty()) return *first;
        // contains must come first: on a const json object, the index operator with a missing key
        // is undefined behaviour, as it cannot insert the key.
        if (probe.contains(key) && probe[key].is_string() && !probe[key].get<std::string>().empty()) return probe[key];
        return nullptr;
    };
    // An absent size becomes null, which the reader takes as unknown. Sending 0 instead would turn
    // a missing VRAM figure into a bad memory check.
    const auto number = [](const std::optional<std::uint32_t>& n) { return n ? json(*n) : json(nullptr); };
    // unified_memory goes in as a plain value because the reader refuses null for it. The versions
    // and drivers pass nullopt to text, so they come from the probe or become null.
    const json request = {{"os_name", scan.os_name ? json(*scan.os_name) : json(nullptr)},
                          {"ram_gb", number(scan.ram_gb)},
                          {"gpu_name", text(scan.gpu_name, probe, "name")},
                          {"gpu_vendor", text(scan.gpu_vendor, probe, "vendor")},
                          {"gpu_category", text(scan.gpu_category, probe, "category")},
                          {"vram_gb", number(scan.vram_gb)},
                          {"unified_memory", scan.unified_memory},
                          {"storage_free_gb", number(scan.storage_free_gb)},
                          {"driver_version", text(std::nullopt, probe, "driver_version")},
                          {"cuda_version", text(std::nullopt, probe, "cuda_version")},
                          {"rocm_version", text(std::nullopt, probe, "rocm_version")},
                          {"kernel_driver", text(std::nullopt, probe, "kernel_driver")},
                          {"vram_confidence", text(std::nullopt, probe, "vram_confidence")}};
    const ImageReadinessReport report = report_of(request);
    expect_report_shape(report);
    // Fatal because the next line reads through the optional.
    ASSERT_TRUE(scan.os_name);
    // Ties the test to a Linux host: on another system this line fails even when the report is
    // right.
    EXPECT_EQ(os_family_of(core::unicode_lower(*scan.os_name)), OsFamily::linux) << *scan.os_name;
    // A host may lack either figure, so each check runs only when the scan has it. The expected
    // start is built with french_figure and no decimals, so that large sizes carry the same
    // separator as the report.
    if (scan.storage_free_gb) {
        EXPECT_TRUE(report.checks[2].detail.starts_with(core::french_figure(*scan.storage_free_gb, 0) + " Go libres"))
            << report.checks[2].detail;
    }
    if (scan.vram_gb) {
        EXPECT_TRUE(report.checks[1].detail.starts_with(core::french_figure(*scan.vram_gb, 0) + " Go de VRAM"));
    }
    // Only NVIDIA on Windows or Linux can be ready.
    if (report.status == "ready") EXPECT_EQ(report.installation_path.key, "comfyui_manual_linux_cuda");
}

}  // namespace
}  // namespace korvanta::image
