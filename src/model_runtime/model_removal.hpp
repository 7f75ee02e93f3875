#pragma once
// Removing an installed model from disk and dropping a model from memory,
// natively over the loopback API or inside WSL.
#include <chrono>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "model_runtime/model_install.hpp"
#include "model_runtime/ollama_api.hpp"
#include "model_runtime/records.hpp"

namespace korvanta::model_runtime {

// 10..600 s from the request, 120 s when it gives none.
std::chrono::seconds removal_time_limit(std::optional<std::uint64_t> timeout_seconds);

// DELETE /api/delete on each base in turn (the next only when the connection
// could not be made), else "ollama rm" (at once for the WSL instance). Sends
// the console lines and the final event; an answer of Ollama that refuses
// is a result with `success` false, not a failure.
std::expected<InstallModelResult, OllamaFailure> delete_ollama_model(core::AppHandle& app, const InstallCall& call,
                                                                     const PullRoutes& routes = {});

// The generation with keep_alive 0 that unloads the model at once: {model,
// unloaded: true}, or the French failure text.
std::expected<nlohmann::ordered_json, std::string> unload_ollama_model(const std::string& model,
                                                                       const std::optional<std::string>& runtime,
                                                                       const Endpoints& endpoints = {});

}  // namespace korvanta::model_runtime
