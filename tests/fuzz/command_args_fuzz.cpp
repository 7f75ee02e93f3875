// The page arguments of every bound command, read through the declarations
// (the bodies never run). The first byte picks the command, the rest is the
// arguments' JSON text; every command reads it in turn too.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/command_table.hpp"
#include "core/json_records.hpp"

namespace {

void read_command_args(const korvanta::app::CommandBinding& binding, const nlohmann::json& args) {
    if (!binding.read_args) return;
    auto refusal = binding.read_args(args);
    if (refusal && refusal->empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto& commands = korvanta::app::command_table().commands();
    auto args = korvanta::core::parse_json_value(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    if (!args) return 0;
    read_command_args(commands[data[0] % commands.size()], *args);
    for (const auto& binding : commands) read_command_args(binding, *args);
    return 0;
}
