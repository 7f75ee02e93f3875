#pragma once
// Random tokens and ids from the system random source, and the wipe of a
// secret once it is no longer needed.
#include <cstddef>
#include <string>

namespace korvanta::core {

// n_bytes random bytes as 2 x n_bytes lower-case hexadecimal characters.
std::string random_hex(std::size_t n_bytes);
// A bearer token: 32 random bytes as 64 lower-case hexadecimal characters.
std::string random_token_hex();

// Overwrites the text's bytes with zeros (a store the compiler cannot drop)
// and empties it.
void wipe_secret(std::string& text);

}  // namespace korvanta::core
