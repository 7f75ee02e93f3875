// Prints the core's canonical digest of a JSON document without its
// integrity member, for tests outside the C++ suites that check a document
// the page sealed (a downloaded proof card) with the core.
//   canonical_digest FILE
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/canonical_json.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: canonical_digest FILE\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "canonical_digest: cannot read " << argv[1] << "\n";
        return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json document = nlohmann::json::parse(text.str(), nullptr, false);
    if (!document.is_object()) {
        std::cerr << "canonical_digest: " << argv[1] << " holds no JSON object\n";
        return 2;
    }
    document.erase("integrity");
    std::cout << korvanta::core::canonical_json_digest(document) << "\n";
    return 0;
}
