#pragma once
// Building command bindings, and each feature's list of them. A binding is
// one line of data around a short lambda:
//
//   bind_sync("open_external_url", {{"url", "text"}}, {}, [](const Call& call) -> BodyResult {
//       auto url = call.text("url");
//       if (!url) return std::unexpected(url.error());
//       return answer(core::open_external_url(*url));
//   });
//
// Names, keys and kinds are string literals (the table keeps views of them).
#include <atomic>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/command_table.hpp"
#include "core/command_args.hpp"

namespace korvanta::app {

// A body's answer: the JSON value, or the French failure text.
using BodyResult = std::expected<nlohmann::ordered_json, std::string>;

// One call as a binding's lambda sees it: the page arguments, read under the
// command's own name, and the application handle (managed states through
// app.states()).
struct Call {
    std::string_view command;
    const nlohmann::json& args;
    core::AppHandle& app;

    auto text(std::string_view key) const { return core::arg_text(args, command, key); }
    auto optional_text(std::string_view key) const { return core::arg_optional_text(args, command, key); }
    auto optional_count(std::string_view key) const { return core::arg_optional_count(args, command, key); }
    auto machine_number(std::string_view key) const { return core::arg_machine_number(args, command, key); }
    auto optional_json(std::string_view key) const { return core::arg_optional_json(args, command, key); }
    template <class Reader>
    auto record(std::string_view key, Reader&& reader) const {
        return core::arg_record(args, command, key, std::forward<Reader>(reader));
    }
    template <class Reader>
    auto optional_record(std::string_view key, Reader&& reader) const {
        return core::arg_optional_record(args, command, key, std::forward<Reader>(reader));
    }
    template <class Reader>
    auto record_list(std::string_view key, Reader&& reader) const {
        return core::arg_record_list(args, command, key, std::forward<Reader>(reader));
    }
};

using Body = std::function<BodyResult(const Call& call)>;

// The body runs inside the call, on the main thread.
CommandBinding bind_sync(std::string_view name, std::vector<ArgSpec> args, std::vector<std::string_view> injected,
                         Body body);
// The body runs in the call's own task on the task runtime.
CommandBinding bind_async(std::string_view name, std::vector<ArgSpec> args, std::vector<std::string_view> injected,
                          Body body);
// A sync command without parameters that raises the flag and answers null.
CommandBinding bind_cancel_flag(std::string_view name, std::atomic<bool>& flag);

// A value as its JSON answer: JSON values as they are, texts as strings,
// nothing as null, lists and optionals element by element, records through
// their to_json.
template <class T>
nlohmann::ordered_json answer_json(const T& value) {
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<V, nlohmann::ordered_json>) {
        return value;
    } else if constexpr (std::is_same_v<V, nlohmann::json>) {
        return nlohmann::ordered_json(value);
    } else if constexpr (std::is_same_v<V, std::nullptr_t> || std::is_same_v<V, std::nullopt_t>) {
        return nullptr;
    } else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::string_view> ||
                         std::is_arithmetic_v<V>) {
        return nlohmann::ordered_json(value);
    } else if constexpr (requires { typename V::value_type; value.has_value(); *value; }) {
        return value.has_value() ? answer_json(*value) : nlohmann::ordered_json(nullptr);
    } else if constexpr (requires { value.begin(); value.end(); }) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& item : value) out.push_back(answer_json(item));
        return out;
    } else {
        return to_json(value);
    }
}

// A body's result as the binding's answer; a void success answers null.
template <class T>
BodyResult answer(const std::expected<T, std::string>& result) {
    if (!result) return std::unexpected(result.error());
    if constexpr (std::is_void_v<T>) {
        return nlohmann::ordered_json(nullptr);
    } else {
        return answer_json(*result);
    }
}

// Starts one call of this binding: a sync binding has replied when this
// returns; an async one replies from its task, which owns the call.
void start_binding(const CommandBinding& binding, nlohmann::json args, core::AppHandle& app, ReplyFn reply);

// dispatch_command over the given table (exact, case-sensitive name match).
bool dispatch_in(std::span<const CommandBinding> table, std::string_view name, nlohmann::json args,
                 core::AppHandle& app, ReplyFn reply);

// Each feature's bindings, in catalogue order; command_table() joins them
// in this order.
std::vector<CommandBinding> core_bindings();
std::vector<CommandBinding> inspection_bindings();
std::vector<CommandBinding> decision_quality_bindings();

}  // namespace korvanta::app
