#pragma once
// Ollama model names: the check every Ollama action applies first, and the
// comparison of two names.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace korvanta::model_runtime {

inline constexpr std::size_t kMaxOllamaModelNameBytes = 180;

// The trimmed name, or "Modèle Ollama requis.", "Nom de modèle trop long.",
// "Nom de modèle Ollama invalide." (also for a leading '-': names are passed
// as program arguments and must never read as an option).
std::expected<std::string, std::string> validate_ollama_model_name(std::string_view name);

// A name that passed validate_ollama_model_name (trimmed, safe as a program
// argument); only check() makes one, so who takes it checks nothing again.
class ModelName {
public:
    static std::expected<ModelName, std::string> check(std::string_view raw);
    const std::string& str() const { return name_; }

private:
    explicit ModelName(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

// Trimmed, ASCII lower case, ":latest" appended when there is no ':'.
std::string normalize_ollama_model_tag(std::string_view name);
bool same_ollama_model(std::string_view a, std::string_view b);

}  // namespace korvanta::model_runtime
