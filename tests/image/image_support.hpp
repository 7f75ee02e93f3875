#pragma once
// Small helpers of the image suite: requests varied from a base, and the
// machine scans of tests/fixtures/image.
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "inspection/machine_records.hpp"

namespace korvanta::image::test_support {

// `base` with each member of `changes` set, or removed where it is null.
inline nlohmann::json with(nlohmann::json base, const nlohmann::json& changes) {
    for (const auto& [key, value] : changes.items()) {
        if (value.is_null()) {
            base.erase(key);
        } else {
            base[key] = value;
        }
    }
    return base;
}

inline inspection::MachineScan scan_fixture(const std::string& name) {
    std::ifstream in(std::string(KVH_SOURCE_DIR) + "/tests/fixtures/image/" + name);
    std::stringstream text;
    text << in.rdbuf();
    auto scan = inspection::read_machine_scan_map(text.str());
    if (!scan) throw std::runtime_error(name + ": " + scan.error());
    return std::move(*scan);
}

}  // namespace korvanta::image::test_support
