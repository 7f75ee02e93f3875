#pragma once
// The reference JSON text of the game's digests and observation: keys sorted
// byte by byte, ASCII-only strings, a fixed float form, compact or spaced.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace korvanta::decision_quality {

// Compact: "," and ":"; spaced: ", " and ": ". Never fails.
std::string reference_json_text(const nlohmann::json& value, bool compact);
// Any JSON value with ordered members; its members are sorted when written.
std::string reference_json_text(const nlohmann::ordered_json& value, bool compact);

void write_reference_json_string(std::string_view text, std::string& out);
void write_reference_json_float(double value, std::string& out);

}  // namespace korvanta::decision_quality
