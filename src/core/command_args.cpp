/*
 * Reads one value at a time out of a command's JSON arguments, giving a typed result or a refusal
 * text. The readers hand a converter to one of two templates, which look the key up, run the
 * converter and wrap its error with the key and the command. The templates differ in what an
 * absent or null value means, and the converters decide the rest. No state is kept between calls.
 */
#include "core/command_args.hpp"

#include "core/json_records.hpp"

namespace korvanta::core {
namespace {

using nlohmann::json;

// Only an absent key, or args that are not an object, gives the missing-key reason. A null value
// is found by the lookup and goes to convert, so its refusal speaks of the type instead.
template <class T, class Convert>
std::expected<T, std::string> required(const json& args, std::string_view command, std::string_view key,
                                       Convert convert) {
    const json* value = arg_lookup(args, key);
    if (value == nullptr) {
        return std::unexpected(invalid_args_text(command, key, missing_key_reason(command, key)));
    }
    auto out = convert(*value);
    if (!out) {
        return std::unexpected(invalid_args_text(command, key, out.error()));
    }
    // *out is an lvalue, so without the move the converted text or vector would be copied into the
    // result.
    return std::move(*out);
}

// Null is caught before convert runs, so a converter used here never sees one. A present value
// that convert refuses is still an error and does not turn into none.
template <class T, class Convert>
std::expected<std::optional<T>, std::string> optional(const json& args, std::string_view command, std::string_view key,
                                                      Convert convert) {
    const json* value = arg_lookup(args, key);
    if (value == nullptr || value->is_null()) {
        return std::optional<T>{};
    }
    auto out = convert(*value);
    if (!out) {
        return std::unexpected(invalid_args_text(command, key, out.error()));
    }
    return std::optional<T>{std::move(*out)};
}

}  // namespace

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
    std::string out = "invalid args `";
    out += key;
    out += "` for command `";
    out += command;
    out += "`: ";
    out += reason;
    return out;
}

std::string invalid_args_object_text(std::string_view command, const json& args) {
    std::string out = "invalid args for command `";
    out += command;
    out += "`: ";
    out += invalid_type_text(args, "a map");
    return out;
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
    std::string out = "command ";
    out += command;
    out += " missing required key ";
    out += key;
    return out;
}

// The pointer leads into args itself, so it holds only while args lives unchanged. A key whose
// value is null gives a non-null pointer, which is how callers tell null from absent.
const json* arg_lookup(const json& args, std::string_view key) {
    if (!args.is_object()) {
        return nullptr;
    }
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

bool arg_is_absent_or_null(const json& args, std::string_view key) {
    const json* value = arg_lookup(args, key);
    return value == nullptr || value->is_null();
}

std::expected<std::string, std::string> arg_text(const json& args, std::string_view command, std::string_view key) {
    return required<std::string>(args, command, key, json_as_string);
}

std::expected<std::optional<std::string>, std::string> arg_optional_text(const json& args, std::string_view command,
                                                                         std::string_view key) {
    return optional<std::string>(args, command, key, json_as_string);
}

std::expected<std::optional<std::uint64_t>, std::string> arg_optional_count(const json& args, std::string_view command,
                                                                            std::string_view key) {
    return optional<std::uint64_t>(args, command, key, json_as_u64);
}

std::expected<std::uint64_t, std::string> arg_machine_number(const json& args, std::string_view command,
                                                             std::string_view key) {
    return required<std::uint64_t>(args, command, key, json_as_u64);
}

std::expected<std::optional<json>, std::string> arg_optional_json(const json& args, std::string_view command,
                                                                  std::string_view key) {
    // The return type is spelled out because the template tests the result and calls error() on
    // it, which a plain json does not offer. The value is copied, so the result does not depend on
    // args.
    return optional<json>(args, command, key,
                          [](const json& value) -> std::expected<json, std::string> { return value; });
}

std::expected<std::vector<const json*>, std::string> arg_array_items(const json& args, std::string_view command,
                                                                     std::string_view key) {
    // The vector holds pointers to the elements inside args, not copies, so args must outlive it.
    // An empty array succeeds with an empty vector.
    return required<std::vector<const json*>>(
        args, command, key, [](const json& value) -> std::expected<std::vector<const json*>, std::string> {
            if (!value.is_array()) {
                return std::unexpected(invalid_type_text(value, "a sequence"));
            }
            std::vector<const json*> out;
            out.reserve(value.size());
            for (const auto& item : value) {
                out.push_back(&item);
            }
            return out;
        });
}

}  // namespace korvanta::core
