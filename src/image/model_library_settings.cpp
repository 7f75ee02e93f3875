/*
 * Hands out one settings object by reference, the override if set and otherwise defaults built on
 * first use, so a later override changes or destroys what earlier callers still refer to.
 */
#include "image/model_library_settings.hpp"

namespace korvanta::image {

namespace {

std::optional<ModelLibrarySettings>& override_slot() {
    static std::optional<ModelLibrarySettings> slot;
    return slot;
}

}  // namespace

const ModelLibrarySettings& model_library_settings() {
    static const ModelLibrarySettings defaults;
    const auto& slot = override_slot();
    return slot ? *slot : defaults;
}

void set_model_library_settings_override(std::optional<ModelLibrarySettings> settings) {
    override_slot() = std::move(settings);
}

}  // namespace korvanta::image
