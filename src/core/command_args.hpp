#pragma once
// Reading a command's page arguments, with the framework's refusal texts:
// "invalid args `KEY` for command `CMD`: REASON", the reason being
// "command CMD missing required key KEY" for an absent key, else the JSON
// reader's message.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/try.hpp"

namespace korvanta::core {

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
// "invalid args for command `CMD`: invalid type: ..., expected a map", for
// arguments that are not one object.
std::string invalid_args_object_text(std::string_view command, const nlohmann::json& args);

// The value under key, or nullptr when absent (or args is not an object).
const nlohmann::json* arg_lookup(const nlohmann::json& args, std::string_view key);

// text: absent is a missing key, null a wrong type.
std::expected<std::string, std::string> arg_text(const nlohmann::json& args, std::string_view command,
                                                 std::string_view key);
// optional text: absent or null is none.
std::expected<std::optional<std::string>, std::string> arg_optional_text(const nlohmann::json& args,
                                                                         std::string_view command,
                                                                         std::string_view key);
// optional count: an integer >= 0 within 64 bits; absent or null is none.
std::expected<std::optional<std::uint64_t>, std::string> arg_optional_count(const nlohmann::json& args,
                                                                            std::string_view command,
                                                                            std::string_view key);
// machine number: an integer >= 0 within 64 bits; absent or null refused.
std::expected<std::uint64_t, std::string> arg_machine_number(const nlohmann::json& args, std::string_view command,
                                                             std::string_view key);
// optional JSON: any value, unchanged; absent or null is none.
std::expected<std::optional<nlohmann::json>, std::string> arg_optional_json(const nlohmann::json& args,
                                                                            std::string_view command,
                                                                            std::string_view key);
// The elements of a required array (absent: missing key; otherwise
// "invalid type: ..., expected a sequence").
std::expected<std::vector<const nlohmann::json*>, std::string> arg_array_items(const nlohmann::json& args,
                                                                               std::string_view command,
                                                                               std::string_view key);

template <class Reader>
using arg_record_t = typename std::invoke_result_t<Reader&, const nlohmann::json&>::value_type;

// record: read by its owner's reader; absent is a missing key, null goes to
// the reader (which refuses it with its type message).
template <class Reader>
std::expected<arg_record_t<Reader>, std::string> arg_record(const nlohmann::json& args, std::string_view command,
                                                            std::string_view key, Reader&& reader) {
    const nlohmann::json* value = arg_lookup(args, key);
    if (value == nullptr) {
        return std::unexpected(invalid_args_text(command, key, missing_key_reason(command, key)));
    }
    auto out = reader(*value);
    if (!out) {
        return std::unexpected(invalid_args_text(command, key, out.error()));
    }
    return std::move(*out);
}

bool arg_is_absent_or_null(const nlohmann::json& args, std::string_view key);

// optional record: absent or null is none.
template <class Reader>
std::expected<std::optional<arg_record_t<Reader>>, std::string> arg_optional_record(const nlohmann::json& args,
                                                                                    std::string_view command,
                                                                                    std::string_view key,
                                                                                    Reader&& reader) {
    if (arg_is_absent_or_null(args, key)) {
        return std::optional<arg_record_t<Reader>>{};
    }
    auto out = KVH_TRY(arg_record(args, command, key, std::forward<Reader>(reader)));
    return std::optional<arg_record_t<Reader>>{std::move(out)};
}

// list of records: one unreadable element refuses the whole value.
template <class Reader>
std::expected<std::vector<arg_record_t<Reader>>, std::string> arg_record_list(const nlohmann::json& args,
                                                                              std::string_view command,
                                                                              std::string_view key, Reader&& reader) {
    auto items = KVH_TRY(arg_array_items(args, command, key));
    std::vector<arg_record_t<Reader>> out;
    out.reserve(items.size());
    for (const nlohmann::json* item : items) {
        auto one = reader(*item);
        if (!one) {
            return std::unexpected(invalid_args_text(command, key, one.error()));
        }
        out.push_back(std::move(*one));
    }
    return out;
}

}  // namespace korvanta::core

// Typed readers of one page argument, each carrying its key and its kind as
// the catalogue names it. A command declaration lists them in the order of
// its function's parameters; read() gives the value that parameter takes.
namespace korvanta::core::arg {

struct Text {
    static constexpr std::string_view kind = "text";
    std::string_view key;
    auto read(const nlohmann::json& args, std::string_view command) const { return arg_text(args, command, key); }
};

struct OptionalText {
    static constexpr std::string_view kind = "optional text";
    std::string_view key;
    auto read(const nlohmann::json& args, std::string_view command) const {
        return arg_optional_text(args, command, key);
    }
};

struct OptionalCount {
    static constexpr std::string_view kind = "optional count";
    std::string_view key;
    auto read(const nlohmann::json& args, std::string_view command) const {
        return arg_optional_count(args, command, key);
    }
};

struct MachineNumber {
    static constexpr std::string_view kind = "machine number";
    std::string_view key;
    auto read(const nlohmann::json& args, std::string_view command) const {
        return arg_machine_number(args, command, key);
    }
};

struct OptionalJson {
    static constexpr std::string_view kind = "optional JSON";
    std::string_view key;
    auto read(const nlohmann::json& args, std::string_view command) const {
        return arg_optional_json(args, command, key);
    }
};

template <class Reader>
struct Record {
    static constexpr std::string_view kind = "record";
    std::string_view key;
    Reader reader;
    auto read(const nlohmann::json& args, std::string_view command) const {
        return arg_record(args, command, key, reader);
    }
};

template <class Reader>
struct OptionalRecord {
    static constexpr std::string_view kind = "optional record";
    std::string_view key;
    Reader reader;
    auto read(const nlohmann::json& args, std::string_view command) const {
        return arg_optional_record(args, command, key, reader);
    }
};

template <class Reader>
struct RecordList {
    static constexpr std::string_view kind = "list of records";
    std::string_view key;
    Reader reader;
    auto read(const nlohmann::json& args, std::string_view command) const {
        return arg_record_list(args, command, key, reader);
    }
};

// Keys are string literals: the readers and the table keep views of them.
constexpr Text text(std::string_view key) { return {key}; }
constexpr OptionalText optional_text(std::string_view key) { return {key}; }
constexpr OptionalCount optional_count(std::string_view key) { return {key}; }
constexpr MachineNumber machine_number(std::string_view key) { return {key}; }
constexpr OptionalJson optional_json(std::string_view key) { return {key}; }
template <class Reader>
constexpr Record<std::decay_t<Reader>> record(std::string_view key, Reader&& reader) {
    return {key, std::forward<Reader>(reader)};
}
template <class Reader>
constexpr OptionalRecord<std::decay_t<Reader>> optional_record(std::string_view key, Reader&& reader) {
    return {key, std::forward<Reader>(reader)};
}
template <class Reader>
constexpr RecordList<std::decay_t<Reader>> record_list(std::string_view key, Reader&& reader) {
    return {key, std::forward<Reader>(reader)};
}

}  // namespace korvanta::core::arg
