/*
 * Looks up a stack by its key, tests the form of ids and builds the integrity messages from a
 * label. Both candidate rules go through is_reference and differ in the size limit and in the
 * prefix taken off first. The functions keep no state.
 */
#include "agent_bench/trialworks_contract.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/document_checks.hpp"
#include "core/json_records.hpp"

namespace korvanta::agent_bench {

namespace {

// Plain range tests ignore the locale, and a byte outside ASCII, such as those of "é" in UTF-8,
// fails them.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The reference rules shared by router candidate ids and model references.
bool is_reference(std::string_view text, std::size_t max_bytes) {
    if (text.empty() || text.size() > max_bytes || text.front() == '/') return false;
    if (text.find("..") != std::string_view::npos || text.find("//") != std::string_view::npos) return false;
    return std::ranges::all_of(
        text, [](char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '/' || c == ':' || c == '_'; });
}

}  // namespace

const StackDefinition* find_stack(std::string_view key) {
    for (const StackDefinition& stack : kStacks) {
        if (stack.key == key) return &stack;
    }
    return nullptr;
}

bool is_candidate_reference(std::string_view id) { return is_reference(id, 320); }

bool is_ollama_candidate_id(std::string_view id) {
    for (std::string_view prefix : {kOllamaNativePrefix, kOllamaWslPrefix}) {
        // The 180 bytes count only what follows the prefix; a bare prefix leaves an empty
        // reference and fails.
        if (id.starts_with(prefix)) return is_reference(id.substr(prefix.size()), 180);
    }
    return false;
}

bool is_prefixed_id(std::string_view id, std::string_view prefix, std::size_t max_bytes) {
    // The limit covers the prefix too: with "hs-" and 64 bytes, 61 remain for the rest.
    if (!id.starts_with(prefix) || id.size() > max_bytes) return false;
    return std::ranges::all_of(id.substr(prefix.size()),
                               [](char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; });
}

std::string derived_id(std::string_view prefix, std::string_view digest) {
    // substr clamps, so a digest shorter than 24 characters is taken whole.
    return std::string(prefix) + std::string(digest.substr(0, 24));
}

namespace msg {

std::string integrity_absent(std::string_view label) {
    return "Empreinte " + std::string(label) + " absente ou invalide.";
}
std::string integrity_document(std::string_view label) { return "Document " + std::string(label) + " invalide."; }
std::string integrity_mismatch(std::string_view label) { return "Empreinte " + std::string(label) + " incoherente."; }

}  // namespace msg

}  // namespace korvanta::agent_bench
