#include "account/desktop_auth.hpp"

#include <array>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/app_paths.hpp"
#include "core/json_records.hpp"
#include "core/record_fields.hpp"
#include "core/store.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace korvanta::account {

namespace {

constexpr std::size_t kDesktopAuthMaxBytes = 64 * 1024;

constexpr std::array kDesktopAuthFields = {
    core::field<&DesktopAuth::desktop_token>("desktop_token"),
    core::field<&DesktopAuth::account_url>("account_url", core::Presence::optional),
    core::field<&DesktopAuth::account_email>("account_email", core::Presence::optional),
    core::field<&DesktopAuth::saved_at_ms>("saved_at_ms"),
};
constexpr core::RecordFields<DesktopAuth> kDesktopAuth{"DesktopAuth", kDesktopAuthFields};

// One lock in this process for every read, write and removal of the file
// and its key; the store lock beside the file keeps other processes out.
core::StoreMutex& desktop_auth_mutex() {
    static core::StoreMutex mutex;
    return mutex;
}
constexpr std::string_view kDesktopAuthLockBroken = "Verrou du token desktop indisponible.";

// The record's store in the data folder, made when missing and opened once.
std::expected<core::Store, std::string> desktop_auth_store() {
    const std::filesystem::path dir = core::app_data_dir();
    if (dir.empty()) return std::unexpected(std::string("Dossier app data indisponible: dossier personnel introuvable"));
    return KVH_TRY_PREFIXED("Impossible de creer le dossier app data: ", core::Store::open(dir, kDesktopAuthFileName));
}

}  // namespace

nlohmann::ordered_json to_json(const DesktopAuth& auth) { return core::write_fields(auth, kDesktopAuth); }

std::expected<DesktopAuth, std::string> read_desktop_auth_value(const nlohmann::json& value) {
    return core::read_fields(value, kDesktopAuth);
}

std::string desktop_auth_file_text(const DesktopAuth& auth) {
    return to_json(auth).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

std::expected<DesktopAuth, std::string> parse_desktop_auth_file(std::string_view text) {
    // The reader skips no byte-order mark.
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("expected value at line 1 column 1"));
    auto value = KVH_TRY(core::parse_json_strict(text));
    return read_desktop_auth_value(value);
}

std::expected<std::filesystem::path, std::string> desktop_auth_path() {
    const auto store = KVH_TRY(desktop_auth_store());
    return store.path();
}

std::expected<std::optional<StoredDesktopAuth>, std::string> read_desktop_auth() {
    // The record and the key that opens it are read through one open folder.
    auto store = KVH_TRY(desktop_auth_store());
    KVH_TRY(store.take_turn(desktop_auth_mutex(), kDesktopAuthLockBroken));
    auto bytes = store.read(kDesktopAuthMaxBytes);
    if (!bytes) {
        if (bytes.error().kind == core::StoreError::Kind::missing) return std::optional<StoredDesktopAuth>{};
        return std::unexpected("Impossible de lire le token desktop: " + bytes.error().message);
    }
    if (!core::is_strict_utf8(*bytes))
        return std::unexpected("Impossible de lire le token desktop: " + core::file_not_utf8(store.path()).message);
    auto auth = parse_desktop_auth_file(*bytes);
    // The file holds the token: its bytes never reach the message.
    if (!auth) return std::unexpected("Token desktop local corrompu: " + core::stored_file_fault(auth.error()));
    auto plain =
        KVH_TRY_PREFIXED("Token desktop local corrompu: ", unprotect_token(auth->desktop_token, store.folder()));
    auth->desktop_token = std::move(plain.token);
    return StoredDesktopAuth{std::move(*auth), plain.protection};
}

std::expected<void, std::string> save_desktop_auth(const DesktopAuth& auth) {
    auto store = KVH_TRY(desktop_auth_store());
    KVH_TRY(store.take_turn(desktop_auth_mutex(), kDesktopAuthLockBroken));
    auto sealed = KVH_TRY_PREFIXED("Impossible de protéger le token desktop: ",
                                   protect_token(auth.desktop_token, store.folder()));
    DesktopAuth stored = auth;
    stored.desktop_token = std::move(sealed.text);
    std::string text;
    try {
        text = desktop_auth_file_text(stored);
    } catch (const std::exception& error) {
        return std::unexpected("Impossible de serialiser le token desktop: " + core::json_parse_error_text(error));
    }
    // The file lock after the seal: a Secret Service that waits for its
    // unlock holds no other process's removal, nor a save that finds the
    // key; another first seal waits on the token key's lock, for one key.
    KVH_TRY_PREFIXED("Impossible d'ecrire le token desktop: ", store.lock());
    store.sweep();
    KVH_TRY_PREFIXED("Impossible d'ecrire le token desktop: ", store.replace(text, {.owner_only = true}));
    return {};
}

std::expected<void, std::string> clear_desktop_auth() {
    auto store = KVH_TRY(desktop_auth_store());
    KVH_TRY_PREFIXED("Impossible de supprimer le token desktop: ",
                     store.take_turn(desktop_auth_mutex(), core::LockUse::change, kDesktopAuthLockBroken));
    KVH_TRY_PREFIXED("Impossible de supprimer le token desktop: ", store.remove());
    return {};
}

nlohmann::ordered_json desktop_auth_page_view(const std::optional<StoredDesktopAuth>& stored) {
    if (!stored) return nullptr;
    nlohmann::ordered_json view;
    view["account_url"] = core::write_optional_string(stored->auth.account_url);
    view["account_email"] = core::write_optional_string(stored->auth.account_email);
    view["saved_at_ms"] = core::write_u128(stored->auth.saved_at_ms);
    view["token_protection"] = std::string(protection_status(stored->protection));
    return view;
}

std::expected<nlohmann::ordered_json, std::string> get_desktop_auth_command() {
    auto stored = KVH_TRY(read_desktop_auth());
    return desktop_auth_page_view(stored);
}

std::expected<std::string, std::string> desktop_token_for_call(std::string_view absent_message) {
    auto stored = KVH_TRY(read_desktop_auth());
    if (!stored) return std::unexpected(std::string(absent_message));
    return std::move(stored->auth.desktop_token);
}

}  // namespace korvanta::account
