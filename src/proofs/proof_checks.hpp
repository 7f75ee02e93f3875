#pragma once
// The checks between the page's capability passport, the local evidence
// ledger and a signature: the refusal of sensitive keys, one flag against its
// contract value, and the two document checks that return their digests.
// Pure functions of their input.
#include <expected>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace korvanta::proofs {

inline constexpr std::string_view kPassportSchema = "korvanta.ai_capability_passport.v1";
inline constexpr std::size_t kPassportMaxBytes = 2'097'152;

// Whether any object key, its ASCII letters lower-cased, is one of the
// nineteen sensitive or raw keys.
bool find_sensitive_proof_field(const nlohmann::json& document);
// "Contrat de preuve invalide: POINTER doit valoir true|false." unless the
// value at the pointer is that boolean.
std::expected<void, std::string> require_proof_flag(const nlohmann::json& document, std::string_view pointer,
                                                    bool expected);
// The passport's digest in lower case, or the first refusal.
std::expected<std::string, std::string> check_passport_for_proof_export(const nlohmann::json& passport);
// The ledger's digest as it holds it, or the first refusal.
std::expected<std::string, std::string> check_ledger_for_proof_export(const nlohmann::json& ledger);

// The canonical digest of an object without the named top-level members,
// taken without copying it; "" when it is not an object.
std::string canonical_digest_without(const nlohmann::json& object, std::initializer_list<std::string_view> skipped);

// Small readers shared by the bundle and the link.
std::string lower_ascii(std::string_view text);
// The length of the `entries` array, 0 when there is none.
std::size_t ledger_entry_count(const nlohmann::json& ledger);

}  // namespace korvanta::proofs
