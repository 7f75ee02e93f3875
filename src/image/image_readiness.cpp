/*
 * Turns a description of a machine into a French verdict on running ComfyUI there. A request is
 * first reduced to Facts, the OS and GPU families plus ready-made phrases; those pick a row of the
 * path table and feed four checks. The check statuses then settle the report's status, which in
 * turn selects the headline and summary, while the check details are reused as next actions. Text
 * is trimmed and lowered before it is matched, and the tables are constants, so the rules here
 * share no mutable state.
 */
#include "image/image_readiness.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "core/external_links.hpp"
#include "core/french_figures.hpp"
#include "core/record_fields.hpp"
#include "core/text.hpp"

namespace korvanta::image {

namespace {

using core::field;
using nlohmann::ordered_json;

using RQ = ImageReadinessRequest;
// Ties each JSON name to the request member it fills. unified_memory is the one entry marked
// defaulted; the rules below test it as a plain yes or no, whereas the figures are tested for
// presence first.
constexpr std::array kReadinessRequestFields = {
    field<&RQ::os_name>("os_name"),
    field<&RQ::ram_gb>("ram_gb"),
    field<&RQ::gpu_name>("gpu_name"),
    field<&RQ::gpu_vendor>("gpu_vendor"),
    field<&RQ::gpu_category>("gpu_category"),
    field<&RQ::vram_gb>("vram_gb"),
    field<&RQ::unified_memory>("unified_memory", core::Presence::defaulted),
    field<&RQ::storage_free_gb>("storage_free_gb"),
    field<&RQ::driver_version>("driver_version"),
    field<&RQ::cuda_version>("cuda_version"),
    field<&RQ::rocm_version>("rocm_version"),
    field<&RQ::kernel_driver>("kernel_driver"),
    field<&RQ::vram_confidence>("vram_confidence"),
};
constexpr core::RecordFields<RQ> kReadinessRequest{"ImageReadinessRequest", kReadinessRequestFields};

// Copied whole into every report, whatever its status, so the wording has to hold for a ready
// machine as well as for a constrained one.
const std::array<std::string, 4> kReadinessLimits = {
    "Ce diagnostic n'installe ni ComfyUI, ni modèle, ni custom node.",
    "Aucune vitesse de génération ni qualité d'image n'a été mesurée.",
    "La mémoire nécessaire varie selon le modèle, la résolution, le batch et les optimisations.",
    "La compatibilité exacte doit être confirmée par un premier rendu local.",
};

// An absent field and one made only of white space both come out empty, so the rules need no
// separate test for them. The result is a view, not a copy: use it while the request is still
// alive.
std::string_view normalized(const std::optional<std::string>& field) {
    return field ? core::trim_unicode_white_space(*field) : std::string_view();
}
bool blank(const std::optional<std::string>& field) { return normalized(field).empty(); }
// Returns an owned string, unlike normalized. A view taken of it must not outlive the expression
// or variable that holds it.
std::string lowered(const std::optional<std::string>& field) { return core::unicode_lower(normalized(field)); }
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// One documented way to install ComfyUI. The key is what path_key answers, so renaming one means
// changing both places; a mismatch sends the machine to the manual review row without any error.
struct PathRow {
    std::string_view key;
    std::string_view label;
    std::string_view support_level;
    std::string_view detail;
    // Appended directly to kComfyDocsOrigin, hence the leading slash.
    std::string_view page;
};

// The size is spelled out: raise it when adding a row. If it were larger than the number of rows,
// the remainder would be empty rows that no key from path_key matches.
constexpr std::array<PathRow, 9> kPaths = {{
    {"comfyui_desktop_windows_nvidia", "ComfyUI Desktop Windows", "official_beta",
     "Parcours officiel le plus direct pour Windows avec GPU NVIDIA/CUDA.", "/installation/desktop/windows"},
    {"comfyui_windows_amd_experimental", "ComfyUI manuel/portable AMD", "experimental_limited",
     "Sous Windows, le parcours AMD officiel reste expérimental et dépend de la génération exacte du GPU.",
     "/installation/comfyui_portable_windows"},
    {"comfyui_manual_intel_xpu", "Installation manuelle Intel XPU", "hardware_dependent",
     "Le parcours Intel Arc passe par PyTorch XPU et doit être validé sur le GPU exact.",
     "/installation/manual_install"},
    {"comfyui_manual_intel_check", "Installation manuelle à vérifier", "hardware_dependent",
     "Le GPU Intel détecté n'est pas identifié comme Arc ; vérifiez l'accélération avant installation.",
     "/installation/manual_install"},
    {"comfyui_manual_linux_cuda", "Installation manuelle Linux CUDA", "official_manual",
     "Il n'existe pas encore de paquet Desktop Linux officiel ; utilisez le parcours manuel CUDA.",
     "/installation/desktop/linux"},
    {"comfyui_manual_linux_rocm", "Installation manuelle Linux ROCm", "hardware_dependent",
     "Le parcours ROCm dépend du GPU AMD et de la pile Linux réellement disponibles.", "/installation/manual_install"},
    {"comfyui_manual_linux_xpu", "Installation manuelle Linux XPU", "hardware_dependent",
     "Le parcours Intel utilise PyTorch XPU et doit être confirmé sur le matériel exact.",
     "/installation/manual_install"},
    {"comfyui_manual_apple_silicon", "Installation manuelle Apple Silicon", "official_manual",
     "ComfyUI documente Apple Silicon ; Vovaz Helmora n'est pas distribué pour macOS dans ce palier.",
     "/installation/manual_install"},
    {"comfyui_manual_review", "Parcours manuel à déterminer", "unknown",
     "Le scan ne permet pas de choisir honnêtement un backend ComfyUI.", "/installation/system_requirements"},
}};

// Linear search by key; the strings are copied out, so the result does not depend on the table or
// on the key passed in.
ImageInstallationPath path_named(std::string_view key) {
    for (const PathRow& row : kPaths) {
        if (row.key == key) {
            return {std::string(row.key), std::string(row.label), std::string(row.support_level),
                    std::string(row.detail), std::string(core::kComfyDocsOrigin) + std::string(row.page)};
        }
    }
    // An unknown key falls back to the review row by calling the function again. This ends because
    // kPaths holds that key; removing or renaming the row would make the recursion endless.
    return path_named("comfyui_manual_review");
}

// Chooses the row key from the OS first, then the GPU family. Pairs with no row of their own, such
// as Windows with an Apple GPU or macOS with an AMD one, reach comfyui_manual_review. The answers
// are string literals, so they stay valid after lowered_name is gone.
std::string_view path_key(OsFamily os, GpuFamily gpu, std::string_view lowered_name) {
    if (os == OsFamily::windows) {
        if (gpu == GpuFamily::nvidia) return "comfyui_desktop_windows_nvidia";
        if (gpu == GpuFamily::amd) return "comfyui_windows_amd_experimental";
        // Windows alone splits Intel by name: "intel arc a770" gives the XPU path, "intel uhd
        // graphics" the path that asks for a check first. On Linux both lead to the XPU row.
        if (gpu == GpuFamily::intel)
            return contains(lowered_name, "arc") ? "comfyui_manual_intel_xpu" : "comfyui_manual_intel_check";
    } else if (os == OsFamily::linux) {
        if (gpu == GpuFamily::nvidia) return "comfyui_manual_linux_cuda";
        if (gpu == GpuFamily::amd) return "comfyui_manual_linux_rocm";
        if (gpu == GpuFamily::intel) return "comfyui_manual_linux_xpu";
    } else if (os == OsFamily::macos && gpu == GpuFamily::apple) {
        return "comfyui_manual_apple_silicon";
    }
    return "comfyui_manual_review";
}

// The facts every rule reads.
struct Facts {
    OsFamily os = OsFamily::unknown;
    GpuFamily gpu = GpuFamily::unknown;
    // Stricter than an unknown family: the name must also be blank and the VRAM figure absent. It
    // therefore implies undetermined.
    bool no_gpu_evidence = false;
    bool cpu_only = false;
    bool undetermined = false;
    // Both hold the name when there is one and differ just in the fallback: "GPU détecté" opens a
    // check's detail, "GPU non confirmé" sits in a summary.
    std::string gpu_label;    // check texts
    std::string gpu_summary;  // summaries
    std::string memory_phrase;
};

// Reads the request once so that the path, the checks and the status agree on the same families.
// Families come from lowered text, while the two GPU phrases keep the name as it was given, with
// its own capitals and spacing.
Facts facts_of(const ImageReadinessRequest& request) {
    Facts f;
    f.os = os_family_of(lowered(request.os_name));
    f.gpu = gpu_family_of(lowered(request.gpu_vendor), lowered(request.gpu_name));
    f.no_gpu_evidence = f.gpu == GpuFamily::unknown && blank(request.gpu_name) && !request.vram_gb;
    const std::string category = lowered(request.gpu_category);
    // Unified memory overrides the category: a machine flagged so is not treated as CPU only, even
    // if its category contains "cpu-only". Both spellings, with hyphen and with underscore, count.
    f.cpu_only = !request.unified_memory && (contains(category, "cpu-only") || contains(category, "cpu_only"));
    f.undetermined = f.os == OsFamily::unknown || f.gpu == GpuFamily::unknown;
    const bool named = !blank(request.gpu_name);
    f.gpu_label = named ? *request.gpu_name : "GPU détecté";
    f.gpu_summary = named ? *request.gpu_name : "GPU non confirmé";
    // A VRAM figure wins over unified memory, as in memory_check, so the summary and the check
    // speak of the same memory. A figure of 0 counts as present.
    if (request.vram_gb) {
        f.memory_phrase = core::french_figure(*request.vram_gb, 0) + " Go de VRAM";
    } else if (request.unified_memory) {
        f.memory_phrase = request.ram_gb ? core::french_figure(*request.ram_gb, 0) + " Go de mémoire unifiée"
                                         : "mémoire unifiée de capacité inconnue";
    } else {
        f.memory_phrase = "VRAM inconnue";
    }
    return f;
}

// The first matching rule wins, so the order matters. Missing evidence comes before cpu_only: a
// nameless machine of unknown family with no VRAM figure reads "unknown" here even if its category
// says CPU only. cpu_only comes before the families, so it also overrides a recognised NVIDIA
// card.
ImageReadinessCheck gpu_check(const Facts& f) {
    const auto check = [](std::string status, std::string detail) {
        return readiness_check("gpu", "GPU", std::move(status), std::move(detail));
    };
    if (f.no_gpu_evidence)
        return check("unknown", "Le GPU n'est pas confirmé ; aucun backend ne peut être recommandé.");
    if (f.cpu_only)
        return check("bad", "Aucun accélérateur exploitable n'est confirmé ; le mode CPU serait très lent.");
    if (f.gpu == GpuFamily::nvidia && (f.os == OsFamily::windows || f.os == OsFamily::linux))
        return check("ok", f.gpu_label + " : parcours CUDA reconnu pour ComfyUI.");
    if (f.gpu == GpuFamily::amd && f.os == OsFamily::windows)
        return check(
            "warn",
            f.gpu_label + " : support Windows AMD expérimental et limité au matériel officiellement pris en charge.");
    if (f.gpu == GpuFamily::amd && f.os == OsFamily::linux)
        return check("warn", f.gpu_label + " : parcours ROCm possible, compatibilité exacte à vérifier.");
    // No OS test here, unlike NVIDIA, AMD and Apple: an Intel GPU gets this warning on an unknown
    // OS too.
    if (f.gpu == GpuFamily::intel)
        return check("warn", f.gpu_label + " : parcours XPU dépendant du GPU et du pilote exacts.");
    if (f.gpu == GpuFamily::apple && f.os == OsFamily::macos)
        return check("warn", f.gpu_label + " : parcours manuel hors distribution Vovaz Helmora actuelle.");
    // Reached by pairs without a rule, such as AMD on macOS or NVIDIA on an unknown OS, and by an
    // unrecognised GPU that still has a name or a VRAM figure.
    return check("unknown", f.gpu_label + " : backend ComfyUI non déterminé.");
}

// Dedicated VRAM is judged first, then unified memory, then the lack of both. Unified memory
// yields "warn" at any capacity, so a machine without a VRAM figure cannot reach "ready".
ImageReadinessCheck memory_check(const ImageReadinessRequest& request) {
    constexpr std::string_view kGraphics = "Mémoire graphique";
    constexpr std::string_view kUnified = "Mémoire unifiée";
    const auto check = [](std::string_view label, std::string status, std::string detail) {
        return readiness_check("memory", std::string(label), std::move(status), std::move(detail));
    };
    if (request.vram_gb) {
        const std::uint32_t v = *request.vram_gb;
        const std::string n = core::french_figure(v, 0);
        // Tested from the highest tier down, each bound included: 12 and more is ok, 8 to 11 is ok
        // with a more careful text, 6 and 7 warn, 0 to 5 is bad. Reversing the order would let the
        // lowest tier swallow the others.
        if (v >= 12)
            return check(kGraphics, "ok",
                         n + " Go de VRAM : bonne marge estimée pour commencer et élargir les workflows.");
        if (v >= 8)
            return check(kGraphics, "ok",
                         n + " Go de VRAM : palier estimé cohérent pour des workflows courants, à mesurer.");
        if (v >= 6)
            return check(kGraphics, "warn", n + " Go de VRAM : réglages économes et choix du modèle nécessaires.");
        return check(kGraphics, "bad",
                     n + " Go de VRAM : génération GPU contrainte ; aucun workflow fluide n'est garanti.");
    }
    if (request.unified_memory) {
        if (request.ram_gb)
            return check(kUnified, "warn",
                         core::french_figure(*request.ram_gb, 0) +
                             " Go de mémoire unifiée détectés ; ce n'est pas une VRAM dédiée et le budget réel doit "
                             "être mesuré.");
        return check(kUnified, "warn",
                     "Mémoire unifiée détectée, capacité non confirmée ; ce n'est pas une VRAM dédiée et le budget "
                     "réel doit être mesuré.");
    }
    // The confidence marker changes the wording, not the status: both texts below are "unknown".
    // It is read only when there is neither a VRAM figure nor unified memory.
    const std::string confidence = lowered(request.vram_confidence);
    if (contains(confidence, "lspci") || contains(confidence, "no_memory"))
        return check(kGraphics, "unknown", "Le GPU Linux est détecté mais sa VRAM n'est pas mesurée par le scan.");
    return check(kGraphics, "unknown", "La VRAM n'est pas confirmée ; impossible d'estimer honnêtement la marge.");
}

// 30 GB and more is ok, 15 to 29 warns, 14 and less is bad. A missing figure is "unknown", which
// rules out "ready" but does not make the machine constrained as "bad" does.
ImageReadinessCheck storage_check(const ImageReadinessRequest& request) {
    const auto check = [](std::string status, std::string detail) {
        return readiness_check("storage", "Stockage", std::move(status), std::move(detail));
    };
    if (!request.storage_free_gb)
        return check("unknown", "Espace libre non confirmé ; vérifiez au moins 15 Go, davantage pour les modèles.");
    const std::uint32_t s = *request.storage_free_gb;
    const std::string n = core::french_figure(s, 0);
    if (s >= 30) return check("ok", n + " Go libres : marge raisonnable pour l'application et un premier modèle.");
    // The same minimum stands in kHandoffStorageMinimumGb for the download hand-off and in the
    // texts here; they are separate literals, so change them together.
    if (s >= 15)
        return check("warn", n + " Go libres : le socle peut tenir, mais les modèles rempliront vite le disque.");
    return check("bad", n + " Go libres : sous le minimum prudent de 15 Go pour le socle Desktop.");
}

// Answers ok, warn or unknown but no "bad", so a doubtful driver can hold a report at
// "conditional" without making it "constrained".
ImageReadinessCheck driver_check(const ImageReadinessRequest& request, const Facts& f) {
    const auto check = [](std::string status, std::string detail) {
        return readiness_check("driver", "Accélération", std::move(status), std::move(detail));
    };
    switch (f.gpu) {
        case GpuFamily::nvidia:
            // Any one of the three texts is enough, since each counts as a sign of the driver; a
            // blank one counts as absent.
            if (!blank(request.driver_version) || !blank(request.kernel_driver) || !blank(request.cuda_version))
                return check("ok", "Pilote NVIDIA/CUDA signalé ; le premier rendu doit encore confirmer l'exécution.");
            return check("warn", "Pilote NVIDIA/CUDA non confirmé ; vérifiez le pilote avant l'installation.");
        case GpuFamily::amd:
            // ROCm counts on Linux alone. On Windows a reported ROCm version changes nothing and
            // the experimental warning follows; without ROCm on Linux, or on another OS, the last
            // AMD text applies.
            if (f.os == OsFamily::linux && !blank(request.rocm_version))
                return check("ok", "ROCm est signalé ; la prise en charge du GPU exact doit encore être validée.");
            if (f.os == OsFamily::windows)
                return check("warn", "Le pilote peut être présent, mais le backend AMD Windows reste expérimental.");
            return check("warn", "ROCm n'est pas confirmé ; validez la pile du GPU exact.");
        case GpuFamily::intel:
            return check("warn", "Le parcours PyTorch XPU doit être validé avec le pilote et le GPU exacts.");
        case GpuFamily::apple:
            return check("warn", "Le parcours Metal est manuel et hors distribution Vovaz Helmora actuelle.");
        // Leaves the switch for the shared answer below it.
        case GpuFamily::unknown: break;
    }
    return check("unknown", "Aucun backend d'accélération n'est confirmé.");
}

ordered_json to_json(const ImageInstallationPath& p) {
    return {{"key", p.key},
            {"label", p.label},
            {"support_level", p.support_level},
            {"detail", p.detail},
            {"documentation_url", p.documentation_url}};
}
ordered_json to_json(const ImageReadinessCheck& c) {
    return {{"key", c.key}, {"label", c.label}, {"status", c.status}, {"detail", c.detail}};
}
ordered_json to_json(const ImageReadinessAction& a) {
    return {{"key", a.key}, {"label", a.label}, {"detail", a.detail}};
}
ordered_json to_json(const ImageReadinessEvidence& e) {
    return {{"source", e.source},
            {"support_ruleset", e.support_ruleset},
            {"support_checked_on", e.support_checked_on},
            {"image_performance_measured", e.image_performance_measured},
            {"compatibility_is_estimate", e.compatibility_is_estimate},
            {"raw_files_scanned", e.raw_files_scanned},
            {"model_download_started", e.model_download_started}};
}

// Calls the to_json overload of the element type. Those overloads sit in the unnamed namespace,
// where argument-dependent lookup does not find them, so an overload for a new element type must
// be declared above this template.
template <class T>
ordered_json list_json(const std::vector<T>& items) {
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    ordered_json out = ordered_json::array();
    for (const T& item : items) out.push_back(to_json(item));
    return out;
}

}  // namespace

// Expects lower case, as the search is case-sensitive. Distribution names are listed because a
// text like "ubuntu 24.04" does not contain "linux". "darwin" contains "win" but not "windows", so
// it rightly reaches macos.
OsFamily os_family_of(std::string_view os) {
    if (contains(os, "windows")) return OsFamily::windows;
    if (contains(os, "linux") || contains(os, "ubuntu") || contains(os, "debian") || contains(os, "fedora"))
        return OsFamily::linux;
    if (contains(os, "mac") || contains(os, "darwin")) return OsFamily::macos;
    return OsFamily::unknown;
}

// Takes the vendor, then the name, both in lower case; either can settle the family, so "geforce
// rtx 4070" is NVIDIA even with an empty vendor. When several makers appear, the order of the
// tests decides: a name with both "nvidia" and "intel" gives nvidia.
GpuFamily gpu_family_of(std::string_view v, std::string_view n) {
    if (contains(v, "nvidia") || contains(n, "nvidia") || contains(n, "geforce") || contains(n, "quadro"))
        return GpuFamily::nvidia;
    if (contains(v, "amd") || contains(v, "radeon") || contains(n, "amd") || contains(n, "radeon"))
        return GpuFamily::amd;
    if (contains(v, "intel") || contains(n, "intel")) return GpuFamily::intel;
    if (contains(v, "apple") || contains(n, "apple")) return GpuFamily::apple;
    return GpuFamily::unknown;
}

std::expected<ImageReadinessRequest, std::string> read_image_readiness_request(const nlohmann::json& value) {
    return core::read_fields(value, kReadinessRequest);
}

ImageReadinessCheck readiness_check(std::string key, std::string label, std::string status, std::string detail) {
    return {std::move(key), std::move(label), std::move(status), std::move(detail)};
}

// Computes the path and checks first, then the status, then the texts that depend on it. For
// example, Windows with an NVIDIA card, 12 GB of VRAM, 100 GB free and a driver version gives
// "ready"; with 20 GB free the storage check warns and the status drops to "conditional"; with 4
// GB of VRAM it is "constrained".
ImageReadinessReport build_image_readiness_report(const ImageReadinessRequest& request) {
    const Facts f = facts_of(request);
    ImageReadinessReport report;
    // The lowered name is a temporary that lives until the end of this statement, long enough for
    // path_key to read it as a view.
    report.installation_path = path_named(path_key(f.os, f.gpu, lowered(request.gpu_name)));
    // The order is relied on just below, where checks are picked by index, and it is also their
    // order in the JSON.
    report.checks = {gpu_check(f), memory_check(request), storage_check(request), driver_check(request, f)};
    // These are references into the vector: adding to report.checks after this point could leave
    // them dangling.
    const ImageReadinessCheck& memory = report.checks[1];
    const ImageReadinessCheck& storage = report.checks[2];
    const ImageReadinessCheck& driver = report.checks[3];

    bool any_bad = false;
    for (const auto& check : report.checks) any_bad = any_bad || check.status == "bad";
    // Comes before the bad checks, so a machine with too little storage but an unknown OS stays
    // "unknown", not "constrained". When both conditions hold, cpu_only wins.
    if (f.undetermined || f.cpu_only) {
        report.status = f.cpu_only ? "cpu_only" : "unknown";
    } else if (any_bad) {
        // With cpu_only already handled, a "bad" can come here from memory or storage alone.
        report.status = "constrained";
    } else if (f.gpu == GpuFamily::nvidia && (f.os == OsFamily::windows || f.os == OsFamily::linux) &&
               memory.status == "ok" && storage.status == "ok" && driver.status == "ok") {
        report.status = "ready";
    } else {
        report.status = "conditional";
    }

    // Used by three of the five statuses; the cpu_only and unknown texts leave out the machine's
    // figures.
    const std::string machine = f.gpu_summary + ", " + f.memory_phrase + ". ";
    if (report.status == "ready") {
        report.headline = "Prête pour commencer en IA Image";
        report.summary = machine + "Parcours conseillé : " + report.installation_path.label +
                         ". La performance reste à mesurer sur un premier rendu.";
    } else if (report.status == "conditional") {
        report.headline = "Compatible sous conditions";
        report.summary = machine + report.installation_path.detail + " Aucun résultat d'image n'est encore mesuré.";
    } else if (report.status == "constrained") {
        report.headline = "Possible, mais la machine est contrainte";
        report.summary = machine + "Corrigez les alertes avant de compter sur un usage fluide.";
    } else if (report.status == "cpu_only") {
        report.headline = "Mode CPU seulement";
        report.summary =
            "Un test manuel reste possible, mais il serait lent et ne justifie pas encore une installation "
            "automatisée.";
    } else {
        // Catches "unknown" and any status without a branch of its own, so a new status needs its
        // texts added above.
        report.headline = "Diagnostic IA Image incomplet";
        report.summary =
            "Le scan ne confirme pas assez de faits pour choisir un backend ou annoncer une compatibilité.";
    }

    // Present for every status, including "unknown", where the label is that of the manual review
    // path. A ready report has this action and no other.
    report.next_actions.push_back({"review_installation_path", "Suivre le parcours " + report.installation_path.label,
                                   "Lire le guide avant tout téléchargement ou changement du système."});
    // Reuses the check's own detail, so the action and the check cannot drift apart. The GPU and
    // memory checks lead to no action.
    if (storage.status != "ok")
        report.next_actions.push_back({"check_storage", "Vérifier l'espace disque", storage.detail});
    if (driver.status != "ok")
        report.next_actions.push_back({"check_acceleration", "Valider le pilote et l'accélération", driver.detail});
    report.limits.assign(kReadinessLimits.begin(), kReadinessLimits.end());
    return report;
}

// Nested records are converted by explicit calls because these to_json functions return a value,
// which is not the form nlohmann looks for when converting a type by itself; limits, a list of
// plain strings, needs no help. ordered_json keeps the keys in the order written. The schema
// version, title, evidence and the two availability flags are not set by the builder, so they
// carry the report type's own initial values.
ordered_json to_json(const ImageReadinessReport& r) {
    return {{"schema_version", r.schema_version},
            {"status", r.status},
            {"title", r.title},
            {"headline", r.headline},
            {"summary", r.summary},
            {"installation_path", to_json(r.installation_path)},
            {"checks", list_json(r.checks)},
            {"next_actions", list_json(r.next_actions)},
            {"limits", r.limits},
            {"installation_available", r.installation_available},
            {"benchmark_available", r.benchmark_available},
            {"evidence", to_json(r.evidence)}};
}

ImageReadinessReport assess_image_readiness(const ImageReadinessRequest& request) {
    return build_image_readiness_report(request);
}

}  // namespace korvanta::image
