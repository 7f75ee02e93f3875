#include "app/bindings.hpp"

namespace korvanta::app {

std::vector<CommandBinding> measurements_bindings() { return {}; }

}  // namespace korvanta::app
