/*
 * Keeps two process-wide optional settings, an origin and a test transport, behind one mutex;
 * setters replace a value whole and getters return copies, so callers hold no reference into the
 * shared state.
 */
#include "core/maker_service.hpp"

#include <mutex>
#include <utility>

namespace korvanta::core {

namespace {

std::mutex& maker_service_mutex() {
    static std::mutex mutex;
    return mutex;
}
// Built on first use; touch the returned reference only while holding maker_service_mutex().
std::optional<std::string>& maker_service_override() {
    static std::optional<std::string> origin;
    return origin;
}

std::optional<MakerServiceTestTransport>& maker_service_transport() {
    static std::optional<MakerServiceTestTransport> transport;
    return transport;
}

}  // namespace

void set_maker_service_base_url_override(std::optional<std::string> origin) {
    std::lock_guard lock(maker_service_mutex());
    maker_service_override() = std::move(origin);
}

std::string maker_service_base_url() {
    std::lock_guard lock(maker_service_mutex());
    // An engaged but empty string still counts as set and is returned as is.
    if (maker_service_override()) return *maker_service_override();
    return std::string(kMakerServiceBaseUrl);
}

void set_maker_service_test_transport(std::optional<MakerServiceTestTransport> transport) {
    std::lock_guard lock(maker_service_mutex());
    maker_service_transport() = std::move(transport);
}

MakerServiceTestTransport maker_service_test_transport() {
    std::lock_guard lock(maker_service_mutex());
    // When unset, callers get an empty ca_file and no resolve entries.
    return maker_service_transport().value_or(MakerServiceTestTransport{});
}

}  // namespace korvanta::core
