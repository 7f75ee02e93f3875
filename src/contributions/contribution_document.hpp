#pragma once
// The Parlavel contribution document: its constants, the normalisers of its
// free texts, the integrity seal shared by every Parlavel document, and the
// one gate every contribution passes through. Pure functions of their
// arguments, except random_hex_token (the system random source).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace korvanta::contributions {

inline constexpr std::string_view kContractVersion = "2026-07-28";
inline constexpr std::string_view kContributionSchema = "korvanta.parlavel.contribution.v1";
inline constexpr std::string_view kContributionLabel = "de contribution";

// The three limits of a contribution, in their order.
inline constexpr std::string_view kContributionLimits[] = {
    "Fichier local exporte volontairement; aucune donnee n'est envoyee.",
    "Cette observation n'est ni une preuve terrain ni une validation communautaire.",
    "Aucun classement public ne peut etre produit depuis ce fichier seul.",
};

// The ten privacy flags, in the order the check visits them.
inline constexpr std::string_view kPrivacyFlags[] = {
    "prompt_included",   "model_output_included", "raw_scan_included",     "machine_key_included",
    "hostname_included", "account_included",      "token_included",        "file_path_included",
    "personal_file_included", "network_sent",
};

// Names that never appear as a JSON string in a contribution, in test order.
inline constexpr std::string_view kForbiddenNames[] = {
    "machine_key", "raw_scan", "prompt", "output_preview", "output_text", "hostname", "account_email",
    "desktop_token", "path",
};

// Words joined by one space (Unicode white space), cut to `max_chars`
// scalar values; the fallback when nothing is left.
std::string normalize_public_text(std::optional<std::string_view> text, std::string_view fallback,
                                  std::size_t max_chars);
// "windows", "linux", "macos" or "other".
std::string classify_os_family(std::optional<std::string_view> os_name);
// The scan's Ollama version for the kind ("wsl" reads the WSL entry), or
// "unknown".
std::string scan_ollama_version(const nlohmann::json& runtimes, std::string_view kind);

// Replaces the value's `integrity` with the block over the rest; the digest,
// or "Document Parlavel invalide." for a non-object.
std::expected<std::string, std::string> seal_contribution_integrity(nlohmann::json& value);
// The stored digest when the schema and digest hold, else "Schema {label}
// invalide.", "Empreinte {label} absente." or "Empreinte {label} incoherente.".
std::expected<std::string, std::string> check_contribution_integrity(const nlohmann::json& value,
                                                                     std::string_view schema,
                                                                     std::string_view label);
std::expected<void, std::string> check_contribution_privacy(const nlohmann::json& value);
// The document digest, or the first broken rule's message.
std::expected<std::string, std::string> check_contribution_document(const nlohmann::json& value);

// n random bytes as 2n lower-case hexadecimal characters.
std::string random_hex_token(std::size_t n_bytes);

// Value rules shared by the Parlavel checks.
bool is_hex_text(std::string_view text);
// "pv-" and 24 hexadecimal digits.
bool is_contribution_id(std::string_view text);
// Pretty JSON, two-space indentation, no final line break.
std::expected<std::string, std::string> pretty_json(const nlohmann::json& value);

}  // namespace korvanta::contributions
