#pragma once
// Why a file, a folder or an HTTP exchange failed, in French, said once for
// every feature. No text of the system's own (its error names, libcurl's
// messages) goes into them: a reason the tables do not know is told by its
// number.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace korvanta::core {

// The file's last name between guillemets: « NAME ».
std::string quoted_file_name(const std::filesystem::path& path);

// Why a stored file or folder failed, in French, naming it and never its
// bytes: « NAME » and the reason the system's error number gives (no
// permission, no space, a folder, missing...), or the error number itself
// when no sentence fits.
std::string file_fault_text(const std::filesystem::path& path, int error_number);
// The same reason after another subject than a file's name ("le dossier de
// données").
std::string fault_text(std::string_view subject, int error_number);
std::string file_fault_text(const std::filesystem::path& path, const std::error_code& error);
// A link, a file or a device where a folder of the data folder must be.
inline constexpr std::string_view kFolderNotPlain = "n'est pas un dossier ordinaire (lien, fichier ou périphérique)";
std::string folder_not_plain_text(const std::filesystem::path& path);
// A folder that left its place (moved, removed, swapped for a link) while
// a file was written in it.
std::string folder_moved_text(const std::filesystem::path& path);
// A name that is not one file name of a folder ("", ".", "..", a path).
std::string not_a_file_name_text(std::string_view name);
// A store's file whose lock another window or process of the application
// held for longer than a store waits: a sentence of its own.
std::string store_busy_text(const std::filesystem::path& path);
// The reason a store gives when another call of this process kept its turn
// for longer than a store waits.
inline constexpr std::string_view kStoreTurnBusy =
    "une autre opération de l'application l'utilise encore ; réessayez dans un instant";
// A store's refusal in its own words, a full sentence kept as it is, then
// the reason as a sentence of its own, its first letter a capital: "Lecture
// du registre Parlavel impossible. « registry-v1.json » est un dossier."
std::string with_reason(std::string_view message, std::string_view reason);

// The refusals of a stored file before or while its bytes are read: over
// the cap, not a regular file, not UTF-8 where text is stored.
std::string file_too_large_text(const std::filesystem::path& path, std::size_t max_bytes);
std::string file_not_regular_text(const std::filesystem::path& path);
std::string file_not_utf8_text(const std::filesystem::path& path);

// How an HTTP exchange failed, as the person is told it.
enum class HttpFault {
    name_not_found,   // the host's name does not resolve
    refused,          // nothing listens there, or it cannot be reached
    timed_out,        // no answer, or not all of it, in time
    tls,              // certificate or handshake refused
    interrupted,      // connection reset, answer cut short
    too_large,        // over the size cap
    stopped,          // ended by the application itself (a reader, a cancel)
    invalid_address,  // not an http or https address
    other,
};

// The host as these sentences name it: « HOST », or "le serveur" when
// there is none.
std::string http_host_text(std::string_view host);
// One French sentence for the fault, naming the host (http_host_text), to
// follow a colon or stand in brackets.
std::string http_fault_text(std::string_view host, HttpFault fault);

// Why a local server cannot listen on ADDRESS ("127.0.0.1:PORT"): "écoute
// impossible sur ADDRESS : " and the reason the error number gives (the port
// already used, not allowed, no such address...).
std::string listen_fault_text(std::string_view address, int error_number);

// libcurl that cannot start (its global set-up or a handle refused).
inline constexpr std::string_view kHttpClientUnavailable = "le client HTTP ne peut pas démarrer";

}  // namespace korvanta::core
