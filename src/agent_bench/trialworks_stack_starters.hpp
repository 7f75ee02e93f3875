#pragma once
// The stack arena's starter texts: the reference Dezize Dara game, the
// repair starter derived from it by five exact replacements, and the
// maintenance task document.
#include <array>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace korvanta::agent_bench {

// One starter file: its name, its bytes and the SHA-256 it must have.
struct StackStarterFile {
    std::string name;
    std::string content;
    std::string sha256;  // 64 lower-case hex, a build constant
};

// Always in the order index.html, styles.css, game.js.
using StackStarterFiles = std::array<StackStarterFile, 3>;

// The greenfield starter as shipped (the suite's starter texts).
StackStarterFiles greenfield_starter_files();
// The reference game as shipped.
StackStarterFiles reference_game_files();

// One replacement of the repair derivation.
struct RepairReplacement {
    std::string_view marker;  // "SMR-STATUS", "SMR-SEED-02", ...
    std::string_view file;    // "index.html", "styles.css" or "game.js"
    std::string_view from;
    std::string_view to;
};
// The five replacements, in the order they are applied.
std::span<const RepairReplacement> repair_replacements();

// The reference game with the five replacements applied in order, each to
// the text the previous one produced; "Derivation du starter de maintenance
// impossible pour <marker>." when a replaced text is not found exactly once.
// The files carry the repair starter's digest constants.
std::expected<StackStarterFiles, std::string> derive_repair_starter_files();
// The five replacements applied to any three files (same order and
// messages); the results' sha256 members are left empty.
std::expected<StackStarterFiles, std::string> apply_repair_replacements(StackStarterFiles files);

// Bundle digests (the "starter/<name>:<hex>" lines rule) of the two tasks'
// starters, build constants a test recomputes.
extern const std::string_view kGreenfieldStarterBundleSha256;
extern const std::string_view kRepairStarterBundleSha256;

// The maintenance task document "korvanta.trialworks_maintenance_task.v1".
std::string_view maintenance_task_document_text();

}  // namespace korvanta::agent_bench
