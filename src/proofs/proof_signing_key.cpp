#include "proofs/proof_signing_key.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "account/token_protection.hpp"
#include "core/app_paths.hpp"
#include "core/document_checks.hpp"
#include "core/secret.hpp"
#include "core/store.hpp"
#include "core/try.hpp"

namespace korvanta::proofs {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeyFileMaxBytes = 4096;

// Serialises key creation between the commands of this process; the store
// lock beside the key file does it between processes.
core::StoreMutex& key_mutex() {
    static core::StoreMutex mutex;
    return mutex;
}
constexpr std::string_view kKeyLockBroken = "Verrou de la cle locale indisponible.";

// Why the key file gave no key: its kind and, but for a missing file, the
// reason that names the file.
struct LoadFault {
    enum class Kind { missing, unreadable, damaged };
    Kind kind = Kind::unreadable;
    std::string reason;
};

std::unexpected<LoadFault> unreadable(std::string reason) {
    return std::unexpected(LoadFault{LoadFault::Kind::unreadable, std::move(reason)});
}

std::unexpected<LoadFault> damaged(const fs::path& path, std::string_view what) {
    return std::unexpected(LoadFault{LoadFault::Kind::damaged, core::quoted_file_name(path) + " " + std::string(what)});
}

// The key's bytes: through its store when its folder opened, else by path.
std::expected<std::string, core::StoreError> key_file_bytes(const fs::path& path, const core::Store* store) {
    if (store != nullptr) return store->read(kKeyFileMaxBytes);
    auto bytes = core::read_file_capped(path, kKeyFileMaxBytes);
    if (!bytes) return std::unexpected(core::store_error(std::move(bytes.error())));
    return std::move(*bytes);
}

// The key at `path`, read, with the key that seals it, through its store
// (the data folder held open) when there is one.
std::expected<ProofSigningKey, LoadFault> load_key_file(const fs::path& path, const core::Store* store = nullptr) {
    auto bytes = key_file_bytes(path, store);
    if (!bytes) {
        switch (bytes.error().kind) {
            case core::StoreError::Kind::missing: return std::unexpected(LoadFault{LoadFault::Kind::missing, ""});
            case core::StoreError::Kind::too_large:
                return std::unexpected(LoadFault{LoadFault::Kind::damaged, bytes.error().message});
            default: return unreadable(bytes.error().message);
        }
    }
    std::string stored = std::move(*bytes);
    // Only a sealed seed is a key; a plain text is a damaged file.
    if (!stored.starts_with(account::kSecretServicePrefix) && !stored.starts_with(account::kKeyFilePrefix)) {
        core::wipe_secret(stored);
        return damaged(path, "ne contient pas de clé scellée");
    }
    auto opened = store != nullptr ? account::unprotect_token(stored, store->folder())
                                   : account::unprotect_token(stored, path.parent_path());
    core::wipe_secret(stored);
    if (!opened) return unreadable(core::quoted_file_name(path) + " ne s'ouvre pas : " + opened.error());
    std::string plain = std::move(opened->token);
    if (plain.size() != 32) {
        core::wipe_secret(plain);
        return damaged(path, "ne contient pas une clé de 32 octets");
    }
    SeedBytes seed{};
    std::copy(plain.begin(), plain.end(), seed.begin());
    core::wipe_secret(plain);
    auto public_key = ed25519_public_key(seed);
    if (!public_key) {
        OPENSSL_cleanse(seed.data(), seed.size());
        return damaged(path, "ne contient pas une clé Ed25519 valide");
    }
    ProofSigningKey key(seed, *public_key);
    OPENSSL_cleanse(seed.data(), seed.size());
    return key;
}

std::string load_fault_text(const LoadFault& fault) {
    return core::with_reason(fault.kind == LoadFault::Kind::damaged ? "Cle locale de preuve invalide."
                                                                    : "Lecture de la cle locale impossible.",
                             fault.reason);
}

// The step that failed and its reason, one full stop at its end whether the
// reason came with one or not.
std::string step_failed(std::string_view step, std::string_view reason) {
    if (reason.ends_with('.')) reason.remove_suffix(1);
    return core::with_reason(step, reason);
}

// What interrupted writes left: temporary files of the writer (".NAME.tmp-"
// and 16 hex digits), and a file or link at the fixed temporary name that
// earlier writers used. A folder there stays: it is in no one's way.
void remove_leftovers(const core::Store& store) {
    store.sweep();
    ::unlinkat(store.folder().fd(), std::string(kProofKeyTempFileName).c_str(), 0);
}

}  // namespace

ProofSigningKey::ProofSigningKey(const SeedBytes& seed, const PublicKeyBytes& public_key)
    : seed_(seed), public_key_(public_key) {}

ProofSigningKey::~ProofSigningKey() { OPENSSL_cleanse(seed_.data(), seed_.size()); }

ProofSigningKey::ProofSigningKey(ProofSigningKey&& other) noexcept
    : seed_(other.seed_), public_key_(other.public_key_) {
    OPENSSL_cleanse(other.seed_.data(), other.seed_.size());
}

std::string_view ProofSigningKey::public_key_bytes() const {
    return {reinterpret_cast<const char*>(public_key_.data()), public_key_.size()};
}

std::string ProofSigningKey::sign(std::string_view message) const { return ed25519_sign(seed_, message).value_or(""); }

std::string proof_key_id(std::string_view public_key) {
    return "local-proof-" + core::sha256_hex(public_key).substr(0, 24);
}

std::expected<fs::path, std::string> proof_signing_key_path() {
    const fs::path folder = core::app_data_dir();
    if (folder.empty()) return std::unexpected(std::string("Dossier local de signature indisponible."));
    return folder / kProofKeyFileName;
}

std::expected<fs::path, std::string> prepare_proof_signing_key_path() {
    auto path = KVH_TRY(proof_signing_key_path());
    const fs::path folder = path.parent_path();
    if (folder.empty()) return std::unexpected(std::string("Dossier local de signature invalide."));
    if (core::open_folder(folder, core::FolderMode::existing)) return path;
    auto made = core::open_folder(folder, core::FolderMode::make);
    if (!made) return std::unexpected(std::string("Creation du dossier local de signature impossible."));
    ::fchmod(made->fd(), 0700);
    return path;
}

std::expected<ProofSigningKey, std::string> load_or_create_proof_signing_key(const fs::path& path) {
    // The key, the key that seals it and their lock all go through one open
    // folder; one that does not open is told as the key's read tells it.
    constexpr std::string_view kWriteFailed = "Ecriture de la cle locale impossible.";
    auto store = core::Store::open(path.parent_path(), path.filename().string(), core::FolderMode::existing);
    if (store) KVH_TRY(store->take_turn(key_mutex(), kKeyLockBroken));
    auto loaded = load_key_file(path, store ? &*store : nullptr);
    if (loaded) return std::move(*loaded);
    if (loaded.error().kind != LoadFault::Kind::missing) return std::unexpected(load_fault_text(loaded.error()));
    if (!store) return std::unexpected(step_failed(kWriteFailed, store.error().message));

    // Made under the key's store lock and placed without replacing anything:
    // two processes at their first use end with one key.
    // The read above took no file lock; only a key to be made does.
    if (auto locked = store->lock(); !locked)
        return std::unexpected(step_failed(kWriteFailed, locked.error().message));
    // Another process made it while this one waited: that one is the key.
    auto made_meanwhile = load_key_file(path, &*store);
    if (made_meanwhile) return std::move(*made_meanwhile);
    if (made_meanwhile.error().kind != LoadFault::Kind::missing)
        return std::unexpected(load_fault_text(made_meanwhile.error()));
    remove_leftovers(*store);

    SeedBytes seed{};
    if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1)
        return std::unexpected(step_failed("Creation de la cle locale impossible.", "source aléatoire indisponible"));
    auto public_key = ed25519_public_key(seed);
    if (!public_key) {
        OPENSSL_cleanse(seed.data(), seed.size());
        return std::unexpected(step_failed("Creation de la cle locale impossible.", "clé Ed25519 non dérivée"));
    }
    std::string plain(reinterpret_cast<const char*>(seed.data()), seed.size());
    auto sealed = account::protect_token(plain, store->folder());
    core::wipe_secret(plain);
    if (!sealed) {
        OPENSSL_cleanse(seed.data(), seed.size());
        return std::unexpected(step_failed("Scellement de la cle locale impossible.", sealed.error()));
    }
    ProofSigningKey key(seed, *public_key);
    OPENSSL_cleanse(seed.data(), seed.size());

    auto placed = store->place_new(sealed->text, 0600);
    core::wipe_secret(sealed->text);
    if (placed) return key;
    if (placed.error().kind != core::StoreError::Kind::exists)
        return std::unexpected(step_failed(kWriteFailed, placed.error().message));
    // Placed by a writer that took no lock: that one is the key.
    auto winner = load_key_file(path, &*store);
    if (!winner) return std::unexpected(load_fault_text(winner.error()));
    return std::move(*winner);
}

std::optional<std::string> read_local_proof_key_id() {
    auto path = proof_signing_key_path();
    if (!path) return std::nullopt;
    auto store = core::Store::open(path->parent_path(), path->filename().string(), core::FolderMode::existing);
    if (!store) return std::nullopt;
    auto key = load_key_file(*path, &*store);
    if (!key) return std::nullopt;
    return proof_key_id(key->public_key_bytes());
}

}  // namespace korvanta::proofs
