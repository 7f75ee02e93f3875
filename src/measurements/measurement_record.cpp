/*
 * Turns a session's benchmarks into one export: a JSON document, its SHA-256, a Markdown version
 * and the base of the file names. The build asks the runtimes used for model identities and
 * versions, with the machine scan as fallback, and refuses the export when a digest is missing. It
 * then builds the content, hashes its canonical text and wraps the two together. The hash comes
 * before the document and the Markdown because both quote it.
 */
#include "measurements/measurement_record.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/document_checks.hpp"
#include "core/task_runtime.hpp"
#include "inspection/machine_records.hpp"
#include "measurements/measurement_record_content.hpp"
#include "measurements/measurement_record_markdown.hpp"
#include "model_runtime/model_names.hpp"
#include "model_runtime/runtime_detection.hpp"

namespace korvanta::measurements {

namespace {

using nlohmann::json;

// The Docker probe on the blocking pool: an Ollama container that publishes
// port 11434; false when the probe fails.
bool docker_serves_native_ollama(const model_runtime::Endpoints& endpoints) {
    auto found = core::TaskRuntime::instance().block_on(
        [&endpoints] { return model_runtime::detect_ollama_docker_containers(endpoints); });
    // Tested from the outside in: the probe worked, it found a container, and that container
    // publishes the port.
    return found && *found && (*found)->port_published;
}

// Adds up the lengths of the `mesures` arrays: two models with 3 and 1 measures give 4. A model
// without such an array adds nothing, but a content without `modeles` makes `at` throw.
std::uint64_t counted_measures(const json& content) {
    std::uint64_t total = 0;
    const json& models = content.at("modeles");
    for (const json& model : models) {
        auto measures = model.find("mesures");
        if (measures != model.end() && measures->is_array()) total += measures->size();
    }
    return total;
}

}  // namespace

// An ordered_json keeps insertion order, so the order of this literal is the order of the output;
// a new member has to be put at its sorted place by hand.
nlohmann::ordered_json to_json(const MeasurementRecordExport& record) {
    return nlohmann::ordered_json{
        {"filename_base", record.filename_base},
        {"json", record.document},
        {"json_text", record.json_text},
        {"markdown", record.markdown},
        {"mesures", record.mesures},
        {"modeles", record.modeles},
        {"sha256", record.sha256},
    };
}

std::string record_fingerprint(std::string_view canonical_text) { return core::sha256_hex(canonical_text); }

// The fingerprint covers `content` alone. It sits beside `contenu`, not inside it, because a hash
// cannot cover itself.
json build_measurement_document(const json& content, std::string_view fingerprint) {
    return json{
        {"releve", std::string(kMeasurementRecordSchema)},
        {"version_releve", 1},
        {"avertissement",
         "Empreinte SHA-256 du contenu canonique, sans signature : elle permet de repérer une modification "
         "accidentelle ou une mauvaise recopie, pas de prouver l'origine du fichier."},
        {"contenu", content},
        {"integrite",
         {{"algorithme", "sha256"},
          {"canonicalisation", "JSON compact UTF-8, clés triées, sans espace"},
          {"portee", "objet contenu"},
          {"empreinte_sha256", std::string(fingerprint)}}},
    };
}

std::string measurement_file_base(std::uint64_t instant_ms) {
    std::string text;
    // An instant written 2024-05-06T07:08:09.123Z becomes 20240506-070809: dashes and colons go, T
    // turns into a dash, and the fraction is cut below.
    for (char c : utc_timestamp_text(instant_ms)) {
        if (c == '-' || c == ':') continue;
        text += c == 'T' ? '-' : c;
    }
    while (!text.empty() && text.back() == 'Z') text.pop_back();
    // Without a fraction `find` gives npos and `substr` keeps the whole text.
    text = text.substr(0, text.find('.'));
    return "releve-mesure-" + text;
}

std::string missing_digest_text(const std::vector<std::string>& keys) {
    std::string names;
    for (const std::string& key : keys) {
        if (!names.empty()) names += ", ";
        names += key;
    }
    return "Empreinte du modèle introuvable dans /api/tags : " + names +
           ". Garde Ollama démarré, puis relance le relevé.";
}

std::expected<MeasurementRecordExport, std::string> build_measurement_record(const inspection::MachineScan& scan,
                                                                             const MeasurementExportRequest& request,
                                                                             const model_runtime::Endpoints& endpoints,
                                                                             core::u128 (*clock)()) {
    // Refused before the clock is read or any runtime is asked.
    if (request.benchmarks.empty()) return std::unexpected(std::string(kEmptySessionText));
    const std::uint64_t generated_at = core::to_json_u64(clock());

    // Distinct runtimes in the order the session first used them: native, wsl, native gives
    // native, wsl.
    std::vector<std::string> runtime_ids;
    for (const MeasurementBenchmark& benchmark : request.benchmarks) {
        std::string id = measurement_runtime_id(benchmark);
        if (std::ranges::find(runtime_ids, id) == runtime_ids.end()) runtime_ids.push_back(std::move(id));
    }
    // The Docker probe runs only when a native runtime was used; its answer serves only to choose
    // the location label.
    const bool docker =
        std::ranges::find(runtime_ids, "native") != runtime_ids.end() && docker_serves_native_ollama(endpoints);

    MeasurementIdentityMap identities;
    std::vector<MeasurementRuntimeEntry> runtimes;
    for (const std::string& runtime : runtime_ids) {
        const bool in_wsl = runtime == "wsl";
        // Stays empty when the runtime does not answer or its body is not JSON (this parse does
        // not throw), which leaves the scan as the source of identities.
        std::optional<json> tags;
        if (auto body = model_runtime::ollama_api_get("/api/tags", in_wsl, endpoints)) {
            json parsed = json::parse(*body, nullptr, false);
            if (!parsed.is_discarded()) tags = std::move(parsed);
        }
        for (const MeasurementBenchmark& benchmark : request.benchmarks) {
            if (measurement_runtime_id(benchmark) != runtime) continue;
            std::optional<MeasurementModelIdentity> identity;
            if (tags) identity = tags_model_identity(*tags, benchmark.model);
            if (!identity) identity = scan_model_identity(scan, benchmark.model);
            // The first identity found for a normalized tag stays; later benchmarks of the same
            // model do not replace it.
            if (identity) identities.try_emplace(model_runtime::normalize_ollama_model_tag(benchmark.model), *identity);
        }
        tags.reset();
        std::optional<std::string> version;
        if (auto body = model_runtime::ollama_api_get("/api/version", in_wsl, endpoints)) {
            version = model_runtime::parse_ollama_version(*body);
        }
        if (!version) version = scan_ollama_version(scan, runtime);
        runtimes.push_back({runtime, ollama_location_label(scan, runtime, docker), std::move(version)});
    }
    // Gives each model still without an identity an entry, blank if the scan knows nothing, so
    // that the digest check and the content see the same map.
    for (const MeasurementBenchmark& benchmark : request.benchmarks) {
        const std::string key = model_runtime::normalize_ollama_model_tag(benchmark.model);
        if (identities.contains(key)) continue;
        identities.emplace(key, scan_model_identity(scan, benchmark.model).value_or(MeasurementModelIdentity{}));
    }
    if (auto missing = models_without_digest(request, identities); !missing.empty()) {
        return std::unexpected(missing_digest_text(missing));
    }

    json content = measurement_gpu_and_passes(scan, request, identities, runtimes, generated_at);
    // The hash is taken over this text, not over the indented `json_text`, so the layout of the
    // saved file has no effect on it.
    const std::string canonical = measurement_canonical_text(content);
    if (canonical.empty()) return std::unexpected(std::string(kUnwritableRecordText));
    MeasurementRecordExport record;
    record.sha256 = record_fingerprint(canonical);
    record.document = build_measurement_document(content, record.sha256);
    record.json_text = measurement_indented_text(record.document) + "\n";
    // A size of 1 means that only the added newline is there: the indented text came back empty.
    if (record.json_text.size() == 1) return std::unexpected(std::string(kUnwritableRecordText));
    record.markdown = write_measurement_record(record.document.at("contenu"), record.sha256);
    record.modeles = content.at("modeles").size();
    record.mesures = counted_measures(content);
    record.filename_base = measurement_file_base(generated_at);
    return record;
}

}  // namespace korvanta::measurements
