#pragma once
// An untyped JSON value held by a record (headers see only json_fwd.hpp);
// copies are deep. Objects keep their keys in ascending byte order.
#include <memory>
#include <nlohmann/json_fwd.hpp>

namespace korvanta::core {

class JsonValue {
public:
    JsonValue();  // null
    JsonValue(const nlohmann::json& value);
    JsonValue(nlohmann::json&& value);
    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue();

    const nlohmann::json& get() const { return *value_; }
    nlohmann::json& get() { return *value_; }
    bool operator==(const JsonValue& other) const;

private:
    std::unique_ptr<nlohmann::json> value_;
};

}  // namespace korvanta::core
