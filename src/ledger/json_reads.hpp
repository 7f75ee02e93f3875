#pragma once
// Reads of JSON members by pointer shared by the ledger's checks.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/json_records.hpp"

namespace korvanta::ledger::reads {

using Json = nlohmann::json;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// The value at the pointer, or null when absent (or not below an object).
inline const Json* at(const Json& value, std::string_view pointer) {
    return value.is_object() ? core::json_at(value, pointer) : nullptr;
}

inline bool is_bool(const Json& value, const char* pointer, bool expected) {
    return value.is_object() && core::bool_at(value, pointer) == expected;
}

inline bool is_false(const Json& value, const char* pointer) { return is_bool(value, pointer, false); }

// The integer 0: a number written with a fraction is not.
inline bool is_int_zero(const Json& value, const char* pointer) {
    const Json* v = at(value, pointer);
    return v != nullptr && v->is_number_integer() && v->get<std::int64_t>() == 0;
}

inline bool is_present_null(const Json& value, const char* pointer) {
    const Json* v = at(value, pointer);
    return v != nullptr && v->is_null();
}

inline bool is_text(const Json& value, const char* pointer, std::initializer_list<std::string_view> allowed) {
    const Json* v = at(value, pointer);
    if (v == nullptr || !v->is_string()) return false;
    const auto& text = v->get_ref<const std::string&>();
    for (std::string_view a : allowed) {
        if (text == a) return true;
    }
    return false;
}

// A non-negative integer written without fraction or exponent.
inline bool is_uint(const Json* value) {
    return value != nullptr &&
           (value->is_number_unsigned() || (value->is_number_integer() && value->get<std::int64_t>() >= 0));
}

}  // namespace korvanta::ledger::reads
