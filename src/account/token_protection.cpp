#include "account/token_protection.hpp"

#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <optional>

#include "core/base64.hpp"
#include "core/secret.hpp"
#include "core/store.hpp"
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

std::string key_bytes(const Key& key) { return std::string(reinterpret_cast<const char*>(key.data()), key.size()); }

std::expected<Key, std::string> fresh_key() {
    Key key;
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        return std::unexpected(std::string("source aléatoire indisponible"));
    return key;
}

// What the Secret Service holds under the key's attribute.
struct SecretLookup {
    enum class Item { no_service, absent, unusable, key };
    Item item = Item::no_service;
    Key key{};
};

SecretLookup secret_service_lookup() {
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(token_key_schema(), nullptr, &error, kSecretAttribute,
                                               kSecretAttributeValue, nullptr);
    if (error != nullptr) {
        g_error_free(error);
        return {};
    }
    if (found == nullptr) return {SecretLookup::Item::absent};
    auto bytes = core::base64_decode(found);
    secret_password_free(found);
    const auto key = bytes ? key_of(*bytes) : std::nullopt;
    if (!key) return {SecretLookup::Item::unusable};
    return {SecretLookup::Item::key, *key};
}

// A fresh key stored in the Secret Service; nullopt when it refused it.
std::optional<Key> secret_service_new_key() {
    auto key = fresh_key();
    if (!key) return std::nullopt;
    const std::string encoded = core::base64_encode(key_bytes(*key));
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(
        token_key_schema(), SECRET_COLLECTION_DEFAULT, "Korvanta Vovaz Helmora : clé du token desktop",
        encoded.c_str(), nullptr, &error, kSecretAttribute, kSecretAttributeValue, nullptr);
    if (!stored || error != nullptr) {
        if (error != nullptr) g_error_free(error);
        return std::nullopt;
    }
    return *key;
}

// The key file's key: nullopt when there is no such file. Read through its
// store when its folder is open, else by its path. Owner and mode are those
// of the opened file, not of whatever the path named a moment before.
std::expected<std::optional<Key>, std::string> read_key_file(const std::filesystem::path& path,
                                                             const core::Store* store = nullptr) {
    const core::FileMetadataCheck owner_only = [&path](const struct stat& st) -> std::expected<void, std::string> {
        if ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid())
            return std::unexpected(core::quoted_file_name(path) + " est accessible à d'autres utilisateurs");
        return {};
    };
    const auto read = [&]() -> std::expected<std::string, core::StoreError> {
        if (store != nullptr) return store->read(kKeyBytes, owner_only);
        auto bytes = core::read_file_capped(path, kKeyBytes, owner_only);
        if (!bytes) return std::unexpected(core::store_error(std::move(bytes.error())));
        return std::move(*bytes);
    };
    auto bytes = read();
    if (bytes) {
        auto key = key_of(*bytes);
        if (!key)
            return std::unexpected("clé locale invalide : " + core::quoted_file_name(path) +
                                   " ne contient pas une clé de 32 octets");
        return key;
    }
    switch (bytes.error().kind) {
        case core::StoreError::Kind::missing: return std::optional<Key>{};
        case core::StoreError::Kind::too_large:
            return std::unexpected("clé locale invalide : " + bytes.error().message);
        case core::StoreError::Kind::invalid: return std::unexpected("clé locale refusée : " + bytes.error().message);
        default: break;
    }
    return std::unexpected("clé locale illisible : " + bytes.error().message);
}

// The key file's key, made when there is none; the caller holds the key's
// store lock. A key file is never replaced: a token sealed with it must
// stay open.
std::expected<Key, std::string> made_key_file_key(const core::Store& store) {
    const std::filesystem::path path = store.path();
    auto found = KVH_TRY(read_key_file(path, &store));
    if (found) return *found;
    auto key = KVH_TRY(fresh_key());
    std::string bytes = key_bytes(key);
    auto placed = store.place_new(bytes, 0600);
    core::wipe_secret(bytes);
    if (placed) return key;
    // Placed meanwhile by a writer that took no lock: that one is the key.
    if (placed.error().kind == core::StoreError::Kind::exists) {
        found = KVH_TRY(read_key_file(path, &store));
        if (found) return *found;
    }
    return std::unexpected("clé locale non écrite : " + placed.error().message);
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

std::expected<StoredToken, std::string> sealed_token(const Key& key, TokenProtection protection,
                                                     std::string_view token) {
    const std::string_view prefix = protection == TokenProtection::secret_service ? kSecretServicePrefix : kKeyFilePrefix;
    auto sealed = KVH_TRY(seal(key, prefix, token));
    return StoredToken{std::move(sealed), protection};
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

namespace {

// Opens a sealed value; a key file is read through its store in the data
// folder held open.
std::expected<PlainToken, std::string> unprotect_in(std::string_view stored, const core::Store* key_store,
                                                    const std::filesystem::path& data_dir) {
    if (stored.starts_with(kSecretServicePrefix)) {
        const auto found = secret_service_lookup();
        if (found.item != SecretLookup::Item::key)
            return std::unexpected(std::string("clé du Secret Service introuvable"));
        auto plain = KVH_TRY(open_sealed(found.key, kSecretServicePrefix, stored.substr(kSecretServicePrefix.size())));
        return PlainToken{std::move(plain), TokenProtection::secret_service};
    }
    if (stored.starts_with(kKeyFilePrefix)) {
        const std::filesystem::path path = data_dir / kTokenKeyFileName;
        auto key = KVH_TRY(read_key_file(path, key_store));
        if (!key) return std::unexpected("clé locale absente : " + core::file_fault_text(path, ENOENT));
        auto plain = KVH_TRY(open_sealed(*key, kKeyFilePrefix, stored.substr(kKeyFilePrefix.size())));
        return PlainToken{std::move(plain), TokenProtection::local_key_file};
    }
    return PlainToken{std::string(stored), TokenProtection::none};
}

}  // namespace

namespace {

core::StoreMutex& token_key_mutex() {
    static core::StoreMutex mutex;
    return mutex;
}

// Seals with the key file of its store when no Secret Service key was
// `found`. A key is made under the key file's turn, so that two threads or
// processes sealing at once end with one key.
std::expected<StoredToken, std::string> protect_in(std::string_view token, core::Store& key_store, SecretLookup found) {
    KVH_TRY(key_store.take_turn(token_key_mutex(), core::LockUse::change, "verrou de la clé du token indisponible"));
    if (found.item == SecretLookup::Item::absent) {
        // Stored meanwhile by another process, or stored now.
        found = secret_service_lookup();
        if (found.item == SecretLookup::Item::absent) {
            if (auto made = secret_service_new_key()) found = {SecretLookup::Item::key, *made};
        }
        if (found.item == SecretLookup::Item::key) return sealed_token(found.key, TokenProtection::secret_service, token);
    }
    auto key = KVH_TRY(made_key_file_key(key_store));
    return sealed_token(key, TokenProtection::local_key_file, token);
}

}  // namespace

std::expected<StoredToken, std::string> protect_token(std::string_view token, const std::filesystem::path& data_dir) {
    auto found = secret_service_lookup();
    if (found.item == SecretLookup::Item::key) return sealed_token(found.key, TokenProtection::secret_service, token);
    auto key_store = core::Store::open(data_dir, kTokenKeyFileName, core::FolderMode::existing);
    if (!key_store) return std::unexpected("clé du token indisponible : " + key_store.error().message);
    return protect_in(token, *key_store, found);
}

std::expected<StoredToken, std::string> protect_token(std::string_view token, const core::OpenFolder& folder) {
    auto found = secret_service_lookup();
    if (found.item == SecretLookup::Item::key) return sealed_token(found.key, TokenProtection::secret_service, token);
    auto key_store = core::Store::at(folder, kTokenKeyFileName);
    return protect_in(token, key_store, found);
}

std::expected<PlainToken, std::string> unprotect_token(std::string_view stored, const std::filesystem::path& data_dir) {
    if (!stored.starts_with(kKeyFilePrefix)) return unprotect_in(stored, nullptr, data_dir);
    // A folder that does not open is told as its key file's read tells it.
    auto key_store = core::Store::open(data_dir, kTokenKeyFileName, core::FolderMode::existing);
    return unprotect_in(stored, key_store ? &*key_store : nullptr, data_dir);
}

std::expected<PlainToken, std::string> unprotect_token(std::string_view stored, const core::OpenFolder& folder) {
    const auto key_store = core::Store::at(folder, kTokenKeyFileName);
    return unprotect_in(stored, &key_store, folder.path());
}

}  // namespace korvanta::account
