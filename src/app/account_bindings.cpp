/*
 * Declares the account commands a page can call, tying each name to a function and to the readers
 * of its arguments. Readers run in the order written, and the first refusal ends the call before
 * the function is reached. The values read become the function's arguments in that same order.
 * Reading and clearing the desktop authentication are sync; the other commands run in their own
 * task.
 */
#include "account/benchmark_sync.hpp"
#include "account/desktop_auth.hpp"
#include "account/machine_actions.hpp"
#include "account/machine_sync.hpp"
#include "account/pairing.hpp"
#include "account/release_metadata.hpp"
#include "account/token_revocation.hpp"
#include "account/updates_feedback.hpp"
#include "app/bindings.hpp"
#include "inspection/machine_records.hpp"
#include "model_runtime/records.hpp"

namespace korvanta::app {

// unused_app lists "app" among the injected names but adds no argument. The four readers of
// sync_benchmark_with_token thus yield three values: scan, benchmark and proof. Dropping
// unused_app would change the names the table reports, not the call.
std::vector<CommandBinding> account_bindings() {
    return {
        async_command("fetch_desktop_manifest", account::fetch_desktop_manifest),
        async_command("fetch_content_signals", account::fetch_content_signals),
        async_command("fetch_release_metadata", account::fetch_release_metadata),
        async_command("sync_desktop", account::sync_desktop, arg::record("request", account::read_sync_request)),
        async_command(
            "start_pairing",
            [](const std::optional<inspection::MachineScan>& scan) {
                // Only the machine's name goes on to pairing, and a missing scan becomes nullopt,
                // not an empty name. The lambda must accept exactly the values read, since
                // trailing defaults are filled in only for plain function pointers.
                return account::start_pairing(scan ? std::optional<std::string>(scan->name) : std::nullopt);
            },
            arg::optional_record("scan", inspection::read_machine_scan_value)),
        async_command("claim_pairing", account::claim_pairing, inject::unused_app,
                      arg::record("request", account::read_pair_claim_request)),
        sync_command("get_desktop_auth", account::get_desktop_auth_command, inject::unused_app),
        sync_command("clear_desktop_auth", account::clear_desktop_auth, inject::unused_app),
        async_command("revoke_desktop_auth", account::revoke_desktop_auth, inject::unused_app),
        async_command("sync_desktop_with_token", account::sync_desktop_with_token, inject::unused_app,
                      arg::record("scan", inspection::read_machine_scan_value)),
        async_command("create_share_report_with_token", account::create_share_report_with_token, inject::unused_app,
                      arg::machine_number("machineId")),
        async_command("revoke_machine_share_with_token", account::revoke_machine_share_with_token, inject::unused_app,
                      arg::machine_number("machineId")),
        async_command("delete_machine_with_token", account::delete_machine_with_token, inject::unused_app,
                      arg::machine_number("machineId")),
        async_command("fetch_desktop_updates_with_token", account::fetch_desktop_updates_with_token,
                      inject::unused_app),
        async_command("send_feedback_with_token", account::send_feedback_with_token, inject::unused_app,
                      arg::record("request", account::read_feedback_request)),
        async_command("fetch_desktop_recallsmith_with_token", account::fetch_desktop_recallsmith_with_token,
                      inject::unused_app, arg::machine_number("machineId")),
        async_command("sync_benchmark_with_token", account::sync_benchmark_with_token, inject::unused_app,
                      arg::record("scan", inspection::read_machine_scan_value),
                      arg::record("benchmark", model_runtime::read_benchmark_result), arg::optional_json("proof")),
    };
}

}  // namespace korvanta::app
