#pragma once
// Where the maker's web service is. The page host's test runs point it at a
// loopback stand-in; the application never changes it.
#include <optional>
#include <string>
#include <string_view>

namespace korvanta::core {

inline constexpr std::string_view kMakerServiceBaseUrl = "https://korvanta.example";

// Process-wide origin of the maker's service for the page host's test runs;
// nullopt restores the public one.
void set_maker_service_base_url_override(std::optional<std::string> origin);
// The override when set, else kMakerServiceBaseUrl.
std::string maker_service_base_url();

}  // namespace korvanta::core
