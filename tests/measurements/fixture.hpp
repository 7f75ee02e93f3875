#pragma once
// The fixed measurement session of tests/fixtures/measurements: a machine
// record, its compatibility verdict, a benchmark and a memory text.
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "inspection/machine_records.hpp"
#include "test_paths.hpp"

namespace korvanta::test {

inline std::filesystem::path measurement_fixture(const std::string& name) {
    return std::filesystem::path(KVH_SOURCE_DIR) / "tests" / "fixtures" / "measurements" / name;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline nlohmann::json measurement_json(const std::string& name) {
    return nlohmann::json::parse(read_text(measurement_fixture(name)));
}

inline inspection::MachineScan session_scan() {
    return inspection::read_machine_scan_value(measurement_json("session-scan.json")).value();
}

// A bare record: name only, everything else absent.
inline inspection::MachineScan bare_scan(std::string name) {
    inspection::MachineScan scan;
    scan.name = std::move(name);
    scan.machine_key = "machine-bare";
    scan.source = std::string(inspection::kMachineScanSource);
    return scan;
}

}  // namespace korvanta::test
