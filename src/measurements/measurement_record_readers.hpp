#pragma once
// The facts a measurement record rests on: each measured model's identity
// (from a /api/tags answer or the machine record), each Ollama instance's
// place and version, the digest check, the record's canonical text and its
// UTC timestamps. Pure functions of their arguments.
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measurements/measurement_record_request.hpp"

namespace korvanta::inspection {
struct MachineScan;
}

namespace korvanta::measurements {

inline constexpr std::string_view kIdentityFromTags = "api_tags";
inline constexpr std::string_view kIdentityFromScan = "scan";

// What is known of one measured model; all absent: nothing is known.
struct MeasurementModelIdentity {
    std::optional<std::uint64_t> size_bytes;
    std::optional<std::string> digest;  // 64 hex characters, case as reported
    std::optional<std::string> quantization;
    std::optional<std::string> origin;  // "api_tags" or "scan"

    bool operator==(const MeasurementModelIdentity&) const = default;
};

// Keyed by normalised model name; the first identity found for a key wins.
using MeasurementIdentityMap = std::map<std::string, MeasurementModelIdentity>;

// One Ollama instance used by the session.
struct MeasurementRuntimeEntry {
    std::string runtime;   // "native" or "wsl"
    std::string location;  // ollama_location_label
    std::optional<std::string> version;

    bool operator==(const MeasurementRuntimeEntry&) const = default;
};

// The first entry of the answer's "models" whose "name" (else "model")
// names the model; nothing when none does.
std::optional<MeasurementModelIdentity> tags_model_identity(const nlohmann::json& tags, std::string_view model);
// The first installed model of the record that names the model.
std::optional<MeasurementModelIdentity> scan_model_identity(const inspection::MachineScan& scan,
                                                            std::string_view model);

// The native runtime's place for a build's target_os (as
// get_app_build_info answers it): "Linux (natif)", "Windows (natif)",
// "macOS (natif)", else "Ce PC (natif)".
std::string native_location_label(std::string_view target_os);
// "WSL (Windows)", "Docker" or the native place of this build
// (native_location_label of its target_os).
std::string ollama_location_label(const inspection::MachineScan& scan, std::string_view runtime, bool docker);
// The version text the machine record holds for the runtime.
std::optional<std::string> scan_ollama_version(const inspection::MachineScan& scan, std::string_view runtime);

// The normalised names of the request's benchmarks (blank ones included)
// whose identity has no digest, in byte order, each once.
std::vector<std::string> models_without_digest(const MeasurementExportRequest& request,
                                               const MeasurementIdentityMap& identities);

// The value with every object's members in byte order of their keys
// (nlohmann::json keeps them so); numbers keep their kind.
nlohmann::json sorted_json_copy(const nlohmann::json& value);
// Compact text, keys in byte order, only " \ and control characters
// escaped, doubles in their shortest form with ".0" when integral and an
// exponent without "+" outside [1e-5, 1e16). Empty when the value cannot be
// written (a non-finite double, a text that is not UTF-8).
std::string measurement_canonical_text(const nlohmann::json& value);
// The same writing with line breaks and two-space indents (the saved file).
std::string measurement_indented_text(const nlohmann::json& value);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC.
std::string utc_timestamp_text(std::uint64_t instant_ms);

}  // namespace korvanta::measurements
