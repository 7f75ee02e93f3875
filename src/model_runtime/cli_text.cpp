/*
 * Turns raw command-line output into text fit for a console line or an answer.
 * strip_terminal_codes is the base: the progress parser and the reasoning filter both run it
 * first, then join words and pick what to keep. All counting and cutting goes by code points, so
 * no character is split. The output tail is the one shared state, guarded by its own mutex because
 * a reader thread writes it while another thread may read it.
 */
#include "model_runtime/cli_text.hpp"

#include <vector>

#include "core/text.hpp"

namespace korvanta::model_runtime {
namespace {

// Decodes one code point at `i` (malformed bytes read as themselves).
char32_t cli_next_scalar(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the length: 0xC3 starts 2 bytes, 0xE2 starts 3, 0xF0 starts
    // 4. A stray continuation byte counts as 1.
    std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text is read byte by byte.
    if (i + len > text.size()) len = 1;
    for (std::size_t k = 1; k < len; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
            len = 1;
            break;
        }
    }
    char32_t cp = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
    // Each further byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    // len is at least 1, so loops that call this move forward on any input.
    i += len;
    return cp;
}

std::string cli_join_words(std::string_view text) {
    std::string out;
    for (std::string_view word : core::split_unicode_white_space(text)) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

// In one pass: erasing in place moved the rest of the text for each match.
std::string cli_remove_all(std::string_view text, std::string_view needle) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    // The needle must not be empty: from would stay in place and the loop would not end.
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, from)) {
        out.append(text.substr(from, at - from));
        from = at + needle.size();
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace

std::size_t scalar_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) cli_next_scalar(text, i);
    return count;
}

void append_output_tail(OutputTail& tail, std::string_view chunk) {
    if (core::trim_unicode_white_space(chunk).empty()) return;
    std::lock_guard lock(tail.mutex);
    tail.text += chunk;
    const std::size_t count = scalar_count(tail.text);
    if (count > kOutputTailScalars) {
        // The excess is counted in code points but erased in bytes: with 4100 held, the bytes of
        // the first 100 go.
        const std::size_t drop = core::utf8_prefix(tail.text, count - kOutputTailScalars).size();
        tail.text.erase(0, drop);
    }
}

std::string read_output_tail(OutputTail& tail) {
    std::lock_guard lock(tail.mutex);
    return tail.text;
}

// Works in two passes. The second one looks for sequences without their ESC, and must run on the
// first one's output so that whole sequences are already gone.
std::string strip_terminal_codes(std::string_view text) {
    std::string first;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const char32_t cp = cli_next_scalar(text, i);
        if (cp == 0x1B) {
            if (i < text.size() && text[i] == '[') {
                std::size_t j = i + 1;
                while (j < text.size()) {
                    const char32_t c = cli_next_scalar(text, j);
                    // Any character from '@' to '~' ends the sequence: in ESC "[2K" the 2 is a
                    // parameter and K the end.
                    if (c >= 0x40 && c <= 0x7E) break;
                }
                i = j;  // without a final byte the rest of the text goes
            }
            // For an ESC without "[", just the ESC goes; what follows it is read as ordinary text.
            continue;
        }
        // The test is on code points, so continuation bytes between 0x80 and 0x9F inside a valid
        // character are left alone.
        if ((cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || (cp >= 0x7F && cp <= 0x9F)) continue;
        first.append(text.substr(at, i - at));
    }
    std::string out;
    for (std::size_t i = 0; i < first.size();) {
        if (first[i] == '[' && i + 1 < first.size()) {
            const char c = first[i + 1];
            // A bracket followed by a letter, as in "[info]", is kept as text.
            if (c == '?' || c == ';' || (c >= '0' && c <= '9')) {
                std::size_t j = i + 2;
                while (j < first.size() && first[j] >= 0x30 && first[j] <= 0x3F) ++j;
                // Without a final byte the bracket is ordinary text: "[50 %" stays whole, while
                // "[2K" goes.
                if (j < first.size() && first[j] >= 0x40 && first[j] <= 0x7E) {
                    i = j + 1;
                    continue;
                }
            }
        }
        out += first[i];
        ++i;
    }
    return out;
}

std::optional<std::string> parse_pull_progress_text(std::string_view line) {
    std::string text = strip_terminal_codes(line);
    for (std::string_view mark : {"\xEF\xBF\xBD", "\xE2\x96\x95", "\xE2\x96\x8F"}) text = cli_remove_all(text, mark);
    for (char& c : text) {
        if (c == '\t') c = ' ';
    }
    std::string joined = cli_join_words(text);
    if (joined.empty()) return std::nullopt;
    const std::string lower = core::ascii_lower(joined);
    for (std::string_view word :
         {"pulling", "verifying", "writing", "success", "error", "manifest", "download", "install"}) {
        // A match inside a word counts, so "Downloading" is found by "download". The lower-case
        // copy serves the search; the text returned keeps its case.
        if (lower.find(word) != std::string::npos) return joined;
    }
    return std::nullopt;
}

std::string strip_thinking_text(std::string_view raw) {
    std::string text = cli_remove_all(strip_terminal_codes(raw), "\xEF\xBF\xBD");
    for (char& c : text) {
        if (c == '\r') c = '\n';
    }
    const std::string lower_all = core::ascii_lower(text);
    constexpr std::string_view kDone = "done thinking";
    // The last marker decides, and what follows it is the whole answer. Lowering ASCII letters
    // keeps byte lengths, so the position also holds in text. With nothing after the marker, the
    // line-by-line pass below decides.
    if (const auto at = lower_all.rfind(kDone); at != std::string::npos) {
        const std::string after = cli_join_words(std::string_view(text).substr(at + kDone.size()));
        if (!after.empty()) return std::string(core::utf8_prefix(after, 700));
    }
    std::string kept;
    bool thinking = false;
    for (std::string_view raw_line : core::split_fields(text, '\n')) {
        const std::string line = cli_join_words(raw_line);
        if (line.empty()) continue;
        const std::string lower = core::ascii_lower(line);
        std::optional<std::string> keep;
        if (lower == "think" || lower.starts_with("thinking") || lower.starts_with("<think")) {
            thinking = true;
        } else if (const auto at = lower.find(kDone); at != std::string::npos) {
            std::string rest(core::trim_unicode_white_space(std::string_view(line).substr(at + kDone.size())));
            if (!rest.empty()) keep = std::move(rest);
            // Inside the reasoning, a line is dropped when it has one of these typical phrases;
            // other lines are kept even there, so an answer without an end marker is not lost.
            thinking = false;
        } else if (thinking &&
                   (lower.starts_with("okay") || lower.starts_with("let me") || lower.starts_with("first,") ||
                    lower.starts_with("break this down") || lower.find("i should") != std::string::npos ||
                    lower.find("let me check") != std::string::npos)) {
        } else if (line == "</think>") {
            thinking = false;
        } else {
            keep = line;
        }
        if (keep) {
            if (!kept.empty()) kept += ' ';
            kept += *keep;
        }
    }
    return std::string(core::utf8_prefix(core::trim_unicode_white_space(kept), 700));
}

}  // namespace korvanta::model_runtime
