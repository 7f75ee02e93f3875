// Process output: decoding captured bytes, the terminal-code, pull-progress
// and thinking-text strippers, and the bounded output tail.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/process_runner.hpp"
#include "model_runtime/cli_text.hpp"

// The body has no trap of its own, so an input fails when a callee crashes, lets an exception out
// or trips a sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace mr = korvanta::model_runtime;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto decoded = korvanta::core::decode_command_output(bytes);
    // Bytes the decoder refuses are still parsed raw. The view points into decoded, which must
    // outlive it.
    std::string_view text = decoded ? std::string_view(*decoded) : bytes;
    (void)mr::scalar_count(text);
    std::string plain = mr::strip_terminal_codes(text);
    (void)mr::parse_pull_progress_text(text);
    (void)mr::parse_pull_progress_text(plain);
    (void)mr::strip_thinking_text(text);
    mr::OutputTail tail;
    // Two appends make the second meet an existing tail: 5 bytes split into 2 and 3.
    mr::append_output_tail(tail, bytes.substr(0, bytes.size() / 2));
    mr::append_output_tail(tail, bytes.substr(bytes.size() / 2));
    (void)mr::read_output_tail(tail);
    return 0;
}
