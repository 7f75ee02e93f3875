/*
 * Declares the commands that store snapshots, build the measurement record and the recallsmith
 * output, and export or open the vault. They get the machine scan from the page as an argument, so
 * what is saved or exported describes the scan the page sends. Only the measurement record export
 * is async; the others run on the dispatching thread.
 */
#include "app/bindings.hpp"
#include "inspection/machine_records.hpp"
#include "inspection/machine_scan.hpp"
#include "measurements/measurement_record.hpp"
#include "measurements/memory_file.hpp"
#include "measurements/snapshots.hpp"
#include "measurements/vault_export.hpp"

namespace korvanta::app {

std::vector<CommandBinding> measurements_bindings() {
    // The four commands that take a scan use one reader, the same as check_compatibility, so they
    // accept the same form. Compatibility and benchmark are optional JSON and name no record
    // reader here.
    return {
        sync_command("save_local_snapshot", measurements::save_local_snapshot, inject::app,
                     arg::record("scan", inspection::read_machine_scan_value), arg::optional_json("compatibility"),
                     arg::optional_json("benchmark")),
        sync_command("list_local_snapshots", measurements::list_local_snapshots, inject::app),
        sync_command("delete_local_snapshot", measurements::delete_local_snapshot, inject::app,
                     arg::text("snapshotId")),
        sync_command("clear_local_snapshots", measurements::clear_local_snapshots, inject::app),
        async_command(
            "export_measurement_record",
            [](const inspection::MachineScan& scan, const measurements::MeasurementExportRequest& request) {
                // The lambda fixes the call to two parameters, scan and then request, in the order
                // of the two records declared after it; swapping one pair means swapping the
                // other.
                return measurements::build_measurement_record(scan, request);
            },
            arg::record("scan", inspection::read_machine_scan_value),
            arg::record("request", measurements::read_measurement_export_request)),
        sync_command("generate_recallsmith", measurements::generate_recallsmith,
                     arg::record("scan", inspection::read_machine_scan_value), arg::optional_json("compatibility")),
        sync_command("export_obsidian_vault", measurements::export_obsidian_vault, inject::app,
                     arg::record("scan", inspection::read_machine_scan_value), arg::optional_json("compatibility"),
                     arg::optional_json("benchmark"), arg::optional_text("memoryMarkdown")),
        sync_command("open_obsidian_vault", measurements::open_obsidian_vault, inject::app, arg::text("path")),
    };
}

}  // namespace korvanta::app
