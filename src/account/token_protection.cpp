#include "account/token_protection.hpp"

#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <optional>

#include "core/atomic_file.hpp"
#include "core/base64.hpp"
#include "core/small_file.hpp"
#include "core/try.hpp"

namespace korvanta::account {

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr const char* kSecretAttribute = "purpose";
constexpr const char* kSecretAttributeValue = "desktop-token-key";

using Key = std::array<unsigned char, kKeyBytes>;

const SecretSchema* token_key_schema() {
    static const SecretSchema schema = {
        "example.korvanta.vovazhelmora.DesktopTokenKey",
        SECRET_SCHEMA_NONE,
        {{kSecretAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    return &schema;
}

std::optional<Key> key_of(std::string_view bytes) {
    if (bytes.size() != kKeyBytes) return std::nullopt;
    Key key;
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

std::expected<Key, std::string> fresh_key() {
    Key key;
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        return std::unexpected(std::string("source aléatoire indisponible"));
    return key;
}

// The Secret Service's key: nullopt when no Secret Service answers; created
// and stored on first use.
std::optional<Key> secret_service_key(bool create) {
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(token_key_schema(), nullptr, &error, kSecretAttribute,
                                               kSecretAttributeValue, nullptr);
    if (error != nullptr) {
        g_error_free(error);
        return std::nullopt;
    }
    if (found != nullptr) {
        auto bytes = core::base64_decode(found);
        secret_password_free(found);
        if (!bytes) return std::nullopt;
        return key_of(*bytes);
    }
    if (!create) return std::nullopt;
    auto key = fresh_key();
    if (!key) return std::nullopt;
    const std::string encoded = core::base64_encode(std::string_view(reinterpret_cast<const char*>(key->data()), key->size()));
    const gboolean stored = secret_password_store_sync(
        token_key_schema(), SECRET_COLLECTION_DEFAULT, "Korvanta Vovaz Helmora : clé du token desktop",
        encoded.c_str(), nullptr, &error, kSecretAttribute, kSecretAttributeValue, nullptr);
    if (!stored || error != nullptr) {
        if (error != nullptr) g_error_free(error);
        return std::nullopt;
    }
    return *key;
}

std::expected<Key, std::string> key_file_key(const std::filesystem::path& data_dir, bool create) {
    const std::filesystem::path path = data_dir / kTokenKeyFileName;
    // Owner and mode are those of the opened file, not of whatever the path
    // named a moment before.
    auto bytes = core::read_file_capped(path, kKeyBytes, [](const struct stat& st) -> std::expected<void, std::string> {
        if ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid())
            return std::unexpected(std::string("clé locale : accessible à d'autres utilisateurs"));
        return {};
    });
    if (bytes) {
        auto key = key_of(*bytes);
        if (!key) return std::unexpected(std::string("clé locale de taille invalide"));
        return *key;
    }
    switch (bytes.error().kind) {
        case core::FileReadError::Kind::missing: break;
        case core::FileReadError::Kind::not_regular:
            return std::unexpected(std::string("clé locale : pas un fichier ordinaire"));
        case core::FileReadError::Kind::too_large: return std::unexpected(std::string("clé locale de taille invalide"));
        case core::FileReadError::Kind::invalid: return std::unexpected(bytes.error().message);
        case core::FileReadError::Kind::io:
            return std::unexpected("clé locale illisible : " + bytes.error().message);
    }
    if (!create) return std::unexpected(std::string("clé locale absente"));
    auto key = KVH_TRY(fresh_key());
    KVH_TRY_PREFIXED(
        "clé locale non écrite : ",
        core::write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
                                {.owner_only = true}));
    return key;
}

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

std::expected<std::string, std::string> seal(const Key& key, std::string_view prefix, std::string_view plain) {
    std::string out(kNonceBytes + plain.size() + kTagBytes, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    if (RAND_bytes(bytes, kNonceBytes) != 1) return std::unexpected(std::string("source aléatoire indisponible"));
    Cipher ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(prefix.data()),
                          static_cast<int>(prefix.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), bytes + kNonceBytes, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), bytes + kNonceBytes + len, &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, bytes + kNonceBytes + plain.size()) == 1;
    if (!ok) return std::unexpected(std::string("chiffrement impossible"));
    return std::string(prefix) + core::base64_encode(out);
}

std::expected<std::string, std::string> open_sealed(const Key& key, std::string_view prefix, std::string_view text) {
    auto raw = core::base64_decode(text);
    if (!raw || raw->size() < kNonceBytes + kTagBytes) return std::unexpected(std::string("jeton protégé mal formé"));
    auto* bytes = reinterpret_cast<unsigned char*>(raw->data());
    const std::size_t size = raw->size() - kNonceBytes - kTagBytes;
    std::string plain(size, '\0');
    Cipher ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(prefix.data()),
                          static_cast<int>(prefix.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, bytes + kNonceBytes,
                          static_cast<int>(size)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, bytes + kNonceBytes + size) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
    if (!ok) return std::unexpected(std::string("jeton protégé refusé par sa clé"));
    return plain;
}

}  // namespace

std::string_view protection_status(TokenProtection protection) {
    switch (protection) {
        case TokenProtection::secret_service: return "Secret Service";
        case TokenProtection::local_key_file: return "protection locale de base";
        case TokenProtection::none: break;
    }
    return "non protégé";
}

std::expected<StoredToken, std::string> protect_token(std::string_view token, const std::filesystem::path& data_dir) {
    if (auto key = secret_service_key(true)) {
        auto sealed = KVH_TRY(seal(*key, kSecretServicePrefix, token));
        return StoredToken{std::move(sealed), TokenProtection::secret_service};
    }
    auto key = KVH_TRY(key_file_key(data_dir, true));
    auto sealed = KVH_TRY(seal(key, kKeyFilePrefix, token));
    return StoredToken{std::move(sealed), TokenProtection::local_key_file};
}

std::expected<PlainToken, std::string> unprotect_token(std::string_view stored, const std::filesystem::path& data_dir) {
    if (stored.starts_with(kSecretServicePrefix)) {
        auto key = secret_service_key(false);
        if (!key) return std::unexpected(std::string("clé du Secret Service introuvable"));
        auto plain = KVH_TRY(open_sealed(*key, kSecretServicePrefix, stored.substr(kSecretServicePrefix.size())));
        return PlainToken{std::move(plain), TokenProtection::secret_service};
    }
    if (stored.starts_with(kKeyFilePrefix)) {
        auto key = KVH_TRY(key_file_key(data_dir, false));
        auto plain = KVH_TRY(open_sealed(key, kKeyFilePrefix, stored.substr(kKeyFilePrefix.size())));
        return PlainToken{std::move(plain), TokenProtection::local_key_file};
    }
    return PlainToken{std::string(stored), TokenProtection::none};
}

}  // namespace korvanta::account
