#pragma once
// The registry as a command takes it: the Parlavel turn, then the store lock
// on the registry, held for the one load, save or open.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>

#include "contributions/registry.hpp"
#include "core/store.hpp"

namespace korvanta::contributions::test_env {

template <class Use>
std::invoke_result_t<Use, const core::Store&> with_held_registry(Use&& use) {
    core::StoreMutex mutex;
    auto turn = take_parlavel_turn(mutex);
    if (!turn) return std::unexpected(std::move(turn.error()));
    auto store = hold_parlavel_registry(*turn);
    if (!store) return std::unexpected(std::move(store.error()));
    return use(*store);
}

inline std::expected<LoadedRegistry, std::string> load_held_registry(core::u128 now_ms) {
    return with_held_registry([&](const core::Store& store) { return load_parlavel_registry(store, now_ms); });
}

inline std::expected<void, std::string> save_held_registry(nlohmann::json& registry, core::u128 now_ms) {
    return with_held_registry(
        [&](const core::Store& store) { return save_parlavel_registry(store, registry, now_ms); });
}

inline std::expected<nlohmann::json, std::string> open_held_registry(core::u128 now_ms) {
    return with_held_registry([&](const core::Store& store) { return open_parlavel_registry(store, now_ms); });
}

}  // namespace korvanta::contributions::test_env
