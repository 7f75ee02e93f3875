#pragma once
// The model install: the loopback API first (127.0.0.1, then [::1]), the
// Ollama command line when neither accepts a connection or for the Ollama
// inside WSL; one registry entry per runtime and model while it runs.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.hpp"
#include "model_runtime/install_operations.hpp"
#include "model_runtime/install_registry.hpp"
#include "model_runtime/ollama_api.hpp"
#include "model_runtime/records.hpp"

namespace korvanta::model_runtime {

inline constexpr std::string_view kOllamaApiIpv6BaseUrl = "http://[::1]:11434";
inline constexpr std::string_view kInstallCancelledText = "Installation annulée. État du serveur à vérifier.";

// Where and how a pull runs. The defaults are the product's; only tests
// pass other values.
struct PullRoutes {
    // Tried in order; the next one only when the version probe could not
    // connect.
    std::vector<std::string> api_bases = {std::string(kOllamaApiBaseUrl), std::string(kOllamaApiIpv6BaseUrl)};
    // In place of the request's bounded limit, for each API attempt.
    std::optional<std::chrono::milliseconds> api_limit;
    Endpoints endpoints;
    CliPullTiming cli;
};

// Validates, registers, pulls, unregisters and sends the one final event.
// Refusals before registration send nothing.
std::expected<InstallModelResult, std::string> pull_ollama_model(core::AppHandle& app, ActiveInstalls& registry,
                                                                 const InstallCall& call,
                                                                 const PullRoutes& routes = {});

}  // namespace korvanta::model_runtime
