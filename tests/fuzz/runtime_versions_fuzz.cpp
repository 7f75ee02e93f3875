// The runtime watch's version numbers: parsing, ordering and writing back.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "inspection/runtime_versions.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace insp = korvanta::inspection;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto version = insp::parse_runtime_version(text)) {
        if (insp::compare_runtime_versions(*version, *version) != std::strong_ordering::equal) __builtin_trap();
        // The written form splits "rc1" into "rc.1": it reads back the same
        // while it stays within the reader's 120 bytes.
        std::string written = insp::format_runtime_version(*version);
        auto again = insp::parse_runtime_version(written);
        if (written.size() <= 120 && (!again || *again != *version)) __builtin_trap();
    }
    for (bool numbered : {false, true}) {
        if (auto tag = insp::parse_release_tag(numbered, text)) {
            if (insp::compare_release_versions(*tag, *tag) != std::strong_ordering::equal) __builtin_trap();
            (void)insp::format_release_version(*tag);
        }
    }
    auto split = text.find('\n');
    if (split != std::string_view::npos) (void)insp::version_token_after(text.substr(split + 1), text.substr(0, split));
    return 0;
}
