#include "app/command_table.hpp"

#include <unordered_map>

#include "app/bindings.hpp"

namespace korvanta::app {
namespace {

using BindingList = std::vector<CommandBinding> (*)();

// Every feature's list, in catalogue order.
constexpr BindingList kFeatureLists[] = {
    core_bindings,
    inspection_bindings,
    decision_quality_bindings,
};

const std::vector<CommandBinding>& table() {
    static const std::vector<CommandBinding> bindings = [] {
        std::vector<CommandBinding> out;
        for (BindingList list : kFeatureLists) {
            for (CommandBinding& binding : list()) {
                out.push_back(std::move(binding));
            }
        }
        return out;
    }();
    return bindings;
}

}  // namespace

std::span<const CommandBinding> command_table() { return table(); }

const CommandBinding* find_command(std::string_view name) {
    static const std::unordered_map<std::string_view, const CommandBinding*> by_name = [] {
        std::unordered_map<std::string_view, const CommandBinding*> out;
        for (const CommandBinding& binding : table()) {
            out.emplace(binding.name, &binding);
        }
        return out;
    }();
    auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
}

}  // namespace korvanta::app
