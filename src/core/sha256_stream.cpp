/*
 * Feeds pieces to an OpenSSL digest held in a private context, whose ok flag carries a failure or
 * the stream's end to later calls.
 */
#include "core/sha256_stream.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdint>

#include "platform/system.hpp"

namespace korvanta::core {

struct Sha256Stream::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Reads ctx, so ctx must stay declared first: members are initialised in declaration order.
    bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {}
Sha256Stream::~Sha256Stream() = default;

bool Sha256Stream::update(const void* data, std::size_t size) {
    if (context_->ok && size > 0) context_->ok = EVP_DigestUpdate(context_->ctx, data, size) == 1;
    return context_->ok;
}

bool Sha256Stream::update(std::string_view bytes) { return update(bytes.data(), bytes.size()); }

std::string Sha256Stream::finish_hex() {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    const bool done = context_->ok && EVP_DigestFinal_ex(context_->ctx, md.data(), &len) == 1 && len == 32;
    // Cleared even on success, so a second finish_hex() returns empty instead of finalising again.
    context_->ok = false;
    if (!done) return {};
    std::string text;
    platform::append_hex(md.data(), len, text);
    return text;
}

}  // namespace korvanta::core
