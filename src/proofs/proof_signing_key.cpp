#include "proofs/proof_signing_key.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "account/token_protection.hpp"
#include "core/app_paths.hpp"
#include "core/document_checks.hpp"
#include "core/small_file.hpp"
#include "core/try.hpp"

namespace korvanta::proofs {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeyFileMaxBytes = 4096;

// Serialises key creation between the commands of this process; the
// no-replace rename settles it between processes.
std::mutex& key_lock() {
    static std::mutex lock;
    return lock;
}

// Wipes a text that held key material.
void wipe(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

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

std::expected<ProofSigningKey, LoadFault> load_key_file(const fs::path& path) {
    auto bytes = core::read_file_capped(path, kKeyFileMaxBytes);
    if (!bytes) {
        switch (bytes.error().kind) {
            case core::FileReadError::Kind::missing: return std::unexpected(LoadFault{LoadFault::Kind::missing, ""});
            case core::FileReadError::Kind::too_large:
                return std::unexpected(LoadFault{LoadFault::Kind::damaged, bytes.error().message});
            default: return unreadable(core::read_fault_text(path, bytes.error()));
        }
    }
    std::string stored = std::move(*bytes);
    // Only a sealed seed is a key; a plain text is a damaged file.
    if (!stored.starts_with(account::kSecretServicePrefix) && !stored.starts_with(account::kKeyFilePrefix)) {
        wipe(stored);
        return damaged(path, "ne contient pas de clé scellée");
    }
    auto opened = account::unprotect_token(stored, path.parent_path());
    wipe(stored);
    if (!opened) return unreadable(core::quoted_file_name(path) + " ne s'ouvre pas : " + opened.error());
    std::string plain = std::move(opened->token);
    if (plain.size() != 32) {
        wipe(plain);
        return damaged(path, "ne contient pas une clé de 32 octets");
    }
    SeedBytes seed{};
    std::copy(plain.begin(), plain.end(), seed.begin());
    wipe(plain);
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

// Writes the text to a new 0600 file and flushes it to the disk.
bool write_new_private_file(const fs::path& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    return ok;
}

void sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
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
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return path;
    if (!fs::create_directories(folder, ec) && !fs::is_directory(folder)) {
        return std::unexpected(std::string("Creation du dossier local de signature impossible."));
    }
    ::chmod(folder.c_str(), 0700);
    return path;
}

std::expected<ProofSigningKey, std::string> load_or_create_proof_signing_key(const fs::path& path) {
    std::lock_guard lock(key_lock());
    auto loaded = load_key_file(path);
    if (loaded) return std::move(*loaded);
    if (loaded.error().kind != LoadFault::Kind::missing) return std::unexpected(load_fault_text(loaded.error()));

    SeedBytes seed{};
    if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1)
        return std::unexpected(std::string("Ecriture temporaire de la cle locale impossible."));
    auto public_key = ed25519_public_key(seed);
    std::string plain(reinterpret_cast<const char*>(seed.data()), seed.size());
    auto sealed = account::protect_token(plain, path.parent_path());
    wipe(plain);
    if (!public_key || !sealed) {
        OPENSSL_cleanse(seed.data(), seed.size());
        return std::unexpected(std::string("Ecriture temporaire de la cle locale impossible."));
    }
    ProofSigningKey key(seed, *public_key);
    OPENSSL_cleanse(seed.data(), seed.size());

    fs::path temp = path;
    temp.replace_extension("tmp");
    std::error_code ec;
    fs::remove(temp, ec);
    const bool written = write_new_private_file(temp, sealed->text);
    wipe(sealed->text);
    if (!written) {
        fs::remove(temp, ec);
        return std::unexpected(std::string("Ecriture temporaire de la cle locale impossible."));
    }
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        if (error == EEXIST) {
            // Another process activated its key first: that one is the key.
            fs::remove(temp, ec);
            auto winner = load_key_file(path);
            if (!winner) return std::unexpected(load_fault_text(winner.error()));
            return std::move(*winner);
        }
        return std::unexpected(std::string("Activation de la cle locale de preuve impossible."));
    }
    sync_folder(path.parent_path());
    return key;
}

std::optional<std::string> read_local_proof_key_id() {
    auto path = proof_signing_key_path();
    if (!path) return std::nullopt;
    auto key = load_key_file(*path);
    if (!key) return std::nullopt;
    return proof_key_id(key->public_key_bytes());
}

}  // namespace korvanta::proofs
