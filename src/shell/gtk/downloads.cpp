/*
 * Stores a file handed over by the page and decides which of the page's addresses count as such
 * files. A save makes the folder, writes the bytes under a random temporary name there, cleans the
 * suggested name, then looks for a free path and renames onto it, starting the search again when
 * another writer got there first. The name search takes its lookup as a parameter, so it reads no
 * disk itself. The script at the end runs in the page and supplies the name and base64 bytes.
 */
#include "shell/gtk/downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/fault_text.hpp"
#include "core/file_write.hpp"
#include "core/folder_write.hpp"
#include "core/random_token.hpp"
#include "core/scope_exit.hpp"
#include "core/try.hpp"
#include "core/folder.hpp"
#include "shell/gtk/gtk_host.hpp"

namespace korvanta::shell {

namespace {

constexpr int kMaxDownloadSuffix = 10000;

std::string trimmed_download_name(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

bool path_taken(const std::filesystem::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as taken.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// A new temporary file in folder holding bytes, flushed to disk.
std::expected<std::filesystem::path, std::string> write_temporary(const std::filesystem::path& folder,
                                                                  std::string_view bytes) {
    // Created with the person's usual file mode (0666 less the umask).
    const std::string pattern = (folder / (".korvanta-enregistrement-" + core::random_token_hex().substr(0, 16))).string();
    if (auto written = core::write_new_file(pattern, bytes, 0666); !written) {
        return std::unexpected(core::file_fault_text(folder, written.error().error));
    }
    return std::filesystem::path(pattern);
}

}  // namespace

std::expected<std::filesystem::path, std::string> save_page_file(const std::filesystem::path& folder,
                                                                 std::string_view suggested, std::string_view bytes) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(core::file_fault_text(folder, ec));
    // The temporary sits in the target folder itself, because a rename cannot cross file systems.
    const std::filesystem::path temporary = KVH_TRY(write_temporary(folder, bytes));
    // Removes the temporary on each later return until keep() is called. Declared after temporary
    // and ec, which it captures by reference, so it runs while both still exist.
    core::ScopeExit drop_temporary([&] { std::filesystem::remove(temporary, ec); });
    const std::string name = download_file_name(suggested);
    // Another writer may take the free name between the look and the rename:
    // then the next free one.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Each pass searches again from the bare name: if "a.txt" was free but is taken before the
        // rename, the next pass yields "a (1).txt".
        const auto target = free_download_path(folder, name, &path_taken);
        if (!target) break;
        auto renamed = core::rename_no_replace(temporary, *target);
        if (renamed) {
            drop_temporary.keep();
            return *target;
        }
        // A target that now exists means a lost race, worth another pass; otherwise the rename
        // failed for a reason a new name would not cure.
        if (!path_taken(*target)) return std::unexpected(renamed.error());
    }
    return std::unexpected(std::string("aucun nom libre pour ") + name);
}

std::string download_file_name(std::string_view suggested) {
    const auto slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
    std::string kept;
    for (char c : suggested) {
        const auto byte = static_cast<unsigned char>(c);
        // The unsigned byte matters: where char is signed, UTF-8 bytes from 0x80 up would be
        // negative and be dropped.
        if (byte >= 0x20 && byte != 0x7f) kept += c;
    }
    std::string name = trimmed_download_name(kept);
    // Tested last, since the earlier steps can produce these names: "docs/" becomes empty, and two
    // dots around a control character become "..".
    if (name.empty() || name == "." || name == "..") return std::string(kFallbackDownloadName);
    return name;
}

std::optional<std::filesystem::path> free_download_path(
    const std::filesystem::path& folder, const std::string& name,
    const std::function<bool(const std::filesystem::path&)>& taken) {
    std::filesystem::path candidate = folder / name;
    if (!taken(candidate)) return candidate;
    // The extension is what follows the last dot, unless the dot starts the name.
    const auto dot = name.rfind('.');
    // "a.tar.gz" gives "a.tar (1).gz", while ".profile" has no extension and gives ".profile (1)".
    const bool has_extension = dot != std::string::npos && dot > 0;
    const std::string stem = has_extension ? name.substr(0, dot) : name;
    const std::string extension = has_extension ? name.substr(dot) : std::string();
    for (int n = 1; n <= kMaxDownloadSuffix; ++n) {
        candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
        if (!taken(candidate)) return candidate;
    }
    return std::nullopt;
}

bool is_app_blob_uri(std::string_view uri) {
    constexpr std::string_view prefix = "blob:";
    // Refuses a bare "blob:" and keeps the loop below within uri.
    if (uri.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // Setting bit 0x20 lowercases an ASCII letter, so "BLOB:" matches too; ':' already has
        // that bit.
        if ((uri[i] | 0x20) != prefix[i]) return false;
    }
    return is_app_origin_uri(uri.substr(prefix.size()));
}

// The listener runs in the capture phase, before the link's own handlers, and picks up the blob at
// once, so a later revocation does not lose it. Sends are chained on one promise, and the catch
// lets the next file go after a failed one. Bytes become text 0x8000 at a time because engines
// limit the arguments of one call.
const std::string_view kPageFileScript = R"js((function () {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvantaSave;
  if (!handler) return;
  // The page's own blobs by address, until it revokes them.
  const blobs = new Map();
  const createObjectURL = URL.createObjectURL;
  const revokeObjectURL = URL.revokeObjectURL;
  URL.createObjectURL = function (object) {
    const url = createObjectURL.call(URL, object);
    if (object instanceof Blob) blobs.set(url, object);
    return url;
  };
  URL.revokeObjectURL = function (url) {
    blobs.delete(String(url));
    return revokeObjectURL.call(URL, url);
  };
  const base64 = (buffer) => {
    const bytes = new Uint8Array(buffer);
    let text = '';
    for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
    return btoa(text);
  };
  let sending = Promise.resolve();
  window.addEventListener('click', (event) => {
    const link = event.target instanceof Element ? event.target.closest('a[download]') : null;
    const blob = link ? blobs.get(link.href) : undefined;
    if (!blob) return;
    event.preventDefault();
    const name = link.getAttribute('download') || '';
    sending = sending
      .then(() => blob.arrayBuffer())
      .then((buffer) => handler.postMessage(JSON.stringify({ name, data: base64(buffer) })))
      .catch(() => {});
  }, true);
})();
)js";

}  // namespace korvanta::shell
