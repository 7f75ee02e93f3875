// Canonical JSON: a value read from text, written canonically and read again,
// gives the same text and the same digest.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/canonical_json.hpp"
#include "core/json_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace core = korvanta::core;
    auto first = core::parse_json_value(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!first) return 0;
    std::string text;
    core::write_canonical_json(*first, text);
    auto second = core::parse_json_strict(text);
    if (!second) __builtin_trap();
    std::string again;
    core::write_canonical_json(*second, again);
    if (again != text) __builtin_trap();
    std::string digest = core::canonical_json_digest(*first);
    if (digest.size() != 64 || digest != core::canonical_json_digest(*second)) __builtin_trap();
    nlohmann::ordered_json ordered = *second;
    if (core::canonical_json_digest(ordered) != digest) __builtin_trap();
    return 0;
}
