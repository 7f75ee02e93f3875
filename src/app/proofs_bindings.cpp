/*
 * Builds the command table for signed proofs, tying four command names to handlers in the proofs
 * namespace. Every command takes one record argument called request, with a reader of its own.
 */
#include "app/bindings.hpp"
#include "proofs/proof_export.hpp"
#include "proofs/verify_link.hpp"

namespace korvanta::app {

// The signed proofs: the bundle's export and verification, the verify link's
// creation and verification, in catalogue order.
std::vector<CommandBinding> proofs_bindings() {
    // The bundle export is the one async entry and the one given the app; inject::unused_app marks
    // two handlers without use for it.
    return {
        async_command("export_brevant_proof_bundle", proofs::export_brevant_proof_bundle, inject::app,
                      arg::record("request", proofs::read_export_proof_request)),
        sync_command("verify_brevant_proof_bundle", proofs::verify_brevant_proof_bundle, inject::unused_app,
                     arg::record("request", proofs::read_verify_proof_request)),
        sync_command("export_brevant_verify_link", proofs::export_brevant_verify_link, inject::unused_app,
                     arg::record("request", proofs::read_build_verify_link_request)),
        sync_command("verify_brevant_verify_link", proofs::verify_brevant_verify_link,
                     arg::record("request", proofs::read_verify_verify_link_request)),
    };
}

}  // namespace korvanta::app
