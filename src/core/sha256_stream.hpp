#pragma once
// SHA-256 of bytes given in pieces (a file, a pipe, a writer's chunks).
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace korvanta::core {

class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    // False once OpenSSL has failed or the stream has ended; the piece is
    // then ignored.
    bool update(std::string_view bytes);
    bool update(const void* data, std::size_t size);
    // Ends the stream and answers the digest as 64 lower-case hex
    // characters, or empty when OpenSSL failed or the stream had ended
    // already. Every later update fails.
    std::string finish_hex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace korvanta::core
