/*
 * Checks an installed catalogue model by size and SHA-256, and deletes it after a confirmation.
 * The request's id is resolved to a catalogue entry, the desktop configuration gives the final
 * path, and verify_catalog_model_file does the checking for both features. Removal runs in two
 * phases around a native dialog: prepare_model_removal verifies and builds the dialog texts, then
 * remove_catalog_model verifies again before unlinking. The FileIdentity taken in the first phase
 * is passed to the second, which ties the user's consent to one particular file.
 */
#include "image/model_verification.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "core/unique_fd.hpp"
#include "core/json_records.hpp"
#include "core/task_runtime.hpp"
#include "core/time.hpp"
#include "image/hash_worker.hpp"
#include "image/model_download_state.hpp"
#include "image/model_install_plan.hpp"
#include "core/try.hpp"

namespace korvanta::image {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUninspectable = "Impossible d'inspecter le modèle du catalogue.";
constexpr std::string_view kChanged = "Le modèle a changé depuis la confirmation ; suppression refusée.";

// Device and inode tell a replaced file from the original, and the size reveals a change of
// length. An in-place rewrite of equal length keeps the same identity, which is why removal also
// hashes again.
FileIdentity identity_of(const struct stat& st) {
    return {st.st_dev, st.st_ino, static_cast<std::uint64_t>(st.st_size)};
}

// Reads the configuration at each call, so the path follows the configuration as it is at that
// moment. Of the error, just its detail text is passed on.
std::expected<fs::path, std::string> final_file_of(const CatalogModel& model) {
    auto models = read_comfyui_desktop_config();
    if (!models) return std::unexpected(models.error().detail);
    return model_paths(*models, model.filename).final_file;
}

}  // namespace

nlohmann::ordered_json to_json(const ModelVerification& v) {
    nlohmann::ordered_json out;
    out["schema_version"] = kVerificationSchema;
    out["model_id"] = v.model.id;
    out["label"] = v.model.label;
    out["status"] = v.status;
    out["filename"] = v.model.filename;
    out["expected_size_bytes"] = v.model.size_bytes;
    out["observed_size_bytes"] = core::write_optional_u64(v.observed_size_bytes);
    out["expected_sha256"] = v.model.sha256;
    out["observed_sha256"] = core::write_optional_string(v.observed_sha256);
    out["size_verified"] = v.size_verified;
    out["sha256_verified"] = v.sha256_verified;
    // The report holds the bare filename and leaves out both the path and the file identity.
    out["file_contents_exported"] = false;
    out["absolute_path_exposed"] = false;
    return out;
}

nlohmann::ordered_json to_json(const ModelRemoval& r) {
    nlohmann::ordered_json out;
    out["schema_version"] = kRemovalSchema;
    out["model_id"] = r.model.id;
    out["label"] = r.model.label;
    // Status and hash flag are constants because remove_catalog_model builds a ModelRemoval only
    // after the hash matched and unlink succeeded.
    out["status"] = "removed";
    out["filename"] = r.model.filename;
    out["removed_at_ms"] = r.removed_at_ms;
    out["sha256_verified_before_removal"] = true;
    out["partial_removed"] = false;
    out["other_files_removed"] = false;
    out["absolute_path_exposed"] = false;
    return out;
}

// A missing or wrong file is a successful answer with its own status; the error branch is for
// files that could not be examined. Fields are filled in as the checks advance, so an early return
// shows how far they got.
std::expected<ModelVerification, std::string> verify_catalog_model_file(const CatalogModel& model,
                                                                        const fs::path& final_file) {
    ModelVerification v;
    v.model = model;
    v.status = "not_found";
    struct stat st {};
    if (::lstat(final_file.c_str(), &st) != 0) {
        // Only ENOENT proves absence. Another failure, such as a denied permission, must not be
        // reported as "not_found".
        if (errno == ENOENT) return v;
        return std::unexpected(std::string(kUninspectable));
    }
    // lstat doesn't follow links, so a link or a folder at this path counts as "not_found", with
    // no observed size.
    if (!S_ISREG(st.st_mode)) return v;
    v.observed_size_bytes = static_cast<std::uint64_t>(st.st_size);
    v.status = "mismatch";
    // A different size already rules out a match, so the costly hash is skipped. With 100 bytes
    // expected and 90 found, the result is "mismatch", observed size 90 and no observed hash.
    if (*v.observed_size_bytes != model.size_bytes) return v;
    // The descriptor hashed is the entry just looked at: no link, same inode.
    core::UniqueFd fd(::open(final_file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // The open above is non-blocking so that a FIFO put at this path since the lstat can't make it
    // wait; the regular-file test below then refuses it.
    struct stat opened {};
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        identity_of(opened) != identity_of(st))
        return std::unexpected(std::string(kUninspectable));
    auto digest = sha256_fd_hex(fd.get());
    if (!digest) return std::unexpected(std::string("Impossible de calculer le SHA-256 du modèle."));
    v.size_verified = true;
    // A plain text comparison, so the catalogue digest must use the same letter case as
    // sha256_fd_hex returns.
    v.sha256_verified = *digest == model.sha256;
    v.status = v.sha256_verified ? "verified" : "mismatch";
    // Moved out after the comparison above, which still needs the digest.
    v.observed_sha256 = std::move(*digest);
    // Taken from the descriptor that was hashed. It is set whether or not the hash matched, and
    // stays empty on the earlier returns.
    v.identity = identity_of(opened);
    return v;
}

std::expected<ModelVerification, std::string> verify_catalog_model(const ImageModelRequest& request,
                                                                   const ModelLibrarySettings& settings) {
    // The id is looked up first, so an unknown model fails before the configuration is read.
    auto model = KVH_TRY(find_catalog_model(request.model_id, settings.models));
    auto final_file = KVH_TRY(final_file_of(model));
    return verify_catalog_model_file(model, final_file);
}

// The first phase of a removal: it deletes nothing and returns what the dialog shows, together
// with the verification behind it.
std::expected<RemovalConfirmation, std::string> prepare_model_removal(ImageModelLibraryState& state,
                                                                      const ImageModelRequest& request,
                                                                      const ModelLibrarySettings& settings) {
    // Comes before the verification so that a running download refuses the request without first
    // hashing a large file. The slot pointer is dereferenced, so it must be set.
    KVH_TRY(ensure_no_active_image_download(*state.slot));
    auto verified = KVH_TRY(verify_catalog_model(request, settings));
    if (!verified.sha256_verified)
        return std::unexpected(std::string("Seul un modèle du catalogue vérifié peut être supprimé par Korvanta."));
    RemovalConfirmation out;
    out.title = "Supprimer un modèle ComfyUI";
    out.text = "Vovaz Helmora va supprimer le modèle vérifié suivant de la catégorie checkpoints :\n\n" +
               verified.model.label + "\n" + verified.model.filename +
               "\n\nLe SHA-256 sera revérifié juste avant la suppression. Aucun autre fichier ne sera touché.";
    out.confirm_label = "Supprimer le modèle";
    out.cancel_label = "Conserver";
    out.verification = std::move(verified);
    return out;
}

// Repeats the checks of the first phase instead of relying on them, since the dialog may have
// stayed open for long and a download may have started or the file changed in between.
std::expected<ModelRemoval, std::string> remove_catalog_model(ImageModelLibraryState& state,
                                                              const ImageModelRequest& request,
                                                              const std::optional<FileIdentity>& confirmed,
                                                              const ModelLibrarySettings& settings) {
    KVH_TRY(ensure_no_active_image_download(*state.slot));
    auto model = KVH_TRY(find_catalog_model(request.model_id, settings.models));
    auto final_file = KVH_TRY(final_file_of(model));
    auto verified = KVH_TRY(verify_catalog_model_file(model, final_file));
    // Without a confirmed identity, the matching hash is enough. With one, a fresh copy holding
    // identical bytes is still refused, because its inode differs from that of the confirmed file.
    if (!verified.sha256_verified || (confirmed && verified.identity != *confirmed))
        return std::unexpected(std::string(kChanged));
    // Still the entry that was hashed, right before it goes.
    struct stat st {};
    // Dereferencing the identity is valid here: sha256_verified is true only on the path that also
    // sets it.
    if (::lstat(final_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || identity_of(st) != *verified.identity)
        return std::unexpected(std::string(kChanged));
    if (::unlink(final_file.c_str()) != 0)
        return std::unexpected(std::string("Impossible de supprimer le modèle vérifié."));
    // The model is moved because this is its last use; the path was derived from it earlier.
    return ModelRemoval{.model = std::move(model), .removed_at_ms = core::to_json_u64(core::now_ms())};
}

std::expected<ModelVerification, std::string> verify_comfyui_catalog_model(const ImageModelRequest& request,
                                                                           const ModelLibrarySettings& settings) {
    // There are two layers of result. The prefix marks a failure of the task itself, while an
    // error from verify_catalog_model is returned inside the value with its own text.
    return KVH_TRY_PREFIXED("Vérification modèle IA Image interrompue : ", core::TaskRuntime::instance().block_on([&] {
        return verify_catalog_model(request, settings);
    }));
}

std::expected<ModelRemoval, std::string> remove_comfyui_catalog_model(core::AppHandle& app,
                                                                      ImageModelLibraryState& state,
                                                                      const ImageModelRequest& request,
                                                                      const ModelLibrarySettings& settings) {
    auto& runtime = core::TaskRuntime::instance();
    // The inner macro unwraps the task's result and the outer one the preparation's own, so either
    // failure ends the command before a dialog appears.
    auto prepared =
        KVH_TRY(KVH_TRY_PREFIXED("Préflight suppression IA Image interrompu : ",
                                 runtime.block_on([&] { return prepare_model_removal(state, request, settings); })));
    const RemovalConfirmation& confirmation = prepared;
    // The dialog is shown between the two block_on calls, so no pool task is held while the user
    // decides.
    auto agreed = KVH_TRY(core::ask_native_confirmation(app, confirmation.title, confirmation.text,
                                                        confirmation.confirm_label, confirmation.cancel_label));
    if (!agreed) return std::unexpected(std::string(kRemovalRefusedByUser));
    // Passing this identity on is what makes the second phase refuse a file other than the one the
    // user agreed to delete.
    const auto identity = confirmation.verification.identity;
    return KVH_TRY_PREFIXED("Suppression modèle IA Image interrompue : ",
                            runtime.block_on([&] { return remove_catalog_model(state, request, identity, settings); }));
}

}  // namespace korvanta::image
