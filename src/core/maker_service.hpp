#pragma once
// Where the maker's web service is. The page host's test runs point it at a
// loopback stand-in; the application never changes it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanta::core {

inline constexpr std::string_view kMakerServiceBaseUrl = "https://korvanta.example";

// Process-wide origin of the maker's service for the page host's test runs;
// nullopt restores the public one.
void set_maker_service_base_url_override(std::optional<std::string> origin);
// The override when set, else kMakerServiceBaseUrl.
std::string maker_service_base_url();

// How the page host's test runs reach a stand-in under the service's own
// name: a certificate authority file trusted in place of the system's, and
// libcurl resolve entries ("HOST:PORT:ADDRESS"). Empty in the application.
struct MakerServiceTestTransport {
    std::string ca_file;
    std::vector<std::string> resolve;
};
void set_maker_service_test_transport(std::optional<MakerServiceTestTransport> transport);
MakerServiceTestTransport maker_service_test_transport();

}  // namespace korvanta::core
