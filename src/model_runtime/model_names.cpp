/*
 * Checks a model name before it is used and compares two names through one normal form.
 * ModelName::check wraps the same validation in a type, so a holder of a ModelName has a name that
 * passed it.
 */
#include "model_runtime/model_names.hpp"

#include "core/text.hpp"
#include "core/try.hpp"

namespace korvanta::model_runtime {
namespace {

bool allowed(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '/' || c == ':' || c == '_';
}

}  // namespace

std::expected<std::string, std::string> validate_ollama_model_name(std::string_view name) {
    std::string_view trimmed = core::trim_ascii_white_space(name);
    if (trimmed.empty()) return std::unexpected("Modèle Ollama requis.");
    if (trimmed.size() > kMaxOllamaModelNameBytes) return std::unexpected("Nom de modèle trop long.");
    // Tested byte by byte, so an accented letter in UTF-8 is refused: accepted names are plain
    // ASCII.
    for (char c : trimmed) {
        if (!allowed(c)) return std::unexpected("Nom de modèle Ollama invalide.");
    }
    // Handed to the Ollama command line: never an option.
    if (trimmed.front() == '-') return std::unexpected("Nom de modèle Ollama invalide.");
    return std::string(trimmed);
}

std::expected<ModelName, std::string> ModelName::check(std::string_view raw) {
    auto name = KVH_TRY(validate_ollama_model_name(raw));
    return ModelName(std::move(name));
}

std::string normalize_ollama_model_tag(std::string_view name) {
    std::string out = core::ascii_lower(core::trim_ascii_white_space(name));
    // "Llama3" becomes "llama3:latest" and so equals it in same_ollama_model, while "llama3:8b"
    // keeps its tag.
    if (out.find(':') == std::string::npos) out += ":latest";
    return out;
}

bool same_ollama_model(std::string_view a, std::string_view b) {
    return normalize_ollama_model_tag(a) == normalize_ollama_model_tag(b);
}

}  // namespace korvanta::model_runtime
