// The readers of the Ollama answers (generation, /api/tags, /api/ps), fed
// JSON text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/json_records.hpp"
#include "model_runtime/ollama_answers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace mr = korvanta::model_runtime;
    auto answer = korvanta::core::parse_json_value(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!answer) return 0;
    // Each answer is read with no elapsed time and with 1.5 s, so a rate computed from the time
    // would meet its zero case too.
    for (std::chrono::nanoseconds elapsed : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(1'500'000'000)}) {
        auto pass = mr::parse_ollama_generation("qwen3:8b", "Bonjour", *answer, elapsed, "native");
        if (!pass && pass.error().message.empty()) __builtin_trap();
        if (!pass) continue;
        // The same fuzzed value also plays the model list and the running-model list, but only
        // once it has passed as a generation. A size missing here is passed on as it is.
        auto size_found = mr::find_ollama_model_size(*answer, "qwen3:8b");
        if (auto placement = mr::read_ollama_ps_models(*answer, "qwen3:8b", size_found)) {
            mr::apply_ollama_placement(*pass, *placement);
        }
        (void)mr::read_ollama_ps_models(*answer, "qwen3:8b", std::nullopt);
    }
    return 0;
}
