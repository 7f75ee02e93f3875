#include "core/json_value.hpp"

#include <nlohmann/json.hpp>

namespace korvanta::core {

using nlohmann::json;

JsonValue::JsonValue() : value_(std::make_unique<json>()) {}
JsonValue::JsonValue(const json& value) : value_(std::make_unique<json>(value)) {}
JsonValue::JsonValue(json&& value) : value_(std::make_unique<json>(std::move(value))) {}
JsonValue::JsonValue(const JsonValue& other) : value_(std::make_unique<json>(*other.value_)) {}
JsonValue::JsonValue(JsonValue&& other) noexcept : value_(std::make_unique<json>()) { value_.swap(other.value_); }
JsonValue& JsonValue::operator=(const JsonValue& other) {
    if (this != &other) {
        *value_ = *other.value_;
    }
    return *this;
}
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
    value_->swap(*other.value_);
    return *this;
}
JsonValue::~JsonValue() = default;
bool JsonValue::operator==(const JsonValue& other) const { return *value_ == *other.value_; }

}  // namespace korvanta::core
