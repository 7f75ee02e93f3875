#pragma once
// The notes that tie an exported vault together: the index, the manifest,
// the journal and the dialogue note. Pure; they never fail, and none of the
// texts ends with a line feed.
#include <optional>
#include <string>
#include <string_view>

#include "inspection/machine_records.hpp"

namespace korvanta::measurements {

// The machine name as a double-quoted YAML scalar, quotes included: double
// quotes become apostrophes, a backslash, line breaks and other control
// characters are escaped, so no name can end or extend the front matter.
std::string front_matter_machine(std::string_view name);

std::string vault_index_note(const inspection::MachineScan& scan);
std::string vault_manifest_note(std::string_view machine_name);
std::string vault_journal_note(const inspection::MachineScan& scan, const std::optional<std::string>& memory);
std::string vault_dialogues_note(const std::optional<std::string>& memory_markdown);

}  // namespace korvanta::measurements
