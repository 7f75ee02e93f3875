#pragma once
// The desktop token at rest: sealed (AES-256-GCM) with a key held in the
// person's Secret Service, or, where none answers, with a per-user key file
// (mode 0600) in the application data folder. The stored text's prefix tells
// which key sealed it; a text without one is a plain token, read as it is.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/store.hpp"

namespace korvanta::account {

inline constexpr std::string_view kSecretServicePrefix = "kvh-ss1:";
inline constexpr std::string_view kKeyFilePrefix = "kvh-kf1:";
inline constexpr std::string_view kTokenKeyFileName = "desktop-token.key";

enum class TokenProtection { secret_service, local_key_file, none };

// The account panel's words for it.
std::string_view protection_status(TokenProtection protection);

struct StoredToken {
    std::string text;  // the value kept in the file
    TokenProtection protection = TokenProtection::none;
};

// Seals the token with the Secret Service's key, creating that key on first
// use; with the key file of `data_dir` when no Secret Service answers. The
// key is looked up or made under the store lock of the key file, and a key
// file is never replaced, so two processes sealing at once share one key.
std::expected<StoredToken, std::string> protect_token(std::string_view token, const std::filesystem::path& data_dir);
// The same with the key file of a data folder its store holds open.
std::expected<StoredToken, std::string> protect_token(std::string_view token, const core::OpenFolder& data_dir);

struct PlainToken {
    std::string token;
    TokenProtection protection = TokenProtection::none;
};

// Opens a sealed value with the key its prefix names; a plain value passes.
std::expected<PlainToken, std::string> unprotect_token(std::string_view stored, const std::filesystem::path& data_dir);
std::expected<PlainToken, std::string> unprotect_token(std::string_view stored, const core::OpenFolder& data_dir);

}  // namespace korvanta::account
