#pragma once
// Settings of a measured pass for tests: the native and WSL API addresses
// given, the WSL stand-in beside the tests, no Docker and no Ollama command
// line, a generous API time limit.
#include <chrono>
#include <string>

#include "doubles/fake_ollama.hpp"
#include "model_runtime/measured_chat.hpp"

namespace korvanta::testing {

// An address where nothing listens: a fake server's, once it is gone.
inline const std::string& dead_ollama_url() {
    static const std::string url = [] {
        FakeOllama server;
        return server.base_url();
    }();
    return url;
}

inline model_runtime::PassSettings pass_settings(const std::string& native_url,
                                                 const std::string& wsl_url = dead_ollama_url()) {
    model_runtime::PassSettings settings;
    settings.endpoints.api_base_url = native_url;
    settings.endpoints.wsl_api_base_url = wsl_url;
    settings.endpoints.wsl_program = std::string(KVH_BIN_DIR) + "/wsl.exe";
    settings.endpoints.wsl_is_host = false;
    settings.endpoints.docker_program = "/nonexistent/docker";
    settings.endpoints.ollama_program = "/nonexistent/ollama";
    settings.endpoints.api_timeout = std::chrono::seconds(30);
    return settings;
}

}  // namespace korvanta::testing
