#include "app/bindings.hpp"
#include "ledger/evidence_append.hpp"

namespace korvanta::app {

// The evidence ledger's append, read and reset, in catalogue order.
std::vector<CommandBinding> ledger_bindings() {
    return {
        sync_command("append_evidence_entry", ledger::append_evidence_entry, inject::unused_app,
                     arg::record("request", ledger::read_append_evidence_request)),
        sync_command("get_evidence_ledger", ledger::get_evidence_ledger, inject::unused_app),
        sync_command("clear_evidence_ledger", ledger::clear_evidence_ledger, inject::unused_app),
    };
}

}  // namespace korvanta::app
