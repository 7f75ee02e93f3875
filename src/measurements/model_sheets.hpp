#pragma once
// Markdown notes about the models and catalogues of a compatibility verdict,
// and the small readers every note of the vault and the memory file shares.
// Notes are lines joined by single line feeds, written without accents.
// Every function is pure and never fails.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inspection/machine_records.hpp"

namespace korvanta::measurements {

// The lines joined by "\n", without a final line feed.
std::string join_note_lines(const std::vector<std::string>& lines);

// The member when it exists and is a JSON string; nothing otherwise (also
// when `value` is not an object).
std::optional<std::string> member_text(const nlohmann::json& value, std::string_view key);
// The member when it is an integer within 64 signed bits.
std::optional<std::int64_t> member_i64(const nlohmann::json& value, std::string_view key);
// The member when it is a number (integers converted).
std::optional<double> member_number(const nlohmann::json& value, std::string_view key);

// The verdict's inner `compatibility` object when it has one, else the
// value itself, else null.
nlohmann::json compatibility_root(const std::optional<nlohmann::json>& compatibility);

// "{v} Go", or "non confirmee" without a VRAM value.
std::string vram_text(const inspection::MachineScan& scan);
// Shortest plain decimal that reads back as the same double, no exponent,
// no ".0" for a whole value (12.5, 40, 0).
std::string plain_decimal(double value);
// The first array among compatible, model_recommendations, models,
// compatible_models, validated_models; empty when none.
std::vector<nlohmann::json> compatible_models_of(const nlohmann::json& c);
std::string model_title(const nlohmann::json& model);
std::string model_reason(const nlohmann::json& model);
// "ollama", or "wsl.exe ollama" when only the WSL runtime is installed.
std::string ollama_command_prefix(const inspection::MachineScan& scan);
// One upgrade suggestion: "{prefix} **{title}**" and its detail lines.
std::vector<std::string> upgrade_suggestion_lines(const nlohmann::json& upgrade, std::string_view prefix);
// A string unchanged, booleans, numbers in plain decimal, null, arrays and
// objects as compact JSON.
std::string json_value_text(const nlohmann::json& value);
// "{key}={value}" per member of an object, in byte order of the keys.
std::vector<std::string> effects_key_value_list(const nlohmann::json& object);

std::string model_sheets_note(const inspection::MachineScan& scan, const nlohmann::json& c);
std::string catalogues_note(const nlohmann::json& c);
std::string hermes_note(const inspection::MachineScan& scan, const nlohmann::json& c);

}  // namespace korvanta::measurements
