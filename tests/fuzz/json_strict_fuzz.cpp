// The strict JSON readers: any bytes give a value or a French failure text.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/json_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto strict = korvanta::core::parse_json_strict(text);
    if (!strict && strict.error().empty()) __builtin_trap();
    auto value = korvanta::core::parse_json_value(text);
    if (!value && value.error().empty()) __builtin_trap();
    if (strict && value && *strict != *value) __builtin_trap();
    return 0;
}
