/*
 * Takes a model's answer or a workspace folder and decides whether it holds an acceptable
 * three-file web submission, then has a sandboxed script judge the folder independently. An answer
 * is parsed, checked and written out; a folder is listed first, then its files are read and held
 * to that listing. Both paths meet in check_candidate_files, so a text is refused for the same
 * reasons either way. The reader's digest is what the script's own digest is later compared with,
 * so the submission must be read before a gate run can be classified.
 */
#include "agent_bench/trialworks_candidate_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/process_runner.hpp"
#include "core/small_file.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/try.hpp"

namespace korvanta::agent_bench {

// src/agent_bench/assets/candidate-static-evaluator.sh after
// evaluator-prologue.sh, embedded at build time.
extern const std::string_view kCandidateStaticEvaluatorBody;

namespace fs = std::filesystem;

// File-local helpers carry a "cand" prefix: the folder is built in unity
// batches.
namespace {

constexpr std::array<std::string_view, 14> kCandForbiddenConstructs = {
    "http://",     "https://",   "@import", "url(",    "fetch(", "xmlhttprequest", "websocket",
    "eventsource", "sendbeacon", "<iframe", "<object", "<embed", "<base",          "<form"};

// Searched case-sensitively as raw text, without parsing HTML: id='gameRoot' with single quotes
// does not satisfy the id="gameRoot" marker. "data-state=" leaves the value open.
constexpr std::array<std::string_view, 10> kCandIndexMarkers = {R"(data-trialworks="dezize-dara-v1")",
                                                                R"(data-status="candidate")",
                                                                R"(id="gameRoot")",
                                                                R"(id="dezizeDaraBoard")",
                                                                R"(id="newGameBtn")",
                                                                R"(id="resetBtn")",
                                                                R"(id="gameStatus")",
                                                                "data-state=",
                                                                "styles.css",
                                                                "game.js"};

// Looked for in game.js as exact substrings wherever they stand. Unlike the index.html markers,
// the one that is absent is not named in the refusal.
constexpr std::array<std::string_view, 8> kCandGameMarkers = {"__DEZIZE_DARA_CANDIDATE__",
                                                              "implementation_started",
                                                              "__DEZIZE_DARA_VISIBLE_API__",
                                                              "dezize-dara-visible-snapshot.v1",
                                                              "newGame",
                                                              "snapshot",
                                                              "applyPath",
                                                              "reset"};

// What follows "Fichier candidat <file> hors limites.": the size and the
// limits, or the NUL byte.
constexpr std::string_view kCandSizeReceived = " Taille reçue : ";
constexpr std::string_view kCandSizeExpected = " octets, attendue entre ";
constexpr std::string_view kCandNulByteDetail = " Il contient un octet nul.";

// Returning std::unexpected rather than a full std::expected lets one helper serve functions with
// different success types.
std::unexpected<std::string> cand_refused(std::string_view message) { return std::unexpected(std::string(message)); }
std::unexpected<std::string> cand_refused(std::string_view prefix, std::string_view detail) {
    return std::unexpected(std::string(prefix) + std::string(detail));
}
// The reader's refusals: what could not be read, what is no submission.
std::unexpected<SubmissionFault> cand_unreadable(std::string_view prefix, std::string_view detail) {
    return std::unexpected(SubmissionFault{SubmissionFault::Kind::unreadable, std::string(prefix) + std::string(detail)});
}
std::unexpected<SubmissionFault> cand_invalid(std::string message) {
    return std::unexpected(SubmissionFault{SubmissionFault::Kind::invalid, std::move(message)});
}

// Why an entry of the listed folder could not be looked at, in French; the
// entry's name is the candidate's and is not repeated.
std::string cand_entry_fault(int err) { return core::fault_text("une entrée de la soumission", err); }

// Borrows the text through a pointer, so the CandidateFiles it points into must outlive it. Both
// bounds are inclusive.
struct CandSizedText {
    std::string_view name;
    const std::string* text;
    std::size_t min_bytes;
    std::size_t max_bytes;
};

bool cand_holds(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// " Taille reçue : 37 octets, attendue entre 400 et 65 536 octets."
std::string cand_size_detail(std::size_t size, std::size_t min_bytes, std::size_t max_bytes) {
    // Puts a space before a digit when the number of digits left, itself included, is a multiple
    // of three. For 65536 that happens at i = 2, where three remain, giving "65 536"; i = 0 is
    // excluded so that 400 does not gain a leading space.
    const auto grouped = [](std::size_t n) {
        const std::string digits = std::to_string(n);
        std::string out;
        for (std::size_t i = 0; i < digits.size(); ++i) {
            if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(' ');
            out.push_back(digits[i]);
        }
        return out;
    };
    return std::string(kCandSizeReceived) + grouped(size) +
           std::string(kCandSizeExpected) + grouped(min_bytes) +
           " et " + grouped(max_bytes) + " octets.";
}

// One file of the listed workspace, read through a descriptor opened without
// following a link, never past the size the listing gave.
std::expected<std::string, SubmissionFault> cand_read_listed_file(const fs::path& path, std::uint64_t listed_size,
                                                                  std::string_view prefix) {
    auto bytes = core::read_sandbox_file(path, static_cast<std::size_t>(listed_size));
    if (!bytes) {
        // Swapped for a link, FIFO or folder since the listing.
        if (bytes.error().kind == core::FileReadError::Kind::not_regular)
            return cand_invalid(std::string(candidate_msg::kEntryNotAllowed));
        return cand_unreadable(prefix, bytes.error().message);
    }
    // A file that shrank after the listing gives fewer bytes than announced. Refusing it keeps the
    // listed total, which was checked against the budget, equal to the bytes that are digested.
    if (bytes->size() != listed_size) return cand_unreadable(prefix, "taille changee pendant la lecture");
    return std::move(*bytes);
}

// The names and sizes of a listed workspace.
struct CandListing {
    std::set<std::string> names;
    // Filled together with names and holding the same keys, so once names has matched the expected
    // set a lookup of an expected name cannot fail.
    std::map<std::string, std::uint64_t> sizes;
    // Saturates at the largest 64-bit value instead of wrapping.
    std::uint64_t total = 0;
};

// One entry of the listing, in the order of its checks: its type (a folder,
// link, FIFO, socket or device is refused), its name, its size.
std::expected<void, SubmissionFault> cand_take_entry(int dir, const dirent& entry, CandListing& out) {
    struct stat st {};
    bool regular = entry.d_type == DT_REG;
    // Some file systems do not fill in d_type, so the type has to be asked for. Without this, an
    // ordinary file there would be refused as a forbidden entry.
    if (entry.d_type == DT_UNKNOWN) {
        // AT_SYMLINK_NOFOLLOW describes the link itself, so a link to a regular file still fails
        // S_ISREG.
        if (::fstatat(dir, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return cand_unreadable(candidate_msg::kEntryUnreadable, cand_entry_fault(errno));
        }
        regular = S_ISREG(st.st_mode);
    }
    // Comes before the name check, so a folder with a badly encoded name is reported as a
    // forbidden entry and not as a name fault.
    if (!regular) return cand_invalid(std::string(candidate_msg::kEntryNotAllowed));
    const std::string_view name = entry.d_name;
    if (!core::is_strict_utf8(name)) return cand_invalid(std::string(candidate_msg::kNameNotUtf8));
    // Needed even when the type was asked for above: on the usual path d_type was enough and st is
    // still empty. The type is tested again on this result, because the entry may have been
    // replaced since readdir reported it.
    if (::fstatat(dir, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return cand_unreadable(candidate_msg::kSizeUnreadable, cand_entry_fault(errno));
    }
    if (!S_ISREG(st.st_mode)) return cand_invalid(std::string(candidate_msg::kEntryNotAllowed));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // The comparison is arranged so that it cannot overflow itself. With total at kMax - 10 and a
    // size of 11, 11 > 10 and the total sticks at kMax; a wrapped sum would come out small and
    // slip under the budget.
    out.total = size > kMax - out.total ? kMax : out.total + size;
    out.names.emplace(name);
    out.sizes[std::string(name)] = size;
    return {};
}

std::expected<CandListing, SubmissionFault> cand_list_folder(const fs::path& folder) {
    // O_DIRECTORY and O_NOFOLLOW refuse a file or a link as the last path component, and O_CLOEXEC
    // keeps the descriptor out of programs started meanwhile.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        // Saved at once, since building the message may itself change errno.
        const int err = errno;
        // A link or a file where the folder must be.
        return cand_unreadable(candidate_msg::kListingUnreadable, err == ENOTDIR || err == ELOOP
                                                                      ? core::folder_not_plain_text(folder)
                                                                      : core::file_fault_text(folder, err));
    }
    // On success the stream owns the descriptor and closedir closes it; on failure it is still
    // ours and must be closed by hand. While the stream is open, dir stays usable for the fstatat
    // calls of cand_take_entry.
    DIR* listing = ::fdopendir(dir);
    if (listing == nullptr) {
        const int err = errno;
        ::close(dir);
        return cand_unreadable(candidate_msg::kListingUnreadable, core::file_fault_text(folder, err));
    }
    CandListing out;
    // Starts as success, which is what an empty folder or a clean end of the listing leaves in it.
    std::expected<void, SubmissionFault> taken;
    for (;;) {
        // readdir returns null both at the end and on an error, and errno alone tells them apart.
        // It is reset on each turn because the calls made for the previous entry may have left a
        // value there.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) taken = cand_unreadable(candidate_msg::kEntryUnreadable, core::file_fault_text(folder, errno));
            break;
        }
        const std::string_view name = entry->d_name;
        // Just these two are skipped. Other names with a leading dot must be listed, since the run
        // contract has one.
        if (name == "." || name == "..") continue;
        taken = cand_take_entry(dir, *entry, out);
        // Leaves the loop rather than the function, so that closedir runs before the fault is
        // passed on.
        if (!taken) break;
    }
    ::closedir(listing);
    KVH_TRY(std::move(taken));
    return out;
}

std::string cand_submission_digest(std::string_view contract, const CandidateFiles& files) {
    // The four names in ascending byte order; none is a prefix of another,
    // so these lines are already in the lines' sorted order.
    const std::array<std::pair<std::string_view, std::string_view>, 4> entries = {{
        {kCandidateRunContract, contract},
        {kCandidateGameJs, files.game_js},
        {kCandidateIndexHtml, files.index_html},
        {kCandidateStylesCss, files.styles_css},
    }};
    std::string manifest;
    // Each line is the name, a colon, the 64 hex digits of that file's own hash and a newline. The
    // names, their order and the separators all enter the final hash, so changing one of them here
    // makes the digest differ from the one the gate script prints.
    for (const auto& [name, bytes] : entries) {
        manifest += name;
        manifest += ':';
        manifest += core::sha256_hex(bytes);
        manifest += '\n';
    }
    return core::sha256_hex(manifest);
}

// A key that was not printed counts as a mismatch, the same as a wrong value.
bool cand_field_is(const std::map<std::string, std::string>& fields, std::string_view key, std::string_view expected) {
    const auto it = fields.find(std::string(key));
    return it != fields.end() && it->second == expected;
}

}  // namespace

// ---- The texts ----

bool scan_forbidden_web_constructs(std::string_view text) {
    const std::string lowered = core::ascii_lower(text);
    return std::ranges::any_of(kCandForbiddenConstructs,
                               [&](std::string_view part) { return cand_holds(lowered, part); });
}

std::expected<void, std::string> check_candidate_files(const CandidateFiles& files) {
    const std::array<CandSizedText, 3> sized = {{
        {kCandidateIndexHtml, &files.index_html, kCandidateIndexMinBytes, kCandidateIndexMaxBytes},
        {kCandidateStylesCss, &files.styles_css, kCandidateStylesMinBytes, kCandidateStylesMaxBytes},
        {kCandidateGameJs, &files.game_js, kCandidateGameMinBytes, kCandidateGameMaxBytes},
    }};
    for (const CandSizedText& file : sized) {
        const std::size_t size = file.text->size();
        // With the index.html bounds, 400 and 65,536 bytes pass while 399 and 65,537 are refused.
        const bool sized_out = size < file.min_bytes || size > file.max_bytes;
        // The explicit length of 1 matters: built from the literal alone, the view would be empty,
        // and an empty part is found in every text.
        if (sized_out || cand_holds(*file.text, std::string_view("\0", 1))) {
            // When a file is both out of its size range and holds a NUL, the size is what gets
            // reported.
            return cand_refused(std::string(candidate_msg::kOutOfBoundsPrefix) + std::string(file.name) +
                                std::string(candidate_msg::kOutOfBoundsSuffix) +
                                (sized_out ? cand_size_detail(size, file.min_bytes, file.max_bytes)
                                           : std::string(kCandNulByteDetail)));
        }
    }
    // The three maxima add up to 65,536 + 131,072 + 327,680 = 524,288, exactly the total allowed.
    // Raising one of them therefore makes this total the tighter rule.
    const std::size_t total = files.index_html.size() + files.styles_css.size() + files.game_js.size();
    if (total > kCandidateSubmissionMaxBytes || scan_forbidden_web_constructs(files.index_html) ||
        scan_forbidden_web_constructs(files.styles_css) || scan_forbidden_web_constructs(files.game_js)) {
        return cand_refused(candidate_msg::kWidensResources);
    }
    for (std::string_view marker : kCandIndexMarkers) {
        if (!cand_holds(files.index_html, marker))
            return cand_refused(std::string(candidate_msg::kMarkerMissingPrefix) + std::string(marker) + ".");
    }
    for (std::string_view marker : kCandGameMarkers) {
        if (!cand_holds(files.game_js, marker)) return cand_refused(candidate_msg::kImplementationMarkerMissing);
    }
    return {};
}

std::expected<CandidateFiles, std::string> materialize_candidate_files(std::string_view answer) {
    // The whole trimmed answer must be one JSON value, so prose or a code fence around the object
    // ends in the parse refusal.
    auto value = core::parse_json_strict(core::trim_unicode_white_space_strict(answer));
    if (!value) return cand_refused(candidate_msg::kAnswerInvalid);
    // Must precede the lookups below: operator[] on a mutable JSON object inserts a null for an
    // absent key, and throws when the value is not an object or null.
    KVH_TRY(core::require_exact_fields(*value, {"index_html", "styles_css", "game_js"}, kCandidateAnswerLabel));
    const nlohmann::json& index = (*value)["index_html"];
    const nlohmann::json& styles = (*value)["styles_css"];
    const nlohmann::json& game = (*value)["game_js"];
    // The key is known to exist by now, so this message covers a value of another type, such as
    // null or a number.
    if (!index.is_string()) return cand_refused(candidate_msg::kIndexMissing);
    if (!styles.is_string()) return cand_refused(candidate_msg::kStylesMissing);
    if (!game.is_string()) return cand_refused(candidate_msg::kGameMissing);
    CandidateFiles files{index.get<std::string>(), styles.get<std::string>(), game.get<std::string>()};
    KVH_TRY(check_candidate_files(files));
    return files;
}

// Returns false for text that does not parse or is no object, so those refusals keep their plain
// message about the format.
bool candidate_answer_holds_no_page(std::string_view answer) {
    auto value = core::parse_json_strict(core::trim_unicode_white_space_strict(answer));
    if (!value || !value->is_object()) return false;
    const auto index = value->find("index_html");
    // An object without index_html, or with a non-string there, counts as holding no page whatever
    // its other members contain.
    if (index == value->end() || !index->is_string()) return true;
    const std::string& page = index->get_ref<const std::string&>();
    return page.size() < kCandidateIndexMinBytes || !cand_holds(page, "<");
}

std::expected<CandidateFiles, std::string> materialize_model_answer(std::string_view answer) {
    auto files = materialize_candidate_files(answer);
    // The answer is parsed a second time only after a refusal, so an accepted answer does not pay
    // for it. A refusal with a real page, say one that lacks a marker, is returned unchanged.
    if (!files && candidate_answer_holds_no_page(answer)) {
        return cand_refused(files.error(), candidate_msg::kNoGameWritten);
    }
    return files;
}

// Does not check the texts; callers are expected to pass ones that went through
// check_candidate_files.
std::expected<void, std::string> write_candidate_files(const fs::path& folder, const CandidateFiles& files) {
    const std::array<std::pair<std::string_view, const std::string*>, 3> order = {{
        {kCandidateIndexHtml, &files.index_html},
        {kCandidateStylesCss, &files.styles_css},
        {kCandidateGameJs, &files.game_js},
    }};
    for (const auto& [name, text] : order) {
        // Atomic for each file, not for the three together: if styles.css fails, the new
        // index.html stays beside whatever game.js was there before.
        KVH_TRY_PREFIXED(
            std::string(candidate_msg::kWritePrefix) + std::string(name) + std::string(candidate_msg::kWriteInfix),
            core::write_file_atomic(folder / name, *text));
    }
    return {};
}

// ---- The reader ----

std::expected<CandidateSubmission, SubmissionFault> read_candidate_submission(const fs::path& folder) {
    const CandListing listing = KVH_TRY(cand_list_folder(folder));
    const std::set<std::string> expected(kCandidateSubmissionNames.begin(), kCandidateSubmissionNames.end());
    // Set equality refuses a missing name and an extra one alike, so a leftover write-test file
    // would make the folder invalid. The total includes the run contract, which leaves less room
    // for the three texts than their own limits allow.
    if (listing.names != expected || listing.total > kCandidateSubmissionMaxBytes)
        return cand_invalid(std::string(candidate_msg::kTopology));

    const auto size_of = [&](std::string_view name) { return listing.sizes.at(std::string(name)); };
    CandidateSubmission submission;
    // Can be taken from the listing because each read below must return exactly its listed size.
    submission.bytes_total = listing.total;
    CandidateFiles& files = submission.files;
    const std::array<std::tuple<std::string_view, std::string_view, std::string*>, 3> texts = {{
        {kCandidateIndexHtml, candidate_msg::kIndexUnreadable, &files.index_html},
        {kCandidateStylesCss, candidate_msg::kStylesUnreadable, &files.styles_css},
        {kCandidateGameJs, candidate_msg::kGameUnreadable, &files.game_js},
    }};
    for (const auto& [name, prefix, text] : texts) {
        *text = KVH_TRY(cand_read_listed_file(folder / name, size_of(name), prefix));
        // Tested before the content rules, and reported as unreadable rather than invalid.
        if (!core::is_strict_utf8(*text)) return cand_unreadable(prefix, "contenu non UTF-8");
    }
    // The content rules the answer of a model meets, on the texts as read
    // (what a round trip through compact JSON would hand back unchanged).
    if (auto checked = check_candidate_files(files); !checked) return cand_invalid(std::move(checked).error());

    // Read last, after the texts have been accepted. Its bytes enter the digest but are neither
    // parsed nor checked for UTF-8 here, and they are not kept in the result.
    const std::string contract = KVH_TRY(cand_read_listed_file(
        folder / kCandidateRunContract, size_of(kCandidateRunContract), candidate_msg::kFileUnreadable));
    submission.digest = cand_submission_digest(contract, files);
    return submission;
}

// ---- The static gate ----

const std::string& candidate_static_evaluator_script() {
    // Assembled on the first call and kept until the program ends, so the returned reference stays
    // valid. Initialisation of a local static is thread-safe.
    static const std::string script = core::sandbox_script(kCandidateStaticEvaluatorBody);
    return script;
}

namespace {

// The last kStaticGateSeenLines lines of TEXT that hold more than white
// space, as StaticGateRun::last_lines keeps them.
std::string last_lines_of(std::string_view text) {
    // Holds views and no copies, so the text must outlive this function's work; run_static_gate
    // passes temporaries that live until the call returns.
    std::vector<std::string_view> kept;
    for (std::string_view line : core::split_lines(text)) {
        if (core::trim_unicode_white_space(line).empty()) continue;
        kept.push_back(line);
        // Drops the oldest line as soon as there is one too many: from a, b, c, d with a limit of
        // 3, b, c, d remain.
        if (kept.size() > kStaticGateSeenLines) kept.erase(kept.begin());
    }
    std::string joined;
    for (std::string_view line : kept) {
        // An empty result means no line has been added yet, because the blank ones were filtered
        // out above. The lines "  foo   bar" and "baz" give "foo bar / baz".
        if (!joined.empty()) joined += " / ";
        bool first = true;
        for (std::string_view word : core::split_unicode_white_space(line)) {
            if (word.empty()) continue;
            if (!first) joined += ' ';
            joined += word;
            first = false;
        }
    }
    return joined.empty() ? joined : core::echoed_text(joined);
}

}  // namespace

std::expected<StaticGateRun, std::string> run_static_gate(const fs::path& run_folder, std::string_view label,
                                                          const StaticGateEndpoints& endpoints) {
    const auto start = std::chrono::steady_clock::now();
    // Fails only when the script could not be run at all. A script that ran and ended with a
    // non-zero status is still a result and goes on to be recorded.
    auto output = KVH_TRY(core::run_sandbox_script(run_folder, candidate_static_evaluator_script(),
                                                   endpoints.time_limit, label, endpoints.shell));
    StaticGateRun run;
    run.duration_ms = core::to_json_u64(core::duration_ms(std::chrono::steady_clock::now() - start));
    run.exit_code = output.exit_code;
    run.timed_out = output.timed_out;
    run.bound = core::sandbox_bound_of(output);
    run.not_started = core::sandbox_not_started_reason(output);
    // Output that cannot be decoded becomes empty text, which yields no fields, so
    // static_gate_lines_hold then rejects the run.
    const std::string stdout_text = core::decode_command_output(output.stdout_bytes).value_or("");
    run.fields = core::parse_output_fields(stdout_text);
    run.last_lines = last_lines_of(core::decode_command_output(output.stderr_bytes).value_or(""));
    if (run.last_lines.empty()) run.last_lines = last_lines_of(stdout_text);
    // Anything at the name, or a failure to tell, counts as left.
    struct stat st {};
    const fs::path write_test = run_folder / "workspace" / kCandidateWriteTestFile;
    // lstat also sees a dangling link as present. errno is read only after lstat has failed, and
    // ENOENT is the one error taken as proof of absence; a permission error, for instance, counts
    // as left.
    run.write_test_left = ::lstat(write_test.c_str(), &st) == 0 || errno != ENOENT;
    return run;
}

// Looks at neither bound, not_started nor write_test_left; the callers test those themselves.
bool static_gate_lines_hold(const StaticGateRun& run, std::string_view submission_digest) {
    return !run.timed_out && run.exit_code == 0 && cand_field_is(run.fields, kStaticGateMarkerKey, kStaticGateMarker) &&
           cand_field_is(run.fields, kStaticGateDigestKey, submission_digest) &&
           cand_field_is(run.fields, kStaticGateFilesKey, kStaticGateFiles) &&
           cand_field_is(run.fields, kStaticGateChecksKey, kStaticGateChecks) &&
           cand_field_is(run.fields, kStaticGateReadonlyKey, kStaticGateReadonly);
}

std::string static_gate_bound_message(std::string_view label, core::SandboxBound bound) {
    // The elided article is fixed here and in static_gate_failure_detail, so a label must begin
    // with a vowel sound, as "evaluateur statique du ring guide" does.
    return core::sandbox_bound_message("L'" + std::string(label), bound);
}

std::string static_gate_failure_detail(std::string_view label, const StaticGateRun& run,
                                       std::string_view submission_digest) {
    using namespace static_gate_msg;
    const std::string runner = "L'" + std::string(label);
    // The causes go from the most specific to the least: a run stopped by a bound also lacks its
    // result lines, and would otherwise be described by that symptom.
    if (run.bound) return static_gate_bound_message(label, *run.bound);
    if (run.not_started) return core::sandbox_not_started_message(runner, *run.not_started);
    if (run.timed_out) return runner + " interrompu par le timeout.";
    if (!static_gate_lines_hold(run, submission_digest)) {
        // kStatus opens a parenthesis that both endings close. Status 1 with no output reads "...
        // (statut de sortie 1), sans rien afficher."
        std::string text =
            runner + std::string(kEndedWithoutLines) + std::string(kStatus) + std::to_string(run.exit_code);
        if (run.last_lines.empty()) return text + std::string(kNothingPrinted);
        return text + std::string(kLastLines) + run.last_lines + " ».";
    }
    // Reached when the lines hold, so the write test is the one cause left. Called for a run that
    // passed, this would state something untrue.
    return runner + std::string(kWriteTestLeft);
}

StaticGateVerdict classify_static_gate_run(const StaticGateRun& run, std::string_view submission_digest) {
    // Comes first because the exit status of an interrupted or unstarted run says nothing about
    // the submission; a status of 1 there would be blamed on the candidate.
    if (run.timed_out || run.bound || run.not_started) return StaticGateVerdict::evaluator_unavailable;
    // Decided before the write test is considered, so a failed check stays conclusive even when
    // the test file was left behind.
    if (run.exit_code == kStaticGateCheckFailed || run.exit_code == kStaticGateForbidden) {
        return StaticGateVerdict::checks_failed;
    }
    // Other non-zero statuses end here too: kStaticGateWritable, 92, is not 0, so the lines do not
    // hold and the evaluator is held responsible.
    if (!static_gate_lines_hold(run, submission_digest) || run.write_test_left) {
        return StaticGateVerdict::evaluator_unavailable;
    }
    return StaticGateVerdict::passed;
}

}  // namespace korvanta::agent_bench
