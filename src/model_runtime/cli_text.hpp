#pragma once
// Output of the Ollama command line as console lines: terminal codes
// removed, progress lines recognised, a model's visible reasoning dropped,
// and the bounded tail kept of each output stream.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace korvanta::model_runtime {

inline constexpr std::size_t kOutputTailScalars = 4000;

// Number of code points (a malformed byte counts as one).
std::size_t scalar_count(std::string_view text);

// The last output of one pipe, at most kOutputTailScalars code points.
struct OutputTail {
    std::mutex mutex;
    std::string text;
};

// Appends a chunk that holds more than white space, then keeps the last
// kOutputTailScalars code points.
void append_output_tail(OutputTail& tail, std::string_view chunk);
std::string read_output_tail(OutputTail& tail);

// CSI sequences, lone ESC and control characters (tab, LF, CR kept), then
// CSI sequences whose ESC was lost ("[2K", "[?25h").
std::string strip_terminal_codes(std::string_view text);

// One output line as a progress line (words joined by single spaces, bar
// edges dropped), or nothing when it says nothing about the pull.
std::optional<std::string> parse_pull_progress_text(std::string_view line);

// The answer without the model's visible reasoning, on one line, at most 700
// code points.
std::string strip_thinking_text(std::string_view text);

}  // namespace korvanta::model_runtime
