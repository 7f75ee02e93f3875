#pragma once
// The Markdown reading of a measurement record's content, with the digest
// at the end. Lines joined by "\n", ending with one.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace korvanta::measurements {

// Reads the content by key only; a missing or mistyped value has its own
// fallback text. Cannot fail.
std::string write_measurement_record(const nlohmann::json& content, std::string_view digest);

}  // namespace korvanta::measurements
