/*
 * Decides whether a machine may be sent to the official ComfyUI Desktop installer page, and opens
 * that page once the user agrees. A request, read from JSON or built from a machine scan, becomes
 * a plan holding the preflight results, warnings, blockers and a status. The launch scans the
 * machine, builds its own plan, turns it into the text of a native dialog, and opens the browser
 * only after a yes. The one shared state is a replacement scan behind a mutex, which takes the
 * place of the real probe while it is set.
 */
#include "image/image_install_handoff.hpp"

#include <array>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/external_links.hpp"
#include "core/french_figures.hpp"
#include "core/json_records.hpp"
#include "core/record_fields.hpp"
#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "image/image_readiness.hpp"
#include "inspection/machine_scan.hpp"
#include "core/try.hpp"

namespace korvanta::image {

namespace {

using core::field;
using nlohmann::ordered_json;

using HQ = ImageInstallHandoffRequest;
// Ties each JSON key to its request member for read_image_install_handoff_request. A member
// missing from this table is not read from JSON, though handoff_request_from_scan could still fill
// it.
constexpr std::array kHandoffRequestFields = {
    field<&HQ::os_name>("os_name"),
    field<&HQ::gpu_name>("gpu_name"),
    field<&HQ::gpu_vendor>("gpu_vendor"),
    field<&HQ::vram_gb>("vram_gb"),
    field<&HQ::storage_free_gb>("storage_free_gb"),
    field<&HQ::driver_version>("driver_version"),
    field<&HQ::cuda_version>("cuda_version"),
};
constexpr core::RecordFields<HQ> kHandoffRequest{"ImageInstallHandoffRequest", kHandoffRequestFields};

// Absent and blank texts both come back as an empty view, so callers need a single empty() test.
// The view points into the caller's optional, which must outlive it.
std::string_view trimmed(const std::optional<std::string>& text) {
    return text ? core::trim_unicode_white_space(*text) : std::string_view();
}

// Both texts are lowercased before the family lookup. There is no default label: Apple, unknown
// and any family added later end as "unknown", which the plan treats as unsupported.
std::string_view vendor_class(std::string_view vendor, std::string_view name) {
    switch (gpu_family_of(core::unicode_lower(vendor), core::unicode_lower(name))) {
        case GpuFamily::nvidia: return "nvidia";
        case GpuFamily::amd: return "amd";
        case GpuFamily::intel: return "intel";
        case GpuFamily::apple:
        case GpuFamily::unknown: break;
    }
    return "unknown";
}

// A probe member that is a text, trimmed, when not blank.
std::optional<std::string> probe_text(const inspection::MachineScan& scan, const char* key) {
    // The raw scan is loosely shaped JSON, so each level is checked before it is used. A missing
    // key or a wrong type gives nullopt, which later counts as an unconfirmed driver.
    const nlohmann::json& raw = scan.raw_scan.get();
    if (!raw.is_object()) return std::nullopt;
    const auto probe = raw.find("gpu_probe");
    if (probe == raw.end() || !probe->is_object()) return std::nullopt;
    const auto value = probe->find(key);
    if (value == probe->end() || !value->is_string()) return std::nullopt;
    // get_ref throws on a value that is not a string, so the is_string test has to come first. The
    // trimmed view points into the scan, hence the copy on return.
    const std::string_view text = core::trim_unicode_white_space(value->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

std::mutex g_scan_override_mutex;
// While empty, the real machine is scanned. Read and write it only with g_scan_override_mutex
// held.
std::optional<inspection::MachineScan> g_scan_override;

std::expected<inspection::MachineScan, std::string> probe_machine() {
    {
        // The inner block limits the lock to the clone, so the real scan below runs without
        // holding the mutex.
        std::lock_guard lock(g_scan_override_mutex);
        if (g_scan_override) return inspection::clone_machine_scan(*g_scan_override);
    }
    return inspection::build_machine_scan();
}

// ordered_json keeps the keys in the order written here, where plain nlohmann::json would sort
// them by name.
ordered_json to_json(const InstallHandoffSource& s) {
    return {{"product", s.product},
            {"publisher", s.publisher},
            {"origin", s.origin},
            {"download_url", s.download_url},
            {"documentation_url", s.documentation_url},
            {"release_channel", s.release_channel},
            {"version_policy", s.version_policy},
            {"artifact_sha256_verified_by_korvanta", s.artifact_sha256_verified_by_korvanta},
            {"support_ruleset", s.support_ruleset},
            {"support_checked_on", s.support_checked_on}};
}

ordered_json to_json(const InstallHandoffPreflight& p) {
    return {{"os_name", p.os_name},
            {"os_supported", p.os_supported},
            {"gpu_name", p.gpu_name},
            {"gpu_vendor", p.gpu_vendor},
            {"gpu_supported", p.gpu_supported},
            {"dedicated_vram_gb", core::write_optional_u32(p.dedicated_vram_gb)},
            {"driver_confirmed", p.driver_confirmed},
            {"storage_free_gb", core::write_optional_u32(p.storage_free_gb)},
            {"storage_minimum_gb", p.storage_minimum_gb},
            {"storage_sufficient", p.storage_sufficient},
            {"network_required", p.network_required}};
}

ordered_json to_json(const InstallHandoffBoundaries& b) {
    return {{"browser_handoff_only", b.browser_handoff_only},
            {"user_supplied_url_allowed", b.user_supplied_url_allowed},
            {"installer_executed_by_korvanta", b.installer_executed_by_korvanta},
            {"application_install_confirmed", b.application_install_confirmed},
            {"model_download_started", b.model_download_started},
            {"custom_node_install_started", b.custom_node_install_started},
            {"driver_change_started", b.driver_change_started},
            {"personal_files_scanned", b.personal_files_scanned}};
}

}  // namespace

std::expected<ImageInstallHandoffRequest, std::string> read_image_install_handoff_request(const nlohmann::json& value) {
    return core::read_fields(value, kHandoffRequest);
}

// Works from the request alone, with no scan and no shared state, so equal requests give equal
// plans. The preflight facts are set first, then warnings and blockers, and the status last
// because it depends on both the facts and the number of warnings.
ImageInstallHandoffPlan prepare_image_install_handoff(const ImageInstallHandoffRequest& request) {
    ImageInstallHandoffPlan plan;
    InstallHandoffPreflight& p = plan.preflight;
    const std::string_view os_name = trimmed(request.os_name);
    const std::string_view gpu_name = trimmed(request.gpu_name);
    // The French placeholders are for display only. The system and vendor checks below use the
    // trimmed input, so placeholder text never takes part in detection.
    p.os_name = os_name.empty() ? "Système non confirmé" : std::string(os_name);
    p.gpu_name = gpu_name.empty() ? "GPU non confirmé" : std::string(gpu_name);
    p.os_supported = core::unicode_lower(os_name).find("windows") != std::string::npos;
    p.gpu_vendor = std::string(vendor_class(trimmed(request.gpu_vendor), gpu_name));
    p.gpu_supported = p.gpu_vendor == "nvidia";
    p.dedicated_vram_gb = request.vram_gb;
    // Either version is enough: a CUDA version with no driver version still confirms the driver.
    p.driver_confirmed = !trimmed(request.driver_version).empty() || !trimmed(request.cuda_version).empty();
    p.storage_free_gb = request.storage_free_gb;
    // An absent figure counts as insufficient, and the left operand also guards the dereference. A
    // reported 0 is a real value and gets the "not enough space" blocker, not the "not confirmed"
    // one.
    p.storage_sufficient = request.storage_free_gb && *request.storage_free_gb >= kHandoffStorageMinimumGb;

    // These two warnings are in every plan, and the choice between the two eligible statuses
    // counts on exactly two. Adding or removing one here means changing the size test below.
    plan.warnings = {
        "ComfyUI Desktop pour Windows est encore distribué comme version bêta.",
        "Le lien officiel vise la dernière version disponible : Korvanta ne fige ni la version ni son SHA-256 dans ce "
        "palier.",
    };
    if (!p.os_supported)
        plan.blockers.push_back(
            "Le relais Desktop automatique est réservé à Windows ; utilisez le guide adapté à votre système.");
    if (!p.gpu_supported)
        plan.blockers.push_back("Le relais Desktop Windows n'est proposé qu'avec un GPU NVIDIA confirmé.");
    if (!request.storage_free_gb) {
        plan.blockers.push_back("L'espace disque libre n'est pas confirmé ; le téléchargement reste bloqué.");
    } else if (*request.storage_free_gb < kHandoffStorageMinimumGb) {
        // The 15 in this text is written by hand, so it must be changed together with
        // kHandoffStorageMinimumGb.
        plan.blockers.push_back("Il faut au moins 15 Go libres pour préparer ComfyUI Desktop.");
    } else if (*request.storage_free_gb < 30) {
        plan.warnings.push_back(
            "Moins de 30 Go sont libres : l'application peut tenir, mais les modèles demanderont davantage d'espace.");
    }
    if (!p.driver_confirmed) plan.blockers.push_back("Le pilote NVIDIA/CUDA n'est pas confirmé par le scan courant.");
    // VRAM only ever adds a warning; a missing or low figure never blocks the download.
    if (!request.vram_gb) {
        plan.warnings.push_back("La VRAM dédiée n'est pas confirmée ; aucune fluidité de génération n'est promise.");
    } else if (*request.vram_gb < 6) {
        plan.warnings.push_back(
            "Moins de 6 Go de VRAM sont détectés : le parcours peut être très contraint selon le modèle et la "
            "résolution.");
    }

    // The first matching case wins, so the order sets priority. A Linux machine with 5 GB free
    // gets "guide_only", although its blockers also name the disk space.
    if (!(p.os_supported && p.gpu_supported)) {
        plan.status = "guide_only";
        plan.headline = "Guide adapté requis";
        plan.summary = "Cette configuration ne correspond pas au parcours Desktop Windows NVIDIA borné.";
    } else if (request.storage_free_gb && *request.storage_free_gb < kHandoffStorageMinimumGb) {
        // Known lack of space comes before missing facts: 5 GB free with an unconfirmed driver
        // gives "blocked", not "review_required".
        plan.status = "blocked";
        plan.headline = "Téléchargement bloqué par le préflight";
        plan.summary = "Libérez de l'espace disque puis relancez le scan avant de continuer.";
    } else if (!request.storage_free_gb || !p.driver_confirmed) {
        plan.status = "review_required";
        plan.headline = "Vérification incomplète";
        plan.summary = "Le scan doit confirmer le stockage et le pilote avant d'ouvrir le téléchargement.";
    } else if (plan.warnings.size() < 3) {
        // Fewer than 3 means only the two standing warnings. Windows, NVIDIA, a confirmed driver,
        // 100 GB free and 8 GB of VRAM give 2 warnings and "eligible"; with 4 GB of VRAM there are
        // 3, so "eligible_with_warning".
        plan.status = "eligible";
        plan.headline = "Téléchargement officiel disponible";
        plan.summary = "Le préflight local autorise le relais vers ComfyUI Desktop Windows.";
    } else {
        plan.status = "eligible_with_warning";
        plan.headline = "Téléchargement possible avec réserve";
        plan.summary =
            "Le relais officiel est disponible, mais les avertissements doivent être lus avant de continuer.";
    }
    // Each blocker pushed above leads to one of the other three statuses, so the action is
    // available exactly when the blocker list is empty. A new blocker needs a matching status case
    // to keep this true.
    plan.action_available = plan.status == "eligible" || plan.status == "eligible_with_warning";
    plan.action_label = plan.action_available ? "Ouvrir le téléchargement officiel" : "Téléchargement indisponible";
    return plan;
}

// Refuses a plan whose action is unavailable, which stops the launch before any dialog is shown.
std::expected<HandoffConfirmation, std::string> build_handoff_confirmation(const ImageInstallHandoffPlan& plan) {
    if (!plan.action_available) return std::unexpected(std::string(kHandoffNotAllowed));
    const InstallHandoffPreflight& p = plan.preflight;
    const std::string vram =
        p.dedicated_vram_gb ? core::french_figure(*p.dedicated_vram_gb, 0) + " Go de VRAM" : "VRAM non confirmée";
    const std::string storage =
        p.storage_free_gb ? core::french_figure(*p.storage_free_gb, 0) + " Go libres" : "espace libre non confirmé";
    // The size must match the number of lines: with fewer entries the array would be filled up
    // with empty strings, which would show as blank lines at the end of the dialog.
    const std::array<std::string, 9> lines = {
        "Continuer vers le téléchargement officiel de ComfyUI Desktop Windows ?",
        "",
        "Source : " + plan.source.origin,
        "Machine : " + p.gpu_name + " · " + vram,
        "Stockage : " + storage + " · minimum documenté " + core::french_figure(p.storage_minimum_gb, 0) + " Go",
        "Canal : bêta · Internet requis pendant l'initialisation.",
        "",
        "Le navigateur va s'ouvrir et le téléchargement de l'installateur peut commencer.",
        "Korvanta n'exécutera pas l'installateur, n'installera aucun modèle, aucun custom node et ne modifiera aucun "
        "pilote.",
    };
    HandoffConfirmation confirmation{"Ouvrir le téléchargement officiel ComfyUI", "", "Ouvrir le téléchargement",
                                     "Annuler"};
    // The separator goes before every line but the first, so 9 lines give 8 line breaks and none
    // at the end. Empty entries become blank lines.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) confirmation.text += '\n';
        confirmation.text += lines[i];
    }
    return confirmation;
}

// The receipt is made entirely of the struct's default values, so it is true only after the
// browser has been opened; the launch calls it last.
ImageInstallHandoffReceipt build_handoff_receipt() { return {}; }

// Values are matched by position. The first three are neighbouring texts, so swapping two of them
// could still compile and give a wrong verdict. The two versions come from the raw probe.
ImageInstallHandoffRequest handoff_request_from_scan(const inspection::MachineScan& scan) {
    return {scan.os_name,
            scan.gpu_name,
            scan.gpu_vendor,
            scan.vram_gb,
            scan.storage_free_gb,
            probe_text(scan, "driver_version"),
            probe_text(scan, "cuda_version")};
}

ordered_json to_json(const ImageInstallHandoffPlan& plan) {
    return {{"schema_version", plan.schema_version},
            {"status", plan.status},
            {"title", plan.title},
            {"headline", plan.headline},
            {"summary", plan.summary},
            {"action_available", plan.action_available},
            {"action_label", plan.action_label},
            {"source", to_json(plan.source)},
            {"preflight", to_json(plan.preflight)},
            {"warnings", plan.warnings},
            {"blockers", plan.blockers},
            {"boundaries", to_json(plan.boundaries)}};
}

ordered_json to_json(const ImageInstallHandoffReceipt& r) {
    return {{"schema_version", r.schema_version},
            {"status", r.status},
            {"source_origin", r.source_origin},
            {"confirmed_by_native_dialog", r.confirmed_by_native_dialog},
            {"browser_handoff_started", r.browser_handoff_started},
            {"installer_download_may_start", r.installer_download_may_start},
            {"installer_executed_by_korvanta", r.installer_executed_by_korvanta},
            {"application_install_confirmed", r.application_install_confirmed},
            {"model_download_started", r.model_download_started},
            {"custom_node_install_started", r.custom_node_install_started},
            {"driver_change_started", r.driver_change_started}};
}

// Passing nullopt brings back the real probe. A scan function given to the launch takes precedence
// over this override.
void set_handoff_scan_override(std::optional<inspection::MachineScan> scan) {
    std::lock_guard lock(g_scan_override_mutex);
    g_scan_override = std::move(scan);
}

// Any failed step returns its error at once, so the browser opens only after a successful scan, an
// available plan and a yes in the dialog.
std::expected<ImageInstallHandoffReceipt, std::string> launch_official_comfyui_handoff(core::AppHandle& app,
                                                                                       const HandoffScan& scan) {
    // Two layers of failure are unwrapped: the inner macro handles the task itself and adds the
    // French prefix, the outer one passes on the scan's own error. An empty scan function falls
    // back to probe_machine.
    auto scanned = KVH_TRY(
        KVH_TRY_PREFIXED("Préflight IA Image interrompu : ",
                         core::TaskRuntime::instance().block_on([&scan] { return scan ? scan() : probe_machine(); })));

    // Planned again here, from the fresh scan: the page's plan is never used.
    const ImageInstallHandoffPlan plan = prepare_image_install_handoff(handoff_request_from_scan(scanned));
    auto confirmation = KVH_TRY(build_handoff_confirmation(plan));
    auto agreed = KVH_TRY(core::ask_native_confirmation(app, confirmation.title, confirmation.text,
                                                        confirmation.confirm_label, confirmation.cancel_label));
    // A refusal is returned as an error with its own text, so the caller can tell it from a failed
    // dialog.
    if (!agreed) return std::unexpected(std::string(kHandoffCancelledByUser));
    // The address is a fixed constant, not taken from the request or the scan. If opening it
    // fails, no receipt is returned.
    KVH_TRY(core::open_url(std::string(kComfyWindowsInstallerUrl)));
    return build_handoff_receipt();
}

}  // namespace korvanta::image
