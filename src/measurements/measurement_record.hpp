#pragma once
// The measurement record of a session: identities and versions asked from
// the Ollama instances the session used, the content, its SHA-256, the
// document, its Markdown and the base of the two file names. The core
// writes no file: the page saves `json_text` and `markdown` as they are.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/time.hpp"
#include "measurements/measurement_record_readers.hpp"
#include "model_runtime/ollama_api.hpp"

namespace korvanta::measurements {

inline constexpr std::string_view kEmptySessionText =
    "Aucune mesure dans la séance en cours : lance au moins un benchmark.";
inline constexpr std::string_view kUnwritableRecordText =
    "Relevé de mesure impossible à écrire : une valeur n'a pas de forme JSON.";

// The command's answer. `json_text` is the record document as the file
// holds it (indented, keys in byte order, doubles as the digest saw them),
// so that the saved file verifies byte for byte.
struct MeasurementRecordExport {
    std::string filename_base;
    nlohmann::json document;
    std::string json_text;
    std::string markdown;
    std::uint64_t mesures = 0;
    std::uint64_t modeles = 0;
    std::string sha256;
};
// The members in byte order of their names.
nlohmann::ordered_json to_json(const MeasurementRecordExport& record);

// SHA-256 of the canonical text, 64 lower-case hex characters.
std::string record_fingerprint(std::string_view canonical_text);
// {avertissement, contenu, integrite, releve, version_releve}.
nlohmann::json build_measurement_document(const nlohmann::json& content, std::string_view fingerprint);
// "releve-mesure-YYYYMMDD-HHMMSS" of the instant in UTC.
std::string measurement_file_base(std::uint64_t instant_ms);
// "Empreinte du modèle introuvable dans /api/tags : a, b. Garde Ollama ..."
std::string missing_digest_text(const std::vector<std::string>& keys);

// The export: refuses an empty session and models without a digest from
// /api/tags; a runtime that does not answer is not an error.
std::expected<MeasurementRecordExport, std::string> build_measurement_record(
    const inspection::MachineScan& scan, const MeasurementExportRequest& request,
    const model_runtime::Endpoints& endpoints = {}, core::u128 (*clock)() = core::now_ms);

}  // namespace korvanta::measurements
