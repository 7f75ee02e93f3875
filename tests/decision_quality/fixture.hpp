/*
 * Loads a named JSON fixture from the source tree; a file that cannot be opened reads as empty, so
 * the parse throws.
 */
#pragma once
// The suite's fixtures under tests/fixtures/decision_quality.
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "test_paths.hpp"

namespace dq_test {

inline nlohmann::json read_fixture(const std::string& name) {
    std::ifstream in(std::string(KVH_SOURCE_DIR) + "/tests/fixtures/decision_quality/" + name, std::ios::binary);
    return nlohmann::json::parse(in);
}

}  // namespace dq_test
