#pragma once
// The desktop authorisation: the token a pairing brings, kept in
// "desktop-auth.json" in the application data folder, its token sealed at
// rest. The file is the only state; every operation runs under one
// process-wide lock, a save or removal also under the store lock beside the
// file, and a save replaces the file whole.
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "account/token_protection.hpp"
#include "core/time.hpp"

namespace korvanta::account {

inline constexpr std::string_view kDesktopAuthFileName = "desktop-auth.json";

struct DesktopAuth {
    std::string desktop_token;
    std::optional<std::string> account_url;
    std::optional<std::string> account_email;
    core::u128 saved_at_ms = 0;
};

// The record as the file holds it (the token as given, sealed or not).
nlohmann::ordered_json to_json(const DesktopAuth& auth);
// The record from a JSON object or an array of its four values.
std::expected<DesktopAuth, std::string> read_desktop_auth_value(const nlohmann::json& value);
// The file's text: the record indented by two spaces, no final newline.
std::string desktop_auth_file_text(const DesktopAuth& auth);
// The file's text read strictly: one record, white space after it only.
std::expected<DesktopAuth, std::string> parse_desktop_auth_file(std::string_view text);

struct StoredDesktopAuth {
    DesktopAuth auth;  // with the plain token
    TokenProtection protection = TokenProtection::none;
};

// The file's path; creates the application data folder.
std::expected<std::filesystem::path, std::string> desktop_auth_path();
// The stored record, or nullopt when none is stored.
std::expected<std::optional<StoredDesktopAuth>, std::string> read_desktop_auth();
std::expected<void, std::string> save_desktop_auth(const DesktopAuth& auth);
std::expected<void, std::string> clear_desktop_auth();

// What the page may see: null, or the account's address, e-mail, save time
// and how the token is protected; never the token.
nlohmann::ordered_json desktop_auth_page_view(const std::optional<StoredDesktopAuth>& stored);

// Commands.
std::expected<nlohmann::ordered_json, std::string> get_desktop_auth_command();

// The token a token-authorised call sends: the store's message unchanged,
// `absent_message` when none is stored.
std::expected<std::string, std::string> desktop_token_for_call(std::string_view absent_message);

}  // namespace korvanta::account
