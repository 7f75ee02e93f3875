#pragma once
// Declaring commands, and each feature's list of them. One declaration names
// a command, the readers of its page arguments and the values the core
// injects, in the order of its function's parameters, and calls that plain
// function of the feature with the typed values:
//
//   sync_command("open_external_url", core::open_external_url, arg::text("url"))
//   instant_command("get_app_build_info", core::app_build_info)
//   async_command("check_compatibility", check, arg::record("scan", inspection::read_machine_scan_value))
//   sync_command("install_wsl_runtime", install, inject::app)
//   sync_command("cancel_ollama_install", cancel, inject::app, inject::state<model_runtime::ActiveInstalls>(),
//                arg::text("model"))
//   cancel_command("cancel_gpu_diagnostic", inspection::GPU_DIAGNOSTIC_CANCEL)
//
// The function's result is the answer: std::expected<T, std::string> (the
// error being the French text), T or void (null), written by answer_json.
// The table's keys, kinds and injected names come from the same readers.
// Names, keys and kinds are string literals (the table keeps views of them).
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/command_table.hpp"
#include "core/cancel_flag.hpp"
#include "core/command_args.hpp"
#include "core/try.hpp"

namespace korvanta::app {

namespace arg = core::arg;

// A body's answer: the JSON value, or its failure (as a rule the French
// text as a JSON string).
using BodyResult = std::expected<nlohmann::ordered_json, nlohmann::ordered_json>;

// One call as the readers see it.
struct Call {
    std::string_view command;
    const nlohmann::json& args;
    core::AppHandle& app;
};

// "État `NAME` non enregistré pour la commande `CMD`."
std::string state_missing_text(std::string_view command, std::string_view state);

// Values the core passes in place of page arguments.
namespace inject {

// The application handle, as core::AppHandle&.
struct App {
    std::string_view name = "app";
    std::expected<std::reference_wrapper<core::AppHandle>, std::string> read(const Call& call) const {
        return std::ref(call.app);
    }
};
inline constexpr App app{};

// Nothing passed in place of a value the core names but the function does
// not take.
struct Unused {};

// The application handle named among the injected values, as the command's
// wrapper takes it, for a function that does not need it: nothing is passed.
struct UnusedApp {
    std::string_view name = "app";
    std::expected<Unused, std::string> read(const Call&) const { return Unused{}; }
};
inline constexpr UnusedApp unused_app{};

// The managed state of type T, as T&, under its registered name.
template <class T>
struct State {
    std::string_view name;
    std::expected<std::reference_wrapper<T>, std::string> read(const Call& call) const {
        T* found = call.app.states().template find<T>();
        if (found == nullptr) return std::unexpected(state_missing_text(call.command, name));
        return std::ref(*found);
    }
};
template <class T>
constexpr State<T> state(std::string_view name = T::kStateName) {
    return {name};
}

}  // namespace inject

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
    } else if constexpr (requires {
                             typename V::value_type;
                             value.has_value();
                             *value;
                         }) {
        return value.has_value() ? answer_json(*value) : nlohmann::ordered_json(nullptr);
    } else if constexpr (requires {
                             value.begin();
                             value.end();
                         }) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& item : value) out.push_back(answer_json(item));
        return out;
    } else {
        return nlohmann::ordered_json(to_json(value));
    }
}

namespace detail {

template <class T>
inline constexpr bool is_expected = false;
template <class T, class E>
inline constexpr bool is_expected<std::expected<T, E>> = true;

template <class T>
inline constexpr bool is_reference_wrapper = false;
template <class T>
inline constexpr bool is_reference_wrapper<std::reference_wrapper<T>> = true;

template <class P>
concept ReadsPageArg = requires(const P& p, const nlohmann::json& args) {
    P::kind;
    p.key;
    p.read(args, std::string_view());
};

template <class P>
auto read_param(const P& param, const Call& call) {
    if constexpr (ReadsPageArg<P>) {
        return param.read(call.args, call.command);
    } else {
        return param.read(call);
    }
}

template <class P>
using param_value_t = typename decltype(read_param(std::declval<const P&>(), std::declval<const Call&>()))::value_type;

// A read value as the function's argument: injected values by reference,
// page values moved.
template <class V>
decltype(auto) pass(V& value) {
    if constexpr (is_reference_wrapper<V>) {
        return value.get();
    } else {
        return std::move(value);
    }
}

}  // namespace detail

// A failure as the call's answer: the value an error gives of itself
// (failure_value()), else its text.
template <class E>
nlohmann::ordered_json failure_json(E&& error) {
    if constexpr (requires { error.failure_value(); }) {
        return error.failure_value();
    } else {
        return nlohmann::ordered_json(std::string(std::forward<E>(error)));
    }
}

// A function's result as the call's answer; a void success answers null.
template <class R>
BodyResult answer(R&& result) {
    using V = std::remove_cvref_t<R>;
    if constexpr (detail::is_expected<V>) {
        if (!result) return std::unexpected(failure_json(std::forward<R>(result).error()));
        if constexpr (std::is_void_v<typename V::value_type>) {
            return nlohmann::ordered_json(nullptr);
        } else {
            return answer_json(*std::forward<R>(result));
        }
    } else {
        return answer_json(result);
    }
}

namespace detail {

template <class F>
struct fn_params;
template <class R, class... A>
struct fn_params<R (*)(A...)> {
    using type = std::tuple<A...>;
};

// The value a trailing defaulted parameter of type T gets: the feature's
// own default where the binding file declares one (`declared_default`,
// found by argument lookup on std::type_identity<T>), else T{}.
template <class T>
decltype(auto) trailing_default() {
    if constexpr (requires { declared_default(std::type_identity<T>{}); }) {
        return declared_default(std::type_identity<T>{});
    } else {
        return T{};
    }
}

// Calls fn with the values; a plain function with more parameters than
// values gets its trailing ones (its defaulted settings) from
// trailing_default.
template <class Fn, class... V>
decltype(auto) invoke_declared(const Fn& fn, V&&... values) {
    if constexpr (std::is_invocable_v<const Fn&, V...>) {
        return std::invoke(fn, std::forward<V>(values)...);
    } else {
        using Params = typename fn_params<Fn>::type;
        return [&]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
            return fn(std::forward<V>(values)...,
                      trailing_default<std::remove_cvref_t<std::tuple_element_t<sizeof...(V) + I, Params>>>()...);
        }(std::make_index_sequence<std::tuple_size_v<Params> - sizeof...(V)>{});
    }
}

// One read value as the arguments it adds to the call: none for Unused.
template <class V>
auto passed(V& value) {
    if constexpr (std::is_same_v<V, inject::Unused>) {
        return std::tuple<>();
    } else {
        return std::forward_as_tuple(pass(value));
    }
}

// Reads every parameter in order (the first refusal is the answer), then
// calls fn with the values and answers its result.
template <class Fn, class... P>
BodyResult call_declared(const Fn& fn, const std::tuple<P...>& params, const Call& call) {
    std::tuple<std::optional<param_value_t<P>>...> values;
    std::optional<std::string> refusal;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((refusal ||
                [&] {
                    auto read = read_param(std::get<I>(params), call);
                    if (read) {
                        std::get<I>(values).emplace(std::move(*read));
                    } else {
                        refusal = std::move(read).error();
                    }
                    return refusal.has_value();
                }()) ||
               ...);
    }
    (std::index_sequence_for<P...>{});
    if (refusal) return std::unexpected(std::move(*refusal));
    if constexpr ((std::is_same_v<param_value_t<P>, inject::Unused> || ...)) {
        return std::apply(
            [&fn](auto&... value) -> BodyResult {
                auto arguments = std::tuple_cat(passed(*value)...);
                auto invoke = [&fn](auto&&... a) -> decltype(auto) {
                    return invoke_declared(fn, std::forward<decltype(a)>(a)...);
                };
                return answer(std::apply(invoke, std::move(arguments)));
            },
            values);
    } else {
        return std::apply(
            [&fn](auto&... value) -> BodyResult {
                using R = decltype(invoke_declared(fn, pass(*value)...));
                if constexpr (std::is_void_v<R>) {
                    invoke_declared(fn, pass(*value)...);
                    return nlohmann::ordered_json(nullptr);
                } else {
                    return answer(invoke_declared(fn, pass(*value)...));
                }
            },
            values);
    }
}

template <class... P>
std::vector<PageArg> page_args(const P&... params) {
    std::vector<PageArg> out;
    (
        [&] {
            if constexpr (ReadsPageArg<P>) out.push_back(PageArg{params.key, P::kind});
        }(),
        ...);
    return out;
}

template <class... P>
std::vector<std::string_view> injected_names(const P&... params) {
    std::vector<std::string_view> out;
    (
        [&] {
            if constexpr (!ReadsPageArg<P>) out.push_back(params.name);
        }(),
        ...);
    return out;
}

using Body = std::function<BodyResult(const Call& call)>;

// The binding around a body: its runner turns every way the body can end
// into one outcome (its value, checked to be writable as JSON, its failure
// text, or the text of an exception it threw).
CommandBinding make_binding(std::string_view name, CommandKind kind, std::vector<PageArg> args,
                            std::vector<std::string_view> injected, Body body);

// The page parameters read in order; the first refusal, or nothing.
template <class... P>
std::optional<std::string> read_page_params(const std::tuple<P...>& params, const nlohmann::json& args,
                                            std::string_view command) {
    std::optional<std::string> refusal;
    std::apply(
        [&](const auto&... param) {
            (void)((refusal ||
                    [&] {
                        if constexpr (ReadsPageArg<std::remove_cvref_t<decltype(param)>>) {
                            auto read = param.read(args, command);
                            if (!read) refusal = std::move(read).error();
                        }
                        return refusal.has_value();
                    }()) ||
                   ...);
        },
        params);
    return refusal;
}

template <class Fn, class... P>
CommandBinding declare(std::string_view name, CommandKind kind, Fn fn, P... params) {
    std::vector<PageArg> args = page_args(params...);
    std::vector<std::string_view> injected = injected_names(params...);
    std::tuple<P...> readers(params...);
    CommandBinding binding = make_binding(name, kind, std::move(args), std::move(injected),
                                          [fn = std::move(fn), params = std::tuple<P...>(std::move(params)...)](
                                              const Call& call) { return call_declared(fn, params, call); });
    binding.read_args = [name, readers = std::move(readers)](const nlohmann::json& call_args) {
        return read_page_params(readers, call_args, name);
    };
    return binding;
}

}  // namespace detail

// The function runs inside the call, off the thread that read it: it may
// wait (a store, a child process, the network, a dialog).
template <class Fn, class... P>
CommandBinding sync_command(std::string_view name, Fn fn, P... params) {
    return detail::declare(name, CommandKind::sync, std::move(fn), std::move(params)...);
}

// A sync command that cannot wait (it reads the build, a catalogue or state
// in memory): answered on the thread that read the call. A test holds each
// such declaration to it.
template <class Fn, class... P>
CommandBinding instant_command(std::string_view name, Fn fn, P... params) {
    CommandBinding binding = detail::declare(name, CommandKind::sync, std::move(fn), std::move(params)...);
    binding.may_wait = false;
    return binding;
}

// The function runs in the call's own task on the task runtime.
template <class Fn, class... P>
CommandBinding async_command(std::string_view name, Fn fn, P... params) {
    return detail::declare(name, CommandKind::async, std::move(fn), std::move(params)...);
}

// An instant command without parameters that raises the flag and answers null.
CommandBinding cancel_command(std::string_view name, core::CancelFlag& flag);

// Each feature's bindings, in catalogue order; command_table() joins them
// in this order.
std::vector<CommandBinding> core_bindings();
std::vector<CommandBinding> inspection_bindings();
std::vector<CommandBinding> model_runtime_bindings();
std::vector<CommandBinding> measurements_bindings();
std::vector<CommandBinding> decision_quality_bindings();
std::vector<CommandBinding> image_bindings();
std::vector<CommandBinding> account_bindings();
std::vector<CommandBinding> contributions_bindings();
std::vector<CommandBinding> agent_bench_bindings();
std::vector<CommandBinding> workstacks_bindings();
std::vector<CommandBinding> agent_policy_bindings();
std::vector<CommandBinding> mcp_bridge_bindings();
std::vector<CommandBinding> ledger_bindings();
std::vector<CommandBinding> proofs_bindings();
std::vector<CommandBinding> history_bindings();
std::vector<CommandBinding> action_lane_bindings();

}  // namespace korvanta::app
