#pragma once
// The content of a measurement record (its `contenu`): the application, the
// machine, the Ollama instances, the session, the fixed method and every
// measured model with its identity and measures. Doubles stay doubles even
// when integral; objects list their members in byte order.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <vector>

#include "measurements/measurement_record_readers.hpp"

namespace korvanta::measurements {

inline constexpr std::string_view kMeasurementRecordSchema = "korvanta.local-helmora.releve-mesure";

// The content object. Benchmarks with a blank model are left out.
nlohmann::json measurement_gpu_and_passes(const inspection::MachineScan& scan, const MeasurementExportRequest& request,
                                          const MeasurementIdentityMap& identities,
                                          const std::vector<MeasurementRuntimeEntry>& runtimes,
                                          std::uint64_t generated_at_ms);

// One model entry: its key, its identity's four members (null when absent
// or unknown) and its measures in the order of sort_by_horodatage_ms.
nlohmann::json measurement_identity_lines(std::string_view key, const MeasurementIdentityMap& identities,
                                          std::vector<nlohmann::json> measures);

// Stable sort by `horodatage_ms`; a measure without a non-negative integer
// there counts as 0.
void sort_by_horodatage_ms(std::vector<nlohmann::json>& measures);

}  // namespace korvanta::measurements
