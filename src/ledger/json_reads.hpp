#pragma once
// Reads of JSON members by pointer shared by the ledger's checks.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace korvanta::ledger::reads {

using Json = nlohmann::json;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// The value at the pointer, or null when absent (or not below an object).
// Plain member names are walked directly; a pointer with escapes or array
// indices goes through nlohmann's reader.
inline const Json* at(const Json& value, std::string_view pointer) {
    if (!value.is_object()) return nullptr;
    if (pointer.find('~') != std::string_view::npos) {
        const Json::json_pointer ptr{std::string(pointer)};
        return value.contains(ptr) ? &value.at(ptr) : nullptr;
    }
    const Json* node = &value;
    while (!pointer.empty()) {
        if (pointer.front() != '/') return nullptr;
        pointer.remove_prefix(1);
        const std::size_t end = pointer.find('/');
        const std::string_view name = pointer.substr(0, end);
        pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
        if (node->is_array()) {
            std::size_t index = 0;
            if (name.empty() || name.size() > 9) return nullptr;
            for (char c : name) {
                if (c < '0' || c > '9') return nullptr;
                index = index * 10 + static_cast<std::size_t>(c - '0');
            }
            if ((name.size() > 1 && name.front() == '0') || index >= node->size()) return nullptr;
            node = &(*node)[index];
            continue;
        }
        if (!node->is_object()) return nullptr;
        const auto found = node->find(name);
        if (found == node->end()) return nullptr;
        node = &*found;
    }
    return node;
}

// A deep copy of the value at the pointer, or `fallback` when absent.
inline Json copy_or(const Json& value, const char* pointer, Json fallback) {
    const Json* found = at(value, pointer);
    return found != nullptr ? *found : std::move(fallback);
}

inline bool is_bool(const Json& value, const char* pointer, bool expected) {
    const Json* v = at(value, pointer);
    return v != nullptr && v->is_boolean() && v->get<bool>() == expected;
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

// The text at the pointer; empty when absent or not a string.
inline std::string text_at(const Json& value, const char* pointer) {
    const Json* v = at(value, pointer);
    return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace korvanta::ledger::reads
