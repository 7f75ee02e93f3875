#pragma once
// The long benchmark history: one append-only JSON-lines file in the
// application data folder, the process-wide lock that guards it (an import
// and a clear also hold the store lock beside the file, against another
// process), and the import, list and clear commands.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "proofs/benchmark_history_records.hpp"

namespace korvanta::core {
class AppHandle;
}

namespace korvanta::proofs {

inline constexpr std::string_view kHistoryFileName = "brevant-benchmark-history-v1.jsonl";
inline constexpr std::string_view kHistoryStatusSchema = "korvanta.brevant_benchmark_history_status.v1";
inline constexpr std::string_view kHistoryPageSchema = "korvanta.brevant_benchmark_history_page.v1";
inline constexpr std::uint64_t kHistoryDefaultLimit = 80;
inline constexpr std::uint64_t kHistoryMaxLimit = 200;
// A line longer than this is not read into memory: it is counted invalid.
inline constexpr std::size_t kHistoryLineCap = 4 * 1024 * 1024;
// The file's bound, read or appended to: 8,192 lines of the longest entry
// the check lets through (256 MiB), some 200,000 entries of the usual size.
inline constexpr std::size_t kHistoryMaxBytes = 8192 * (kHistoryEntryMaxBytes + 1);

inline constexpr std::string_view kHistoryLockBroken = "Verrou d'historique Brevant indisponible.";
inline constexpr std::string_view kHistoryClearTitle = "Effacer les donnees Brevant locales ?";
inline constexpr std::string_view kHistoryClearText =
    "Effacer definitivement l'archive Brevant de benchmarks sur ce PC ? Les mesures recentes gardees par la page "
    "elle-meme ne sont pas supprimees.";
inline constexpr std::string_view kHistoryClearYes = "Effacer definitivement";
inline constexpr std::string_view kHistoryClearNo = "Annuler";
inline constexpr std::string_view kHistoryClearRefused = "Suppression de l'historique Brevant annulee.";

struct HistoryStatus {
    std::uint64_t total = 0;
    std::uint64_t imported = 0;
    std::uint64_t duplicates = 0;
    std::uint64_t invalid_entries = 0;
};
nlohmann::ordered_json to_json(const HistoryStatus& status);

struct HistoryPage {
    std::uint64_t total = 0;
    std::uint64_t invalid_entries = 0;
    std::vector<BrevantBenchmarkHistoryEntry> entries;  // newest first
};
nlohmann::ordered_json to_json(const HistoryPage& page);

// The effective list limit: 80 when none, 0 raised to 1, above 200 lowered
// to 200.
std::uint64_t effective_history_limit(std::optional<std::uint64_t> limit);

std::expected<HistoryStatus, std::string> import_brevant_benchmark_history(
    const std::vector<BrevantBenchmarkHistoryEntry>& entries);
std::expected<HistoryPage, std::string> list_brevant_benchmark_history(std::optional<std::uint64_t> limit);
// Asks the person natively first; takes the lock only after a yes.
std::expected<HistoryStatus, std::string> clear_brevant_benchmark_history(core::AppHandle& app);

}  // namespace korvanta::proofs
