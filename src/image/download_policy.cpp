/*
 * Decides whether a model download may contact an address, follow a redirect or continue a partial
 * file. The URL checks parse text with libcurl and make no request, and the file checks read
 * metadata only. Refusals that carry a reason are built from one table of codes and French
 * messages, while the host and redirect checks answer with a plain bool. The size found for a
 * partial file can serve as the offset that a resumed answer is then checked against.
 */
#include "image/download_policy.hpp"

#include <curl/curl.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <memory>

#include "core/text.hpp"

namespace korvanta::image {

namespace {

struct Failure {
    std::string_view code;
    std::string_view message;
};

// Every failure class of a download with its French text.
constexpr Failure kFailures[] = {
    {"destination_invalid", "La destination ComfyUI n'est pas valide."},
    {"destination_create_failed", "La catégorie checkpoints ne peut pas être créée."},
    {"target_appeared", "Un fichier final est apparu après le préflight ; aucun écrasement n'a été tenté."},
    {"partial_unreadable", "Le fichier temporaire ne peut pas être inspecté."},
    {"partial_conflict", "Le nom temporaire réservé est occupé par un élément non fiable."},
    {"partial_size_invalid", "Le fichier partiel dépasse la taille officielle ; reprise refusée."},
    {"source_url_invalid", "La source épinglée du catalogue n'est pas une URL valide."},
    {"source_untrusted", "La source du catalogue ne respecte plus la politique HTTPS approuvée."},
    {"https_client_unavailable", "Le client HTTPS local ne peut pas être initialisé."},
    {"source_unreachable", "La source officielle ne répond pas ; le fichier partiel reste disponible pour une reprise."},
    {"resume_rejected", "La source officielle a refusé la reprise ; le fichier partiel reste intact."},
    {"content_range_missing", "La source n'a pas confirmé la plage de reprise ; le partiel reste intact."},
    {"content_range_invalid", "La source a retourné une plage de reprise invalide."},
    {"content_range_mismatch", "La plage de reprise ne correspond pas au catalogue épinglé."},
    {"source_http_status", "La source officielle a refusé le téléchargement ; aucun fichier final n'a été créé."},
    {"declared_size_too_large", "La source annonce une taille supérieure au catalogue ; installation refusée."},
    {"partial_open_failed", "Le fichier temporaire du modèle ne peut pas être ouvert."},
    {"stream_interrupted", "Le flux a été interrompu ; le fichier partiel reste disponible pour une reprise."},
    {"received_size_too_large", "Le flux dépasse la taille officielle ; le fichier temporaire a été rejeté."},
    {"partial_write_failed", "L'écriture locale a échoué ; le fichier final n'a pas été créé."},
    {"partial_flush_failed", "La finalisation du fichier temporaire a échoué."},
    {"partial_sync_failed", "La synchronisation du fichier temporaire a échoué."},
    {"received_size_incomplete",
     "Le téléchargement est incomplet ; le fichier partiel reste disponible pour une reprise."},
    {"state_unavailable", "L'état local du téléchargement n'est plus disponible."},
    {"hash_worker_interrupted", "La vérification locale a été interrompue ; le fichier final n'a pas été créé."},
    {"hash_read_failed", "Le fichier temporaire ne peut pas être relu pour vérification."},
    {"sha256_mismatch", "Le SHA-256 ne correspond pas au catalogue ; le fichier temporaire a été supprimé."},
    {"atomic_rename_failed", "Le modèle vérifié n'a pas pu être déplacé vers son nom final."},
};

struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// libcurl allocates the returned text, so it is copied and then released with curl_free. A part
// that is missing and a part that cannot be read both come back as nullopt.
std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(u, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
}

// Requires at least one character before the dot: for "hf.co", "a.hf.co" passes, while ".hf.co" is
// too short and "myhf.co" has no dot at the boundary. The length test comes first so that the
// index below cannot underflow.
bool ends_at_dot(std::string_view host, std::string_view domain) {
    return !domain.empty() && host.size() > domain.size() + 1 && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

// Accepts digits only, so an empty text, a sign, a space or "*" gives nullopt. A number beyond 64
// bits, such as 18446744073709551616, is reported by from_chars as out of range and also gives
// nullopt.
std::optional<std::uint64_t> decimal_u64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// A code that is not in the table is kept as given and paired with a general message. The
// remove_partial flag is only passed on; nothing is deleted here.
ModelDownloadFailure download_failure(std::string_view code, bool remove_partial) {
    for (const Failure& f : kFailures)
        if (f.code == code) return {std::string(code), std::string(f.message), remove_partial};
    return {std::string(code), "L'installation du modèle a échoué.", remove_partial};
}

bool is_allowed_model_host(std::string_view url, const ModelHosts& hosts) {
    std::unique_ptr<CURLU, UrlFree> u(curl_url());
    if (!u) return false;
    // libcurl needs a null-terminated string, which a string_view does not guarantee.
    const std::string text(url);
    // The flag lets the parser accept schemes that libcurl does not support; the next line then
    // refuses everything but https.
    if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
    if (url_part(u.get(), CURLUPART_SCHEME) != "https") return false;
    const auto user = url_part(u.get(), CURLUPART_USER);
    // An empty user name is let through, whereas a password is refused whenever the parser reports
    // one.
    if ((user && !user->empty()) || url_part(u.get(), CURLUPART_PASSWORD)) return false;
    // A host written with non-ASCII letters is refused before any IDN
    // mapping: none of the allowed hosts needs one.
    auto host = url_part(u.get(), CURLUPART_HOST);
    if (!host || host->empty()) return false;
    // The unsigned type matters: where plain char is signed, bytes from 0x80 up would be negative
    // and never match.
    for (unsigned char c : *host)
        if (c >= 0x80) return false;
    // Only the URL's host is lower-cased, so the names in ModelHosts must already be in lower case
    // to match.
    const std::string lowered = core::ascii_lower(*host);
    // With the default hosts, "hf.co" itself is refused and "cdn.hf.co" is accepted. The last
    // comparison is then already covered by the pinned host's subdomains; it makes a difference
    // when other hosts are passed in.
    return lowered == hosts.pinned_host || ends_at_dot(lowered, hosts.pinned_host) ||
           ends_at_dot(lowered, hosts.storage_domain) || lowered == hosts.exact_storage_host;
}

bool allow_model_redirect(std::string_view next_url, const std::vector<std::string>& requested,
                          const ModelHosts& hosts) {
    // Bounds the chain, since the host check alone would let two allowed hosts redirect to each
    // other endlessly.
    if (requested.size() > 4) return false;
    return is_allowed_model_host(next_url, hosts);
}

// Returns nullopt when the resume may go on. With offset 500 and total 1000, "bytes 500-999/1000"
// passes, while "bytes 0-999/1000" is a mismatch because it would not continue from the end of the
// partial file.
std::optional<ModelDownloadFailure> check_resume_content_range(std::optional<std::string_view> content_range,
                                                               std::uint64_t resume_offset,
                                                               std::uint64_t expected_total) {
    if (!content_range) return download_failure("content_range_missing");
    // A value with unprintable characters is treated as if the header had not been sent.
    for (unsigned char c : *content_range)
        if (c != '\t' && (c < 32 || c > 126)) return download_failure("content_range_missing");
    std::string_view value = *content_range;
    if (!value.starts_with("bytes ")) return download_failure("content_range_invalid");
    value.remove_prefix(6);
    const auto slash = value.find('/');
    if (slash == std::string_view::npos) return download_failure("content_range_invalid");
    const std::string_view range = value.substr(0, slash);
    const std::string_view complete = value.substr(slash + 1);
    const auto dash = range.find('-');
    if (dash == std::string_view::npos) return download_failure("content_range_mismatch");
    const auto first = decimal_u64(range.substr(0, dash));
    const auto total = decimal_u64(complete);
    if (!first || !total || *first != resume_offset || *total != expected_total)
        return download_failure("content_range_mismatch");
    return std::nullopt;
}

// Separates three results: an error, an inner nullopt for no file, and a size, where 0 means an
// empty file that does exist.
std::expected<std::optional<std::uint64_t>, ModelDownloadFailure> inspect_partial_model_file(
    const std::filesystem::path& path) {
    struct stat st {};
    // lstat describes a link itself and not its target, which is what lets the S_ISLNK test below
    // see one.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::optional<std::uint64_t>{};
        return std::unexpected(download_failure("partial_unreadable"));
    }
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return std::unexpected(download_failure("partial_conflict"));
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(st.st_size));
}

// False covers every lstat failure, not just a missing entry; inspect_partial_model_file is the
// one that tells them apart.
bool entry_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace korvanta::image
