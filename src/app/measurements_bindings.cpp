#include "app/bindings.hpp"
#include "inspection/machine_scan.hpp"
#include "measurements/measurement_record.hpp"

namespace korvanta::app {

std::vector<CommandBinding> measurements_bindings() {
    return {
        async_command(
            "export_measurement_record",
            [](const inspection::MachineScan& scan, const measurements::MeasurementExportRequest& request) {
                return measurements::build_measurement_record(scan, request);
            },
            arg::record("scan", inspection::read_machine_scan_value),
            arg::record("request", measurements::read_measurement_export_request)),
    };
}

}  // namespace korvanta::app
