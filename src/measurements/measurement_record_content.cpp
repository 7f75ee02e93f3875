/*
 * Builds the `contenu` object of a record from the machine scan, the session's benchmarks and the
 * identities and runtimes gathered beforehand. Benchmarks are grouped by normalized model tag,
 * each becomes a measure, and each group is sorted by time under its model's identity. Unknown
 * values are mostly written as null, so a member stays present whatever the machine or the runtime
 * reported. The result is what gets hashed, so a changed key, literal or number type here changes
 * the fingerprint.
 */
#include "measurements/measurement_record_content.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "core/build_info.hpp"
#include "core/json_records.hpp"
#include "core/text.hpp"
#include "inspection/machine_records.hpp"
#include "model_runtime/measurement.hpp"
#include "model_runtime/model_names.hpp"

namespace korvanta::measurements {

namespace {

using nlohmann::json;

// Null stands for "unknown" and keeps the member in the object, so that records have the same keys
// on different machines.
json content_text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

template <class T>
json content_number_or_null(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

// The member of the GPU probe when it is a text, else null.
json gpu_probe_text(const json& probe, const char* key) {
    const json* found = core::json_member(probe, key);
    return found != nullptr && found->is_string() ? *found : json(nullptr);
}

// A probe device with a name that is not blank, as a card.
std::optional<json> measurement_gpu_device(const json& device) {
    // A device that is not an object, or has no usable name, is dropped rather than listed as an
    // unnamed card.
    if (!device.is_object()) return std::nullopt;
    auto name = device.find("name");
    if (name == device.end() || !name->is_string()) return std::nullopt;
    const std::string_view trimmed = core::trim_unicode_white_space(name->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    auto vram = device.find("vram_mib");
    // The library stores a non-negative integer as unsigned or signed depending on how it was
    // made, so both are tested. 8192 is kept; -1, 8192.5 or a text gives null.
    const bool vram_known = vram != device.end() && (vram->is_number_unsigned() ||
                                                     (vram->is_number_integer() && vram->get<std::int64_t>() >= 0));
    return json{{"nom", std::string(trimmed)},
                {"vram_mib", vram_known ? json(vram->get<std::uint64_t>()) : json(nullptr)},
                {"pilote", gpu_probe_text(device, "driver_version")}};
}

// The probe's devices come first, one card each. Only when none is usable does the scan's own GPU
// name supply a single card.
json graphics_cards(const inspection::MachineScan& scan, const json& probe) {
    json cards = json::array();
    if (probe.is_object()) {
        auto devices = probe.find("devices");
        if (devices != probe.end() && devices->is_array()) {
            for (const json& device : *devices) {
                if (auto card = measurement_gpu_device(device)) cards.push_back(std::move(*card));
            }
        }
    }
    if (cards.empty() && scan.gpu_name) {
        // The scan counts in Go and the card in Mio, hence the factor: 24 becomes 24576. The value
        // is widened to 64 bits before the multiplication.
        cards.push_back(json{{"nom", *scan.gpu_name},
                             {"vram_mib", scan.vram_gb ? json(std::uint64_t{*scan.vram_gb} * 1024) : json(nullptr)},
                             {"pilote", gpu_probe_text(probe, "driver_version")}});
    }
    return cards;
}

json machine_member(const inspection::MachineScan& scan) {
    const json& raw = scan.raw_scan.get();
    // `contains` has to come first: on a const object, `[]` with an absent key is undefined
    // behaviour.
    const json probe = raw.is_object() && raw.contains("gpu_probe") ? raw["gpu_probe"] : json(nullptr);
    json cards = graphics_cards(scan, probe);
    // Counted now because `cards` is moved into the object below.
    const std::size_t count = cards.size();
    // Memory usable for models is the RAM on a unified machine and the VRAM otherwise: 64 Go of
    // RAM with 24 Go of VRAM gives 24, while 64 Go of unified memory gives 64.
    return json{
        {"processeur", content_text_or_null(scan.cpu_name)},
        {"coeurs", content_number_or_null(scan.cpu_cores)},
        {"ram_go", content_number_or_null(scan.ram_gb)},
        {"memoire_unifiee", scan.unified_memory},
        {"memoire_utilisable_go", content_number_or_null(scan.unified_memory ? scan.ram_gb : scan.vram_gb)},
        {"systeme", {{"nom", content_text_or_null(scan.os_name)}, {"version", content_text_or_null(scan.os_version)}}},
        {"cartes_graphiques", std::move(cards)},
        {"nombre_cartes", count},
        {"pilote", gpu_probe_text(probe, "driver_version")},
        {"cuda", gpu_probe_text(probe, "cuda_version")},
        {"rocm", gpu_probe_text(probe, "rocm_version")},
    };
}

json long_context_member(const model_runtime::LongContextResult& lc) {
    // JSON has no NaN or infinity, so such a rate is written as 0.
    const auto finite_or_zero = [](double v) { return std::isfinite(v) ? v : 0.0; };
    // Tokens read are the prompt's tokens minus the cached ones: 8000 with 7500 cached gives 500.
    // The comparison gives 0 when the cache count is the larger, where an unsigned subtraction
    // would wrap.
    return json{
        {"taille_contexte_tokens", lc.context_tokens},
        {"tokens_prompt", lc.prompt_eval_count},
        {"tokens_en_cache", lc.prompt_eval_cached_count},
        {"tokens_lus",
         lc.prompt_eval_count > lc.prompt_eval_cached_count ? lc.prompt_eval_count - lc.prompt_eval_cached_count : 0},
        {"lecture_tok_s", finite_or_zero(lc.prefill_tokens_per_second)},
        {"generation_tok_s", finite_or_zero(lc.generate_tokens_per_second)},
        {"tokens_generes", lc.eval_count},
        {"duree_ms", core::to_json_u64(lc.elapsed_ms)},
        {"succes", lc.success},
        {"erreur", content_text_or_null(lc.error)},
    };
}

// Turns one benchmark into a measure. Counted passes are preferred; without them, a successful
// run's single estimate stands in as the only pass. With neither, the pass list is empty and the
// median null.
json measure_member(const MeasurementBenchmark& b, std::uint64_t generated_at_ms) {
    const bool success = b.success.value_or(false);
    std::vector<double> passes;
    json median = nullptr;
    if (!b.measured_runs.empty()) {
        passes = b.measured_runs;
        median = model_runtime::median_one_decimal(passes);
    } else if (success && b.estimated_tokens_per_second && std::isfinite(*b.estimated_tokens_per_second) &&
               *b.estimated_tokens_per_second > 0) {
        // Here the median is the estimate itself, not rounded: 37.26 gives one pass of 37.26 and a
        // median of 37.26.
        passes = {*b.estimated_tokens_per_second};
        median = *b.estimated_tokens_per_second;
    }
    json share = nullptr;
    if (b.gpu_share_percent && std::isfinite(*b.gpu_share_percent)) {
        // Clamped to 0-100, then rounded to one decimal: 98.76 gives 98.8 and 103.2 gives 100.0.
        share = std::round(std::clamp(*b.gpu_share_percent, 0.0, 100.0) * 10.0) / 10.0;
    }
    // A blank error counts as none; any other text is kept as it is, outer spaces included.
    json error = nullptr;
    if (b.error && !core::trim_unicode_white_space(*b.error).empty()) error = *b.error;
    const double prompt_rate =
        b.prompt_tokens_per_second && std::isfinite(*b.prompt_tokens_per_second) ? *b.prompt_tokens_per_second : 0.0;
    // A benchmark without a date takes the record's own instant, which also decides its place in
    // the sort.
    const std::uint64_t at = b.created_at_ms.value_or(generated_at_ms);
    // Made as an array from the start: a default json is null and would stay null when no pass was
    // counted.
    json pass_values = json::array();
    for (double pass : passes) pass_values.push_back(pass);
    // Apart from the prompt, the protocol figures are literals, not values read from the
    // benchmark; they have to be changed here if the benchmark's settings change.
    return json{
        {"horodatage_ms", at},
        {"horodatage", utc_timestamp_text(at)},
        {"runtime", measurement_runtime_id(b)},
        {"protocole",
         {{"prompt", b.prompt.value_or("")},
          {"tokens_demandes", 192},
          {"temperature", 0.0},
          {"graine", 42},
          {"passages_prevus", 3}}},
        {"resultats",
         {{"passages_tok_s", std::move(pass_values)},
          {"passages_complets", passes.size()},
          {"mediane_tok_s", std::move(median)},
          {"duree_appel_ms", b.elapsed_ms.value_or(0)},
          {"temps_chargement_ms", b.warmup_ms.value_or(0)},
          {"lecture_prompt_tok_s", prompt_rate},
          {"part_carte_pourcent", std::move(share)},
          {"mode_execution", b.execution_mode.value_or("auto")},
          {"succes", success},
          {"erreur", std::move(error)}}},
        {"contexte_long", b.long_context ? long_context_member(*b.long_context) : json(nullptr)},
    };
}

std::uint64_t horodatage_key(const json& measure) {
    if (!measure.is_object()) return 0;
    auto it = measure.find("horodatage_ms");
    if (it == measure.end()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    // A negative value must not reach the unsigned conversion: it would wrap to a huge number and
    // sort last instead of first.
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
    return 0;
}

}  // namespace

// Stability matters for equal instants, such as undated benchmarks that all took the record's own:
// they keep the session's order.
void sort_by_horodatage_ms(std::vector<json>& measures) { std::ranges::stable_sort(measures, {}, horodatage_key); }

json measurement_identity_lines(std::string_view key, const MeasurementIdentityMap& identities,
                                std::vector<json> measures) {
    sort_by_horodatage_ms(measures);
    auto it = identities.find(std::string(key));
    // A key without an identity gets a blank one, whose members all come out as null.
    const MeasurementModelIdentity identity = it != identities.end() ? it->second : MeasurementModelIdentity{};
    return json{
        {"reference", std::string(key)},
        {"empreinte_digest", content_text_or_null(identity.digest)},
        {"quantification", content_text_or_null(identity.quantization)},
        {"taille_octets", content_number_or_null(identity.size_bytes)},
        {"origine_identite", content_text_or_null(identity.origin)},
        {"mesures", json(std::move(measures))},
    };
}

json measurement_gpu_and_passes(const inspection::MachineScan& scan, const MeasurementExportRequest& request,
                                const MeasurementIdentityMap& identities,
                                const std::vector<MeasurementRuntimeEntry>& runtimes, std::uint64_t generated_at_ms) {
    // A std::map, so models come out in the byte order of their tags, not in the order they were
    // measured.
    std::map<std::string, std::vector<json>> measures;
    for (const MeasurementBenchmark& benchmark : request.benchmarks) {
        if (core::trim_unicode_white_space(benchmark.model).empty()) continue;
        // Names that normalize to the same tag share one model entry, whichever runtime they ran
        // on; the runtime is kept on each measure.
        measures[model_runtime::normalize_ollama_model_tag(benchmark.model)].push_back(
            measure_member(benchmark, generated_at_ms));
    }
    json models = json::array();
    for (auto& [key, list] : measures) models.push_back(measurement_identity_lines(key, identities, std::move(list)));

    json locations = json::array();
    for (const MeasurementRuntimeEntry& entry : runtimes) {
        locations.push_back(json{{"runtime", entry.runtime},
                                 {"emplacement", entry.location},
                                 {"version", content_text_or_null(entry.version)}});
    }
    // A missing or blank session id is replaced by one made from the instant: 1700000000000 gives
    // seance-1700000000000. A given id is kept untrimmed.
    const bool named = request.session_id && !core::trim_unicode_white_space(*request.session_id).empty();
    const std::uint64_t started = request.session_started_at_ms.value_or(generated_at_ms);
    const core::AppBuildInfo build = core::app_build_info();
    // 12.0 and 0.0 are written as doubles on purpose of type: the library keeps integers and
    // doubles apart, so 12 would be another value in the text that is hashed.
    return json{
        {"schema", std::string(kMeasurementRecordSchema)},
        {"version_schema", 1},
        {"genere_le", utc_timestamp_text(generated_at_ms)},
        {"genere_le_ms", generated_at_ms},
        {"app",
         {{"nom", "Korvanta Vovaz Helmora"},
          {"version", build.app_version},
          {"build_id", build.build_id},
          {"plateforme", build.target_os},
          {"architecture", build.target_arch}}},
        {"machine", machine_member(scan)},
        {"moteur", {{"logiciel", "Ollama"}, {"emplacements", std::move(locations)}}},
        {"seance",
         {{"identifiant", named ? *request.session_id : "seance-" + std::to_string(generated_at_ms)},
          {"debut_ms", started},
          {"debut", utc_timestamp_text(started)}}},
        {"methode",
         {{"passages_prevus", 3},
          {"arret_anticipe_sous_tok_s", 12.0},
          {"mediane", "médiane des passages comptés ; pour un nombre pair, moyenne arrondie à 0,1 tok/s"},
          {"empreinte_modele", "digest renvoyé par /api/tags d'Ollama"},
          {"part_carte", "size_vram / max(size, taille du fichier dans /api/tags), lu dans /api/ps"}}},
        {"modeles", std::move(models)},
    };
}

}  // namespace korvanta::measurements
