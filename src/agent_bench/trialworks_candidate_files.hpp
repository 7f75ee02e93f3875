#pragma once
// A Dezize Dara submission: three web files beside the workspace's run
// contract. The answer of a model turned into the three texts, the texts
// written into a workspace, a workspace read back as a submission (exact
// topology, size budget, content checks, one digest over the four files),
// and the static gate: a fixed script that repeats the checks under
// bubblewrap on the read-only workspace, proves the sandbox hides the host
// and cannot write the submission, and computes the digest on its own.
//
// Shared by the local-model candidate, the stack arena's artifact
// evaluation and the workstack arena. Nothing here runs, renders or parses
// the HTML, CSS or JavaScript; the browser evaluations come later.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/sandbox.hpp"

namespace korvanta::agent_bench {

// ---- Names and bounds ----

inline constexpr std::string_view kCandidateIndexHtml = "index.html";
inline constexpr std::string_view kCandidateStylesCss = "styles.css";
inline constexpr std::string_view kCandidateGameJs = "game.js";
inline constexpr std::string_view kCandidateRunContract = ".korvanta-run-contract.json";
// The four names in ascending byte order: the digest's order.
inline constexpr std::array<std::string_view, 4> kCandidateSubmissionNames = {kCandidateRunContract, kCandidateGameJs,
                                                                              kCandidateIndexHtml, kCandidateStylesCss};
// What the gate tries to write into the read-only submission.
inline constexpr std::string_view kCandidateWriteTestFile = ".korvanta-evaluator-write-test";

inline constexpr std::size_t kCandidateIndexMinBytes = 400;
inline constexpr std::size_t kCandidateIndexMaxBytes = 65'536;
inline constexpr std::size_t kCandidateStylesMinBytes = 500;
inline constexpr std::size_t kCandidateStylesMaxBytes = 131'072;
inline constexpr std::size_t kCandidateGameMinBytes = 1'200;
inline constexpr std::size_t kCandidateGameMaxBytes = 327'680;
// The three texts together, and the four files of a folder together.
inline constexpr std::size_t kCandidateSubmissionMaxBytes = 524'288;

// The label of the exact-key check of an answer.
inline constexpr std::string_view kCandidateAnswerLabel = "soumission Ollama";

// Removes a run folder (without following links) when its scope is left by
// an exception; the normal paths call remove() and look at the outcome.
struct RunFolderKeeper {
    std::filesystem::path path;
    bool released = false;
    ~RunFolderKeeper() {
        if (!released) (void)core::remove_tree(path);
    }
    // Removed, and nothing there afterwards.
    bool remove() {
        released = true;
        const bool removed = core::remove_tree(path).has_value();
        auto state = core::examine_folder(path);
        return removed && state && *state == core::FolderState::absent;
    }
};

// ---- Messages ----
namespace candidate_msg {
inline constexpr std::string_view kAnswerInvalid = "Reponse structuree Ollama invalide.";
inline constexpr std::string_view kIndexMissing = "index_html candidat absent.";
inline constexpr std::string_view kStylesMissing = "styles_css candidat absent.";
inline constexpr std::string_view kGameMissing = "game_js candidat absent.";
// "Fichier candidat <file> hors limites."
inline constexpr std::string_view kOutOfBoundsPrefix = "Fichier candidat ";
inline constexpr std::string_view kOutOfBoundsSuffix = " hors limites.";
inline constexpr std::string_view kWidensResources = "La soumission candidate elargit les ressources autorisees.";
// "Marqueur candidat absent: <marker>."
inline constexpr std::string_view kMarkerMissingPrefix = "Marqueur candidat absent: ";
inline constexpr std::string_view kImplementationMarkerMissing = "Marqueur d'implementation candidate absent.";
// "Ecriture du fichier candidat <name> impossible: <error>"
inline constexpr std::string_view kWritePrefix = "Ecriture du fichier candidat ";
inline constexpr std::string_view kWriteInfix = " impossible: ";
// Said after the refusal of a model's answer that holds no page.
inline constexpr std::string_view kNoGameWritten =
    " Le modèle n'a écrit aucun jeu : ce parcours demande un modèle capable d'en écrire un, ce que les modèles du "
    "moteur d'essai ne savent jamais faire.";

// The reader's: its read failures (SubmissionFault::Kind::unreadable)
// end in "illisible: "; the others are about the content.
inline constexpr std::string_view kListingUnreadable = "Soumission candidate illisible: ";
inline constexpr std::string_view kEntryUnreadable = "Entree candidate illisible: ";
inline constexpr std::string_view kEntryNotAllowed = "La soumission candidate contient une entree non autorisee.";
inline constexpr std::string_view kNameNotUtf8 = "Nom de fichier candidat non UTF-8.";
inline constexpr std::string_view kSizeUnreadable = "Taille candidate illisible: ";
inline constexpr std::string_view kTopology = "Topologie ou taille de soumission candidate invalide.";
inline constexpr std::string_view kIndexUnreadable = "index.html candidat illisible: ";
inline constexpr std::string_view kStylesUnreadable = "styles.css candidat illisible: ";
inline constexpr std::string_view kGameUnreadable = "game.js candidat illisible: ";
inline constexpr std::string_view kFileUnreadable = "Fichier candidat illisible: ";
}  // namespace candidate_msg

// ---- Records ----

// Three UTF-8 texts, in this order.
struct CandidateFiles {
    std::string index_html;
    std::string styles_css;
    std::string game_js;
};

// A workspace read back whole.
struct CandidateSubmission {
    CandidateFiles files;           // the three texts as read (the digest covers these bytes)
    std::string digest;             // 64 lower-case hex: SHA-256 of the four "name:sha256\n" lines
    std::uint64_t bytes_total = 0;  // the four files' sizes together (at most 524,288)
};

// ---- The texts ----

// True when the text, ASCII letters lowered, holds one of the fourteen
// forbidden constructs ("http://", "https://", "@import", "url(", "fetch(",
// "xmlhttprequest", "websocket", "eventsource", "sendbeacon", "<iframe",
// "<object", "<embed", "<base", "<form").
bool scan_forbidden_web_constructs(std::string_view text);

// The content rules on three texts, in this order: sizes and NUL per file,
// the total with the forbidden constructs, the index.html markers, the
// game.js markers. The first rule broken gives its message.
std::expected<void, std::string> check_candidate_files(const CandidateFiles& files);

// A model's answer: white space around one JSON object of exactly the three
// string members index_html, styles_css and game_js, then check_candidate_files.
// The strings come back exactly as the JSON held them.
std::expected<CandidateFiles, std::string> materialize_candidate_files(std::string_view answer);

// True when the answer is one JSON object that holds no page: no index_html
// text, one shorter than its 400 bytes, or one without a single tag ("<").
bool candidate_answer_holds_no_page(std::string_view answer);

// A local model's answer as files: materialize_candidate_files, whose
// refusal of an answer that holds no page is followed by kNoGameWritten.
std::expected<CandidateFiles, std::string> materialize_model_answer(std::string_view answer);

// Writes index.html, styles.css and game.js into the folder (each created or
// replaced whole); the first failure stops it, files written before stay.
std::expected<void, std::string> write_candidate_files(const std::filesystem::path& folder,
                                                       const CandidateFiles& files);

// ---- The reader ----

// Why a workspace is no submission: a file or the listing could not be
// read (`unreadable`), or what it holds breaks the submission's rules
// (`invalid`). `message` is the French text.
struct SubmissionFault {
    enum class Kind { unreadable, invalid };
    Kind kind = Kind::invalid;
    std::string message;
    // The text alone, for callers that pass it on.
    operator std::string() const& { return message; }
    operator std::string() && { return std::move(message); }
};

// The workspace as a submission: exactly the four regular files (a folder,
// link, FIFO, socket or device is refused as soon as it is listed), names
// compared byte for byte, at most 524,288 bytes together as listed; the
// three texts read without following links, regular files only, never more
// than their listed size (a file that grew or shrank since the listing is
// unreadable), valid UTF-8, then check_candidate_files; the run contract read
// the same way; the digest of the four lines. Reads only; may block on the
// file system, so callers run it where they may.
std::expected<CandidateSubmission, SubmissionFault> read_candidate_submission(const std::filesystem::path& folder);

// ---- The static gate ----

inline constexpr std::chrono::milliseconds kStaticGateTimeLimit{12'000};
// The stack arena's runner label.
inline constexpr std::string_view kStaticGateArenaLabel = "evaluateur statique du ring guide";

// The script's exit statuses besides 0.
inline constexpr int kStaticGateCheckFailed = 1;    // a test or a search failed
inline constexpr int kStaticGateNoBubblewrap = core::kSandboxNoBubblewrapExitCode;  // no bwrap on the path
inline constexpr int kStaticGateForbidden = 91;     // a forbidden construct
inline constexpr int kStaticGateWritable = 92;      // the submission was writable

// The five result lines, "key=value", printed last and in this order.
inline constexpr std::string_view kStaticGateMarkerKey = "evaluator_marker";
inline constexpr std::string_view kStaticGateMarker = "trialworks-ollama-static-evaluator-ok";
inline constexpr std::string_view kStaticGateDigestKey = "submission_digest";
inline constexpr std::string_view kStaticGateFilesKey = "files_total";
inline constexpr std::string_view kStaticGateFiles = "4";
inline constexpr std::string_view kStaticGateChecksKey = "checks_passed";
inline constexpr std::string_view kStaticGateChecks = "7";
inline constexpr std::string_view kStaticGateReadonlyKey = "readonly_verified";
inline constexpr std::string_view kStaticGateReadonly = "true";

// The whole script, run as "sh -c" with the run folder as its working
// folder: "workspace" is mounted read-only at /submission, "evaluation"
// writable at /evaluation (it writes "submission.sha256" there). It prints
// nothing taken from the submission.
const std::string& candidate_static_evaluator_script();

// The shell that runs the script and its limit; only tests change them.
struct StaticGateEndpoints {
    core::SandboxShellEndpoints shell;
    std::chrono::milliseconds time_limit = core::sandbox_step_time_limit(kStaticGateTimeLimit);
};

// What one run of the script gave.
struct StaticGateRun {
    int exit_code = 0;
    bool timed_out = false;         // killed at the time limit
    std::uint64_t duration_ms = 0;  // monotonic, from before the start to the end
    // The bound of the sandbox that stopped it (core::sandbox_bound_of),
    // read before anything else of the run.
    std::optional<core::SandboxBound> bound;
    // Why its sandbox could not start, when it could not (core's reasons:
    // the kernel's refusal, a bubblewrap that ran nothing, status 72 of a
    // missing bubblewrap): nothing was judged then.
    std::optional<std::string_view> not_started;
    // Standard output decoded (no text: empty) and read as key=value lines:
    // each line trimmed, the key the text before its first "=" (not
    // trimmed), the value trimmed, the last line of a key winning.
    std::map<std::string, std::string> fields;
    // Whether the workspace holds kCandidateWriteTestFile afterwards
    // (looked at on the host, without following a link).
    bool write_test_left = false;
    // The last lines it printed (kStaticGateSeenLines of standard error, or
    // of standard output when standard error said nothing), each with its
    // white-space runs made single spaces, joined by " / ", cut by
    // core::echoed_text; empty when it printed nothing.
    std::string last_lines;
};

inline constexpr std::size_t kStaticGateSeenLines = 3;

// Runs the script once in the run folder. The message of the shell
// command's construction ("Chemin du pilote TrialWorks non UTF-8.") or of
// the runner (the process could not be started, a pipe, the wait), unchanged.
std::expected<StaticGateRun, std::string> run_static_gate(const std::filesystem::path& run_folder,
                                                          std::string_view label,
                                                          const StaticGateEndpoints& endpoints = {});

// Exit 0, no time-out, and the five lines with their exact values, the
// digest byte for byte (so lower case) equal to `submission_digest`.
bool static_gate_lines_hold(const StaticGateRun& run, std::string_view submission_digest);

// What a run a bound of its sandbox stopped is said to be, of the runner
// LABEL it ran under: "L'<label> interrompu par la limite de processus."
std::string static_gate_bound_message(std::string_view label, core::SandboxBound bound);

namespace static_gate_msg {
inline constexpr std::string_view kEndedWithoutLines = " s'est termine sans ses lignes de resultat";
inline constexpr std::string_view kStatus = " (statut de sortie ";
inline constexpr std::string_view kLastLines = "). Derniere sortie : « ";
inline constexpr std::string_view kNothingPrinted = "), sans rien afficher.";
inline constexpr std::string_view kWriteTestLeft = " a laisse son fichier d'essai d'ecriture dans la soumission.";
}  // namespace static_gate_msg

// What a run that did not pass saw, in French, of the runner LABEL: the
// bound or the time-out that stopped it, else a run without its five lines
// ("L'<label> s'est termine sans ses lignes de resultat (statut de sortie
// N). Derniere sortie : « <last_lines> »." or "..., sans rien afficher."),
// else the write test left in the workspace.
std::string static_gate_failure_detail(std::string_view label, const StaticGateRun& run,
                                       std::string_view submission_digest);

// How the stack arena reads a run: a sandbox that could not start, a time-out, a bound, any status other
// than 0, 1 and 91, a status 0 without the five exact lines, or a write-test file left
// in the workspace is the evaluator's failure; 1 and 91 are the
// submission's.
enum class StaticGateVerdict {
    passed,
    checks_failed,          // conclusive: "static_checks_failed"
    evaluator_unavailable,  // inconclusive: "static_evaluator_unavailable"
};
StaticGateVerdict classify_static_gate_run(const StaticGateRun& run, std::string_view submission_digest);

}  // namespace korvanta::agent_bench
