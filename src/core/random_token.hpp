#pragma once
// Random tokens and ids from the system random source.
#include <cstddef>
#include <string>

namespace korvanta::core {

// n_bytes random bytes as 2 x n_bytes lower-case hexadecimal characters.
std::string random_hex(std::size_t n_bytes);
// A bearer token: 32 random bytes as 64 lower-case hexadecimal characters.
std::string random_token_hex();

}  // namespace korvanta::core
