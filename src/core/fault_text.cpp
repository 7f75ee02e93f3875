/*
 * Builds the French sentences that tell why a file, a folder, an HTTP exchange or a listening
 * socket failed. File texts start with quoted_file_name and add either a fixed ending or the
 * phrase errno_reason picks for an error number; HTTP texts name the host through http_host_text.
 * with_reason joins such a reason to a longer message. The functions work only on their arguments:
 * paths are taken apart as text, without looking at the disk.
 */
#include "core/fault_text.hpp"

#include <cerrno>

namespace korvanta::core {

namespace {

// What follows the name for a system error number.
std::string errno_reason(int err) {
    // Each phrase starts with its verb so that it can follow any subject, and those like "est
    // occupé" agree with a masculine singular one. A new phrase has to fit the same pattern.
    switch (err) {
        case ENOENT: return "est introuvable";
        case EACCES:
        case EPERM: return "n'est pas accessible : permission refusée";
        case ENOSPC:
        case EDQUOT: return "ne peut pas être écrit : plus de place sur le disque";
        case EISDIR: return "est un dossier";
        case ENOTDIR: return "est hors d'atteinte : un élément de son chemin n'est pas un dossier";
        // With O_NOFOLLOW, open() reports a link as ELOOP.
        case ELOOP: return "est un lien";
        // open() gives ENXIO for a socket, or for a pipe opened for writing without blocking while
        // nobody reads it.
        case ENXIO: return "n'est pas un fichier ordinaire (lien, tube, dossier ou périphérique)";
        case EEXIST: return "existe déjà";
        case ENOTEMPTY: return "n'est pas vide";
        case EROFS: return "est sur un disque en lecture seule";
        case EIO: return "ne peut pas être lu ou écrit : erreur du disque";
        case EFBIG: return "dépasse la taille que le disque permet";
        case ENAMETOOLONG: return "porte un nom trop long";
        case EMFILE:
        case ENFILE: return "ne peut pas être ouvert : trop de fichiers ouverts";
        case ENOMEM: return "ne peut pas être traité : mémoire insuffisante";
        case EBUSY:
        case ETXTBSY: return "est occupé";
        case EXDEV: return "ne peut pas changer de disque";
        case EPIPE: return "n'est plus lu : l'autre bout est fermé";
        // Keeps the number so that an unlisted error can still be told apart: 22 gives "est refusé
        // par le système (erreur 22)".
        default: return "est refusé par le système (erreur " + std::to_string(err) + ")";
    }
}

}  // namespace

// The last name of the path, even when it ends with a separator.
std::string quoted_file_name(const std::filesystem::path& path) {
    std::filesystem::path name = path.filename();
    // For "data/logs/" filename() is empty; parent_path() drops the separator and its filename is
    // "logs".
    if (name.empty()) name = path.parent_path().filename();
    return "« " + name.string() + " »";
}

// The subject is used as given, without guillemets: "le dossier de données" with ENOSPC gives "le
// dossier de données ne peut pas être écrit : plus de place sur le disque".
std::string fault_text(std::string_view subject, int error_number) {
    return std::string(subject) + " " + errno_reason(error_number);
}

std::string file_fault_text(const std::filesystem::path& path, int error_number) {
    return fault_text(quoted_file_name(path), error_number);
}

// Only the value is read and the category is ignored, so error has to carry errno numbers.
std::string file_fault_text(const std::filesystem::path& path, const std::error_code& error) {
    // The file system's errors are the system's error numbers.
    return file_fault_text(path, error.value());
}

std::string folder_not_plain_text(const std::filesystem::path& path) {
    return quoted_file_name(path) + " " + std::string(kFolderNotPlain);
}

std::string folder_moved_text(const std::filesystem::path& path) {
    return quoted_file_name(path) + " a été déplacé ou remplacé pendant l'écriture";
}

// Quotes the name whole. quoted_file_name would cut "a/b" down to "b" and hide why it was refused.
std::string not_a_file_name_text(std::string_view name) {
    return "« " + std::string(name) + " » n'est pas un nom de fichier";
}

// Already ends with a period, unlike the reasons meant for with_reason, which adds one.
std::string store_busy_text(const std::filesystem::path& path) {
    return quoted_file_name(path) +
           " est en cours d'utilisation par une autre fenêtre ou un autre processus de l'application ; réessayez "
           "dans un instant.";
}

std::string with_reason(std::string_view message, std::string_view reason) {
    std::string sentence(reason);
    // Only an ASCII letter is raised: "une autre" becomes "Une autre", while a reason starting
    // with "«" or an accented letter, several bytes in UTF-8, is left alone.
    if (!sentence.empty() && sentence[0] >= 'a' && sentence[0] <= 'z')
        sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
    return std::string(message) + " " + sentence + ".";
}

// The number shown is the limit, not the size of the file.
std::string file_too_large_text(const std::filesystem::path& path, std::size_t max_bytes) {
    return quoted_file_name(path) + " dépasse " + std::to_string(max_bytes) + " octets";
}

// Same wording as the ENXIO phrase in errno_reason, so the person reads one sentence however the
// file was refused; change both together.
std::string file_not_regular_text(const std::filesystem::path& path) {
    return quoted_file_name(path) + " n'est pas un fichier ordinaire (lien, tube, dossier ou périphérique)";
}

std::string file_not_utf8_text(const std::filesystem::path& path) {
    return quoted_file_name(path) + " n'est pas du texte UTF-8";
}

std::string http_host_text(std::string_view host) {
    return host.empty() ? std::string("le serveur") : "« " + std::string(host) + " »";
}

std::string http_fault_text(std::string_view host, HttpFault fault) {
    const std::string who = http_host_text(host);
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when HttpFault grows. The value other leaves the switch for the general sentence below.
    switch (fault) {
        case HttpFault::name_not_found: return who + " est introuvable : son nom ne donne aucune adresse";
        case HttpFault::refused: return who + " refuse la connexion ou reste hors d'atteinte";
        case HttpFault::timed_out: return "l'échange avec " + who + " dépasse le délai";
        case HttpFault::tls:
            return "la connexion sécurisée avec " + who + " échoue : certificat ou négociation refusés";
        case HttpFault::interrupted: return "la connexion avec " + who + " est coupée avant la fin de la réponse";
        case HttpFault::too_large: return "la réponse de " + who + " dépasse la taille permise";
        case HttpFault::stopped: return "l'échange avec " + who + " est arrêté avant sa fin";
        // The one sentence that leaves out the host, since an invalid address may not contain one.
        case HttpFault::invalid_address: return "l'adresse n'est pas une adresse http ou https valide";
        case HttpFault::other: break;
    }
    return "l'échange avec " + who + " échoue";
}

// Has its own table because the same number means something else for a port: EACCES here is about
// listening, not about access to a file.
std::string listen_fault_text(std::string_view address, int error_number) {
    std::string reason;
    switch (error_number) {
        case EADDRINUSE: reason = "le port est déjà utilisé par un autre programme"; break;
        case EACCES:
        case EPERM: reason = "le système n'autorise pas l'écoute sur ce port"; break;
        case EADDRNOTAVAIL: reason = "cette adresse n'existe pas sur cette machine"; break;
        case EMFILE:
        case ENFILE: reason = "trop de fichiers ouverts"; break;
        case ENOMEM:
        case ENOBUFS: reason = "mémoire insuffisante"; break;
        // "refusée" agrees with "écoute", which opens the sentence, so the masculine phrase of
        // errno_reason would not fit.
        default: reason = "refusée par le système (erreur " + std::to_string(error_number) + ")"; break;
    }
    return "écoute impossible sur " + std::string(address) + " : " + reason;
}

}  // namespace korvanta::core
