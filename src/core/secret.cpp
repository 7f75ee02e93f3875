/*
 * Cleanses the bytes before clear(), which would reset the size to wipe.
 */
#include "core/secret.hpp"

#include <openssl/crypto.h>

namespace korvanta::core {

void wipe_secret(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

}  // namespace korvanta::core
