#pragma once
// A secret's bytes wiped once it is no longer needed.
#include <string>

namespace korvanta::core {

// Overwrites the text's bytes with zeros (a store the compiler cannot drop)
// and empties it.
void wipe_secret(std::string& text);

}  // namespace korvanta::core
