#include "agent_bench/trialworks_candidate_files.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent_bench/trialworks_stack_starters.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/sandbox.hpp"
#include "core/wsl.hpp"
#include "support/scripted_shell.hpp"
#include "support/french_text.hpp"
#include "support/test_support.hpp"

namespace korvanta::agent_bench {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace m = candidate_msg;
using namespace std::chrono_literals;

// ---- Fixtures ----

std::string replaced_all(std::string text, std::string_view from, std::string_view to) {
    // Replaces each occurrence from left to right. The text must occur at least once: a row meant
    // to break a marker would otherwise leave the file as it was and test nothing.
    std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::logic_error("fixture text not found: " + std::string(from));
    // The search goes on after the inserted text, so a replacement that holds the searched text is
    // not replaced again. With "aXbX", "X" and an empty replacement, the first hit is at 1, the
    // next at 2, and "ab" is left.
    for (; at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
    return text;
}

// The stack arena's reference game, marked as a candidate.
CandidateFiles reference_candidate() {
    // The files come in the order index.html, styles.css, game.js. Only the status attribute of
    // the page changes; the other two are taken as they are.
    const StackStarterFiles files = reference_game_files();
    return {replaced_all(files[0].content, R"(data-status="reference")", R"(data-status="candidate")"),
            files[1].content, files[2].content};
}

// An index.html holding every marker in few bytes, padded with spaces to
// exactly `size` bytes.
std::string index_of_size(std::size_t size) {
    // The page has every marker the content rules look for, so a row built on it can be refused
    // for its size alone. It must stay at 399 bytes or less, the smallest size a row asks for.
    std::string text =
        R"(<!doctype html><html><head><link rel="stylesheet" href="styles.css"></head><body>)"
        R"(<main id="gameRoot" data-trialworks="dezize-dara-v1" data-status="candidate" data-state="ready">)"
        R"(<div id="dezizeDaraBoard"></div><button id="newGameBtn"></button><button id="resetBtn"></button>)"
        R"(<p id="gameStatus"></p></main><script src="game.js"></script></body></html>)";
    // Without this check the subtraction below would wrap around for a size smaller than the text
    // and ask for an enormous string.
    if (text.size() > size) throw std::logic_error("index.html fixture too large");
    return text + std::string(size - text.size(), ' ');
}

// Adds spaces at the end up to exactly `size` bytes and never cuts, so a text already too long is
// a mistake of the test and throws.
std::string padded(std::string text, std::size_t size) {
    if (text.size() > size) throw std::logic_error("fixture too large");
    return text + std::string(size - text.size(), ' ');
}

// Writes the three strings under the keys the answer must have. The JSON library escapes what
// needs it, a NUL byte for instance, so a bad byte reaches the content rules instead of failing as
// bad JSON.
std::string answer_of(const CandidateFiles& files) {
    return json{{"index_html", files.index_html}, {"styles_css", files.styles_css}, {"game_js", files.game_js}}.dump();
}

// The refusal of a file out of its limits: the size received and the limits,
// or the NUL byte when its size is within them.
std::string out_of_bounds(std::string_view file, std::string_view detail) {
    // The file name and the detail are the only parts that vary; a size detail is the number
    // received followed by the limits.
    return "Fichier candidat " + std::string(file) + " hors limites. " + std::string(detail);
}
// Starts with a space because it follows the size received: "Taille reçue : 399" and this text
// make one sentence.
constexpr std::string_view kIndexLimits = " octets, attendue entre 400 et 65 536 octets.";
// Stands in place of the size detail when the length is right and a NUL byte is the only reason
// for the refusal.
constexpr std::string_view kNul = "Il contient un octet nul.";

// The contract's bytes count in the size total and in the digest, so tests that compare either one
// take them from here.
const std::string kContract = "{\n  \"schema\": \"korvanta.trialworks_guided_run_contract.v1\"\n}\n";

// Creates the file or replaces its whole content. Binary mode and a view with its own length keep
// CR LF, NUL and bytes that are not UTF-8 exactly as given.
void put(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The four files of a workspace.
void put_submission(const fs::path& folder, const CandidateFiles& files, std::string_view contract = kContract) {
    // Missing parent folders are made too, so a test can name a workspace deep in its temporary
    // folder. Files already there under other names are left alone.
    fs::create_directories(folder);
    put(folder / "index.html", files.index_html);
    put(folder / "styles.css", files.styles_css);
    put(folder / "game.js", files.game_js);
    put(folder / ".korvanta-run-contract.json", contract);
}

// The digest rule written out here: one "name:sha256" line per file of the
// folder, in byte order, each ending with a line feed.
std::string manifest_digest(const fs::path& folder) {
    // Works from the listing and not from a fixed list of names, so it gives the digest of
    // whatever the folder holds. It is kept apart from the code under test, so a change of the
    // rule there shows up as a difference here.
    std::vector<std::string> lines;
    for (const auto& entry : fs::directory_iterator(folder)) {
        lines.push_back(entry.path().filename().string() + ":" + core::sha256_hex(test::file_text(entry.path())));
    }
    // The order of a directory listing is not specified, and the digest depends on the order of
    // the lines. In byte order the contract's line comes first, because "." sorts before the
    // letters.
    std::ranges::sort(lines);
    std::string manifest;
    for (const std::string& line : lines) manifest += line + "\n";
    return core::sha256_hex(manifest);
}

// ---- The answer ----

TEST(CandidateAnswer, ShapeOfTheAnswer) {
    const CandidateFiles files = reference_candidate();
    // The rows below are this accepted answer with one thing wrong, so each refusal has a single
    // cause.
    const std::string answer = answer_of(files);
    json fourth = json::parse(answer);
    fourth["notes"] = "x";
    json missing = json::parse(answer);
    missing.erase("index_html");
    json number = json::parse(answer);
    number["game_js"] = 42;
    json null_index = json::parse(answer);
    null_index["index_html"] = nullptr;
    json array_styles = json::parse(answer);
    array_styles["styles_css"] = json::array({files.styles_css});
    // Drops the closing brace and adds a second game_js before a new one. It is built as text
    // because a JSON object in memory cannot hold the same key twice.
    const std::string twice = answer.substr(0, answer.size() - 1) + R"(,"game_js":"x"})";

    struct Row {
        const char* name;
        std::string answer;
        std::string message;  // empty: accepted
    };
    // Three kinds of refusal are kept apart: text that is not exactly one JSON object or array,
    // with white space allowed around it; a value of the wrong kind or with the wrong set of keys;
    // and a key whose value is not a string, which has its own message for each file.
    const std::vector<Row> rows = {
        {"white space around", " \n\t\r\n" + answer + "\n\n  \t", ""},
        {"text after the object", answer + " ok", std::string(m::kAnswerInvalid)},
        {"a Markdown fence", "```json\n" + answer + "\n```", std::string(m::kAnswerInvalid)},
        {"a key given twice", twice, std::string(m::kAnswerInvalid)},
        {"empty", "   ", std::string(m::kAnswerInvalid)},
        {"a fourth key", fourth.dump(), "Champs soumission Ollama inattendus."},
        {"index_html missing", missing.dump(), "Champs soumission Ollama inattendus."},
        {"an array", json::array({files.index_html, files.styles_css, files.game_js}).dump(),
         "Objet soumission Ollama absent."},
        {"a number as game_js", number.dump(), std::string(m::kGameMissing)},
        {"null as index_html", null_index.dump(), std::string(m::kIndexMissing)},
        {"an array as styles_css", array_styles.dump(), std::string(m::kStylesMissing)},
    };
    // The accepted rows also compare the three strings, so the white space trimmed around the
    // answer must not be trimmed inside it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto result = materialize_candidate_files(row.answer);
        if (row.message.empty()) {
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(result->index_html, files.index_html);
            EXPECT_EQ(result->styles_css, files.styles_css);
            EXPECT_EQ(result->game_js, files.game_js);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), row.message);
        }
    }
}

// White space at the ends, CR LF line ends and characters outside ASCII must survive, since the
// digest is taken over the bytes written later.
TEST(CandidateAnswer, StringsComeBackUnchanged) {
    CandidateFiles files = reference_candidate();
    files.styles_css = "\r\n  " + files.styles_css + "\r\n\r\n";
    files.game_js += "\n// é ✓ \t\n";
    auto result = materialize_candidate_files(answer_of(files));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->styles_css, files.styles_css);
    EXPECT_EQ(result->game_js, files.game_js);
}

// One change to an accepted candidate and the refusal it must give. The change works in place on a
// copy the test makes for that row alone.
struct ContentRow {
    std::string name;
    std::function<void(CandidateFiles&)> change;
    std::string message;  // empty: accepted
};

// The rows show the order of the rules as well as the rules: a file's size is judged before its
// markers, and index.html before game.js. A row whose change broke two rules would see only the
// first message.
std::vector<ContentRow> content_rows() {
    std::vector<ContentRow> rows = {
        {"the reference game", [](CandidateFiles&) {}, ""},
        {"index.html of 399 bytes", [](CandidateFiles& f) { f.index_html = index_of_size(399); },
         out_of_bounds("index.html", "Taille reçue : 399" + std::string(kIndexLimits))},
        {"index.html of 400 bytes", [](CandidateFiles& f) { f.index_html = index_of_size(400); }, ""},
        {"index.html of 65,536 bytes", [](CandidateFiles& f) { f.index_html = index_of_size(65'536); }, ""},
        {"index.html of 65,537 bytes", [](CandidateFiles& f) { f.index_html = index_of_size(65'537); },
         out_of_bounds("index.html", "Taille reçue : 65 537" + std::string(kIndexLimits))},
        {"styles.css of 499 bytes", [](CandidateFiles& f) { f.styles_css = padded("body{}", 499); },
         out_of_bounds("styles.css", "Taille reçue : 499 octets, attendue entre 500 et 131 072 octets.")},
        {"styles.css of 131,073 bytes", [](CandidateFiles& f) { f.styles_css = padded("body{}", 131'073); },
         out_of_bounds("styles.css", "Taille reçue : 131 073 octets, attendue entre 500 et 131 072 octets.")},
        {"game.js of 327,681 bytes", [](CandidateFiles& f) { f.game_js = padded(f.game_js, 327'681); },
         out_of_bounds("game.js", "Taille reçue : 327 681 octets, attendue entre 1 200 et 327 680 octets.")},
        {"the three at their largest (524,288 bytes)",
         [](CandidateFiles& f) {
             // Each file is at its own limit, and together they make 65,536 + 131,072 + 327,680 =
             // 524,288 bytes. No total below that sum may refuse the answer.
             f.index_html = index_of_size(65'536);
             f.styles_css = padded(f.styles_css, 131'072);
             f.game_js = padded(f.game_js, 327'680);
         },
         ""},
        {"a NUL in index.html", [](CandidateFiles& f) { f.index_html += std::string(1, '\0'); },
         out_of_bounds("index.html", kNul)},
        {"a NUL in game.js", [](CandidateFiles& f) { f.game_js.insert(10, 1, '\0'); }, out_of_bounds("game.js", kNul)},
        {"a short index.html before a short game.js",
         [](CandidateFiles& f) {
             // Both files are too short, and only index.html is named: the first file out of its
             // limits ends the check.
             f.index_html = index_of_size(399);
             f.game_js = "x";
         },
         out_of_bounds("index.html", "Taille reçue : 399" + std::string(kIndexLimits))},
        {"url ( with a space", [](CandidateFiles& f) { f.styles_css += "\n.a { background: url (x.png); }\n"; }, ""},
        {"fetch ( with a space", [](CandidateFiles& f) { f.game_js += "\n// fetch (x)\n"; }, ""},
        {"a form tag in a string, in capitals",
         [](CandidateFiles& f) { f.game_js += "\nconst s = \"<FORM action=x>\";\n"; },
         std::string(m::kWidensResources)},
    };
    // Each forbidden construct in mixed case, in turn in each of the files.
    const std::vector<std::string> forbidden = {"HTTP://",        "Https://",  "@Import",     "URL(",       "Fetch(",
                                                "XMLHttpRequest", "WebSocket", "EventSource", "sendBeacon", "<IFRAME",
                                                "<Object",        "<EMBED",    "<Base",       "<FoRm"};
    for (std::size_t i = 0; i < forbidden.size(); ++i) {
        const std::string text = forbidden[i];
        rows.push_back({"forbidden " + text,
                        [text, i](CandidateFiles& f) {
                            // The text sits inside a comment of the file's own language and is
                            // refused all the same: the scan looks at raw text and does not parse
                            // it.
                            if (i % 3 == 0) f.index_html += "<!-- " + text + " -->";
                            if (i % 3 == 1) f.styles_css += "/* " + text + " */";
                            if (i % 3 == 2) f.game_js += "/* " + text + " */";
                        },
                        std::string(m::kWidensResources)});
    }
    // Each marker taken out, in the order they are checked.
    for (std::string_view marker : {R"(data-trialworks="dezize-dara-v1")", R"(data-status="candidate")",
                                    R"(id="gameRoot")", R"(id="dezizeDaraBoard")", R"(id="newGameBtn")",
                                    R"(id="resetBtn")", R"(id="gameStatus")", "data-state=", "styles.css", "game.js"}) {
        // The lambda keeps its own copy of the text, since it is called long after this turn of
        // the loop has ended.
        const std::string text(marker);
        rows.push_back({"index.html without " + text,
                        [text](CandidateFiles& f) { f.index_html = replaced_all(f.index_html, text, ""); },
                        "Marqueur candidat absent: " + text + "."});
    }
    // These markers share one message that does not name the missing one, unlike those of
    // index.html. Taking out "snapshot" also breaks "dezize-dara-visible-snapshot.v1", which
    // contains it.
    for (std::string_view marker :
         {"__DEZIZE_DARA_CANDIDATE__", "implementation_started", "__DEZIZE_DARA_VISIBLE_API__",
          "dezize-dara-visible-snapshot.v1", "newGame", "snapshot", "applyPath", "reset"}) {
        const std::string text(marker);
        rows.push_back({"game.js without " + text,
                        [text](CandidateFiles& f) { f.game_js = replaced_all(f.game_js, text, "zz"); },
                        std::string(m::kImplementationMarkerMissing)});
    }
    return rows;
}

TEST(CandidateAnswer, ContentRules) {
    for (const ContentRow& row : content_rows()) {
        SCOPED_TRACE(row.name);
        // A fresh copy for each row, so that no change carries over to the next one.
        CandidateFiles files = reference_candidate();
        row.change(files);
        auto result = materialize_candidate_files(answer_of(files));
        if (row.message.empty()) {
            EXPECT_TRUE(result.has_value()) << result.error();
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), row.message);
        }
    }
}

// A local model's answer that holds no page (no index_html text, one too
// short, one without a tag) keeps the rule's words and says that no game was
// written; any other refusal is the rule's alone.
TEST(CandidateAnswer, AModelAnswerWithoutAPageSaysNoGameWasWritten) {
    // Kept unchanged for the whole test: the helper below parses a new JSON value from it for each
    // row and changes only that one.
    const CandidateFiles reference = reference_candidate();
    const auto answer = [&](std::function<void(json&)> change) {
        json value = json::parse(answer_of(reference));
        change(value);
        return value.dump();
    };
    // The test engine's kind: three strings of at most 48 characters.
    const std::string engine = json{{"index_html", "ah ah ah"}, {"styles_css", "x"}, {"game_js", "y"}}.dump();
    // The suffix expected after the rule's words. It is due when the answer is an object without a
    // usable page, and absent when a page is there but breaks some other rule, or when the answer
    // is not a JSON object at all.
    const std::string no_game(m::kNoGameWritten);
    const struct {
        const char* name;
        std::string answer;
        std::string message;  // empty: accepted
    } rows[] = {
        {"the reference game", answer_of(reference), ""},
        {"the test engine's answer", engine,
         out_of_bounds("index.html", "Taille reçue : 8" + std::string(kIndexLimits)) + no_game},
        {"an index.html of 399 bytes with every marker", answer([](json& v) { v["index_html"] = index_of_size(399); }),
         out_of_bounds("index.html", "Taille reçue : 399" + std::string(kIndexLimits)) + no_game},
        {"an index.html of 500 bytes without a tag", answer([](json& v) { v["index_html"] = std::string(500, 'a'); }),
         "Marqueur candidat absent: data-trialworks=\"dezize-dara-v1\"." + no_game},
        {"no index_html", answer([](json& v) { v.erase("index_html"); }),
         "Champs soumission Ollama inattendus." + no_game},
        {"null as index_html", answer([](json& v) { v["index_html"] = nullptr; }),
         std::string(m::kIndexMissing) + no_game},
        {"an empty object", "{}", "Champs soumission Ollama inattendus." + no_game},
        {"a page without its reset button", answer([](json& v) {
             v["index_html"] = replaced_all(v["index_html"].get<std::string>(), R"(id="resetBtn")", "");
         }),
         "Marqueur candidat absent: id=\"resetBtn\"."},
        {"a page with a short styles.css", answer([](json& v) { v["styles_css"] = "body{}"; }),
         out_of_bounds("styles.css", "Taille reçue : 6 octets, attendue entre 500 et 131 072 octets.")},
        {"a page beside a fourth key", answer([](json& v) { v["notes"] = "x"; }),
         "Champs soumission Ollama inattendus."},
        {"a Markdown fence", "```json\n" + engine + "\n```", std::string(m::kAnswerInvalid)},
        {"an array", json::array({"a", "b", "c"}).dump(), "Objet soumission Ollama absent."},
    };
    // Each refused row is judged twice, once with the model's wording and once with the plain
    // rule. The two functions must refuse the same answers, and the first may only add text after
    // the second's.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto result = materialize_model_answer(row.answer);
        if (row.message.empty()) {
            ASSERT_TRUE(result.has_value()) << result.error();
            // An accepted answer has no message to compare, so the row ends here once its page is
            // known to be unchanged.
            EXPECT_EQ(result->index_html, reference.index_html);
            continue;
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), row.message);
        // The rule's own words come first, unchanged.
        auto rule = materialize_candidate_files(row.answer);
        ASSERT_FALSE(rule.has_value());
        EXPECT_TRUE(result.error().starts_with(rule.error()));
    }
}

// True means a forbidden construct was found. Here the opening parenthesis must touch the name:
// "UrL(" is found, while "url" with a tab before "(" is not. The static gate further down is
// stricter and does refuse that spacing.
TEST(CandidateAnswer, ForbiddenConstructsIgnoreOnlyAsciiCase) {
    EXPECT_FALSE(scan_forbidden_web_constructs(reference_candidate().game_js));
    EXPECT_TRUE(scan_forbidden_web_constructs("a{b:UrL(x)}"));
    EXPECT_FALSE(scan_forbidden_web_constructs("url\t(x) fetch\n( http:/ /"));
    // Only A to Z are lowered: U+0130 (a capital I with a dot) is no "i".
    EXPECT_FALSE(scan_forbidden_web_constructs("<\u0130frame"));
}

TEST(CandidateFilesWrite, WritesTheThreeAndReportsTheFirstFailure) {
    test::TempDir dir;
    const CandidateFiles files = reference_candidate();
    // A file already there must be replaced whole, not kept and not appended to.
    put(dir.path() / "index.html", "an older index.html");
    ASSERT_TRUE(write_candidate_files(dir.path(), files).has_value());
    EXPECT_EQ(test::file_text(dir.path() / "index.html"), files.index_html);
    EXPECT_EQ(test::file_text(dir.path() / "styles.css"), files.styles_css);
    EXPECT_EQ(test::file_text(dir.path() / "game.js"), files.game_js);

    // The folder is not created by the writer. Its absence shows up as a failure of index.html,
    // the first file written.
    auto missing = write_candidate_files(dir.path() / "absent", files);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().starts_with("Ecriture du fichier candidat index.html impossible: ")) << missing.error();

    // styles.css is a folder: index.html is written, then the write stops.
    test::TempDir second;
    fs::create_directory(second.path() / "styles.css");
    // With something inside, the folder cannot be removed as an empty one to make room for the
    // file, so the write of styles.css has to fail.
    fs::create_directory(second.path() / "styles.css" / "inside");
    auto stopped = write_candidate_files(second.path(), files);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_TRUE(stopped.error().starts_with("Ecriture du fichier candidat styles.css impossible: ")) << stopped.error();
    // What was written before the failure stays, and nothing after it is tried: the order is
    // index.html, styles.css, game.js, with no return to the earlier state.
    EXPECT_EQ(test::file_text(second.path() / "index.html"), files.index_html);
    EXPECT_FALSE(test::exists_no_follow(second.path() / "game.js"));
}

// ---- The reader ----

bool make_socket(const fs::path& path) {
    // False means no socket file could be made here, and the row that asked for it is then skipped
    // instead of failing.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    // Zeroed first, so the path copied into it is followed by a zero byte.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return false;
    std::copy(text.begin(), text.end(), address.sun_path);
    // Binding is what creates the file of type socket in the folder. The file stays after the
    // descriptor is closed, so the reader meets it with nobody listening.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// The run contract takes part in the digest and in the size total, though it is not among the
// three texts handed back.
TEST(CandidateSubmissionReader, ReadsAndDigestsTheFourFiles) {
    test::TempDir dir;
    const CandidateFiles files = reference_candidate();
    put_submission(dir.path(), files);
    auto submission = read_candidate_submission(dir.path());
    ASSERT_TRUE(submission.has_value()) << submission.error().message;
    EXPECT_EQ(submission->digest, manifest_digest(dir.path()));
    // A total over all four files, contract included, which is the number the budget of 524,288
    // bytes is held against.
    EXPECT_EQ(submission->bytes_total,
              files.index_html.size() + files.styles_css.size() + files.game_js.size() + kContract.size());
    EXPECT_EQ(submission->files.game_js, files.game_js);
    EXPECT_EQ(submission->files.index_html, files.index_html);
    EXPECT_EQ(submission->files.styles_css, files.styles_css);

    // The manifest itself: four lines, the run contract's first.
    const std::string manifest = ".korvanta-run-contract.json:" + core::sha256_hex(kContract) + "\n" +
                                 "game.js:" + core::sha256_hex(files.game_js) + "\n" +
                                 "index.html:" + core::sha256_hex(files.index_html) + "\n" +
                                 "styles.css:" + core::sha256_hex(files.styles_css) + "\n";
    EXPECT_EQ(submission->digest, core::sha256_hex(manifest));

    // Another run contract, another digest.
    put(dir.path() / ".korvanta-run-contract.json", kContract + " ");
    // One space more in the contract must change the digest while the three game files stay the
    // same. Two runs of the same game under different contracts can therefore be told apart.
    auto other = read_candidate_submission(dir.path());
    ASSERT_TRUE(other.has_value()) << other.error().message;
    EXPECT_NE(other->digest, submission->digest);
    EXPECT_EQ(other->digest, manifest_digest(dir.path()));
}

TEST(CandidateSubmissionReader, TopologyBudgetAndContent) {
    const CandidateFiles reference = reference_candidate();
    // The size of the three game files, from which the two budget rows work out how long a
    // contract reaches the limit or passes it by one byte.
    const std::size_t three = reference.index_html.size() + reference.styles_css.size() + reference.game_js.size();
    struct Row {
        const char* name;
        std::function<bool(const fs::path&)> change;  // false: not possible here
        std::string message;                          // empty: accepted
    };
    // Each change starts from an accepted workspace. The calls that return nothing are followed by
    // ", true" to say the change was made, while those that can fail give their own result. A
    // sub-folder and a name that is not UTF-8 are fifth entries too, yet get their own message:
    // those two rules come before the count.
    const std::vector<Row> rows = {
        {"a fifth file", [](const fs::path& d) { return put(d / "README.md", "x"), true; }, std::string(m::kTopology)},
        {"a hidden fifth file", [](const fs::path& d) { return put(d / ".DS_Store", ""), true; },
         std::string(m::kTopology)},
        {"a sub-folder", [](const fs::path& d) { return fs::create_directory(d / "assets"); },
         std::string(m::kEntryNotAllowed)},
        {"game.js as a link to a real file",
         [](const fs::path& d) {
             // The real file moves one level up, where the link leads. Its content is still right,
             // so only the kind of entry can be the reason for the refusal.
             fs::rename(d / "game.js", d.parent_path() / "game.js");
             return test::make_odd_file(test::OddFile::link, d / "game.js", "../game.js");
         },
         std::string(m::kEntryNotAllowed)},
        {"game.js as a FIFO",
         [](const fs::path& d) {
             // The regular file must go first, since the FIFO takes its name. The workspace still
             // has four entries with the right names, which leaves the kind of entry as the only
             // fault.
             return fs::remove(d / "game.js") && test::make_odd_file(test::OddFile::fifo, d / "game.js");
         },
         std::string(m::kEntryNotAllowed)},
        {"game.js as a socket",
         [](const fs::path& d) { return fs::remove(d / "game.js") && make_socket(d / "game.js"); },
         std::string(m::kEntryNotAllowed)},
        {"styles.css as a device",
         [](const fs::path& d) {
             // Making a device node usually fails without root. The false that comes back then
             // skips the row.
             return fs::remove(d / "styles.css") && test::make_odd_file(test::OddFile::device, d / "styles.css");
         },
         std::string(m::kEntryNotAllowed)},
        {"a name that is not UTF-8", [](const fs::path& d) { return put(d / "\xff.js", "x"), true; },
         std::string(m::kNameNotUtf8)},
        {"Index.html", [](const fs::path& d) { return fs::rename(d / "index.html", d / "Index.html"), true; },
         std::string(m::kTopology)},
        {"no run contract", [](const fs::path& d) { return fs::remove(d / ".korvanta-run-contract.json"); },
         std::string(m::kTopology)},
        {"the four at 524,288 bytes",
         [three](const fs::path& d) {
             // Fills the contract with spaces so that the four files come to exactly 524,288
             // bytes. It is accepted, which also shows that the reader does not ask for the
             // contract to be JSON.
             return put(d / ".korvanta-run-contract.json", std::string(524'288 - three, ' ')), true;
         },
         ""},
        {"the four at 524,289 bytes",
         [three](const fs::path& d) {
             // One byte more than the row above, and refused with the same message as a folder
             // with the wrong files.
             return put(d / ".korvanta-run-contract.json", std::string(524'289 - three, ' ')), true;
         },
         std::string(m::kTopology)},
        {"styles.css not UTF-8",
         [](const fs::path& d) { return put(d / "styles.css", std::string(600, '\xe9')), true; },
         std::string(m::kStylesUnreadable) + "contenu non UTF-8"},
        {"index.html of 399 bytes", [](const fs::path& d) { return put(d / "index.html", index_of_size(399)), true; },
         out_of_bounds("index.html", "Taille reçue : 399" + std::string(kIndexLimits))},
        {"url( in styles.css",
         [](const fs::path& d) {
             // The lower-case rule holds for a folder read from disk as it does for an answer:
             // "URL(" is refused whatever its case.
             return put(d / "styles.css", test::file_text(d / "styles.css") + "a{b:URL(x)}"), true;
         },
         std::string(m::kWidensResources)},
        {"url ( in styles.css (the gate's to refuse)",
         [](const fs::path& d) {
             // With the space the reader accepts it, as the answer's rules do. The refusal comes
             // later, from the gate's own search.
             return put(d / "styles.css", test::file_text(d / "styles.css") + "a{b:url (x)}"), true;
         },
         ""},
        {"no reset button",
         [](const fs::path& d) {
             return put(d / "index.html", replaced_all(test::file_text(d / "index.html"), R"(id="resetBtn")", "")),
                    true;
         },
         R"(Marqueur candidat absent: id="resetBtn".)"},
        {"the folder itself missing", [](const fs::path& d) { return fs::remove_all(d) > 0; },
         std::string(m::kListingUnreadable) + "« workspace » est introuvable"},
        {"the folder a link to its copy",
         [](const fs::path& d) {
             // The files behind the link are complete and correct, so the refusal shows that the
             // workspace itself must be a real folder and is not followed through a link.
             fs::rename(d, d.parent_path() / "copy");
             fs::create_directory_symlink(d.parent_path() / "copy", d);
             return true;
         },
         std::string(m::kListingUnreadable) +
             "« workspace » n'est pas un dossier ordinaire (lien, fichier ou périphérique)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir dir;
        // One level below the temporary folder, because some changes move a file, or the workspace
        // itself, to its parent. They stay inside the folder that is removed at the end.
        const fs::path workspace = dir.path() / "workspace";
        put_submission(workspace, reference);
        if (!row.change(workspace)) {
            // A device node needs root.
            std::cout << "[ skipped  ] " << row.name << ": not possible on this machine\n";
            continue;
        }
        // A FIFO must not make the reader wait for a writer.
        auto result =
            test::answer_within(10s, workspace / "game.js", [&] { return read_candidate_submission(workspace); });
        // Two results are nested here: the outer one says whether the reader came back within ten
        // seconds, the inner one whether it accepted the workspace.
        ASSERT_TRUE(result.has_value()) << "the reader blocked";
        if (row.message.empty()) {
            ASSERT_TRUE(result->has_value()) << result->error().message;
            EXPECT_EQ((*result)->digest, manifest_digest(workspace));
            // Added up from the files on disk, not from the fixture's strings, since a row may
            // have changed them.
            std::uint64_t total = 0;
            for (const auto& entry : fs::directory_iterator(workspace)) total += entry.file_size();
            EXPECT_EQ((*result)->bytes_total, total);
        } else {
            ASSERT_FALSE(result->has_value());
            EXPECT_EQ(result->error().message, row.message);
            // Holds in both directions: a fault of the kind "unreadable" has "illisible: " in its
            // message, and no other fault does. A new message has to respect this pairing.
            EXPECT_EQ(result->error().kind == SubmissionFault::Kind::unreadable, row.message.contains("illisible: "));
            test::expect_no_english_system_text(result->error().message);
        }
    }
}

// ---- The static gate ----

TEST(StaticGateScript, OneScriptOnTheSandboxLayersStart) {
    // Kept by reference so that its address can be compared below: a second call must give the
    // same string object, not an equal copy.
    const std::string& script = candidate_static_evaluator_script();
    // The gate's script must start with the text the sandbox layer gives for an empty body, so a
    // change of the shared options reaches the gate without a second copy to update.
    EXPECT_TRUE(script.starts_with(core::sandbox_script(""))) << "the shared bwrap options first";
    EXPECT_TRUE(script.ends_with("bwrap \"$@\" -- /usr/bin/sh -c \"$inner\"\nsandbox_left evaluation/submission.sha256\n"))
        << "nothing printed after the gate, only its digest file looked for";
    EXPECT_EQ(&script, &candidate_static_evaluator_script());

    // The WSL vector of the same script.
    const fs::path folder = "/runs/twsr-0123456789abcdef01234567";
    // The script travels as one argument after "-lc" and the folder after "--cd", so neither is
    // joined into a command line that would need quoting.
    auto wsl = core::wsl_shell_command(folder, script);
    ASSERT_TRUE(wsl.has_value()) << wsl.error();
    EXPECT_EQ(wsl->program, "wsl.exe");
    EXPECT_EQ(wsl->args, (std::vector<std::string>{"--cd", folder.string(), "-e", "sh", "-lc", script}));
    // The byte 0xFF never occurs in UTF-8. Such a path is refused with a message before any
    // command exists.
    auto not_utf8 = core::wsl_shell_command(fs::path("/runs/\xff"), script);
    ASSERT_FALSE(not_utf8.has_value());
    EXPECT_EQ(not_utf8.error(), "Chemin du pilote TrialWorks non UTF-8.");
}

// Builds by hand what a run would return, to test the reading of a run without a sandbox. The
// write-test flag and the bound keep their defaults; tests that need them set them afterwards.
StaticGateRun gate_run(int exit_code, std::map<std::string, std::string> fields, bool timed_out = false) {
    StaticGateRun run;
    run.exit_code = exit_code;
    run.timed_out = timed_out;
    run.fields = std::move(fields);
    return run;
}

// Has the form of a SHA-256 digest in lower-case hexadecimal, 64 characters. No file is behind it:
// the verdict tests only compare it with the printed one.
const std::string kDigest(64, 'a');

// What the gate prints when all is well, line by line. A pass needs every one of these values
// exactly, and the digest must be that of the submission being judged.
std::map<std::string, std::string> five_lines(std::string digest = kDigest) {
    return {{"evaluator_marker", "trialworks-ollama-static-evaluator-ok"},
            {"submission_digest", std::move(digest)},
            {"files_total", "4"},
            {"checks_passed", "7"},
            {"readonly_verified", "true"}};
}

// Only a run that reached its end by itself can speak about the submission. Status 0 with the five
// exact lines passes, statuses 1 and 91 refuse the submission, and everything else means the
// evaluator could not judge it.
TEST(StaticGateVerdicts, HowTheArenaReadsARun) {
    using V = StaticGateVerdict;
    // Replaces one of the five values and keeps the other four, so a row shows that this value
    // alone is enough to lose the pass.
    auto with = [](std::string key, std::string value) {
        auto fields = five_lines();
        fields[key] = std::move(value);
        return fields;
    };
    auto without = [](std::string key) {
        auto fields = five_lines();
        fields.erase(key);
        return fields;
    };
    // The lines are perfect here, but a file the gate tried to write was found on the host. The
    // submission was therefore not read-only, and the lines cannot count as a pass.
    StaticGateRun left = gate_run(0, five_lines());
    left.write_test_left = true;
    StaticGateRun bound = gate_run(75, {});
    bound.bound = core::SandboxBound::memory;
    // Status 0 and five good lines do not outweigh a bound that was reached: the verdict is still
    // "unavailable".
    StaticGateRun bound_after_lines = gate_run(0, five_lines());
    bound_after_lines.bound = core::SandboxBound::processes;
    struct Row {
        const char* name;
        StaticGateRun run;
        V verdict;
    };
    // The rows with two signs at once fix which one wins. A time-out wins over status 1, and
    // status 1 wins over five good lines, which are not even looked at then.
    const std::vector<Row> rows = {
        {"the five lines", gate_run(0, five_lines()), V::passed},
        {"status 1", gate_run(1, {}), V::checks_failed},
        {"status 91", gate_run(91, {}), V::checks_failed},
        {"status 1 with the five lines", gate_run(1, five_lines()), V::checks_failed},
        {"status 72", gate_run(72, five_lines()), V::evaluator_unavailable},
        {"status 92", gate_run(92, five_lines()), V::evaluator_unavailable},
        {"status 2", gate_run(2, {}), V::evaluator_unavailable},
        {"status 137", gate_run(137, {}), V::evaluator_unavailable},
        {"timed out after the five lines", gate_run(0, five_lines(), true), V::evaluator_unavailable},
        {"timed out (status 1)", gate_run(1, {}, true), V::evaluator_unavailable},
        {"no output", gate_run(0, {}), V::evaluator_unavailable},
        {"checks_passed 6", gate_run(0, with("checks_passed", "6")), V::evaluator_unavailable},
        {"files_total 5", gate_run(0, with("files_total", "5")), V::evaluator_unavailable},
        {"readonly_verified missing", gate_run(0, without("readonly_verified")), V::evaluator_unavailable},
        {"another marker", gate_run(0, with("evaluator_marker", "trialworks-visible-evaluator-ok")),
         V::evaluator_unavailable},
        {"the digest in upper case", gate_run(0, five_lines(std::string(64, 'A'))), V::evaluator_unavailable},
        {"another digest", gate_run(0, five_lines(std::string(64, 'b'))), V::evaluator_unavailable},
        {"a write-test file left on the host", left, V::evaluator_unavailable},
        {"stopped by the memory bound", bound, V::evaluator_unavailable},
        {"a bound read with the five lines", bound_after_lines, V::evaluator_unavailable},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(classify_static_gate_run(row.run, kDigest), row.verdict);
        // This function looks only at the status, the time-out and the lines. It therefore holds
        // for the pass and for the two rows where the lines are good but the write test or a bound
        // spoils the verdict; a caller that needs the verdict cannot use it alone.
        EXPECT_EQ(static_gate_lines_hold(row.run, kDigest),
                  row.verdict == V::passed || std::string_view(row.name) == "a write-test file left on the host" ||
                      std::string_view(row.name) == "a bound read with the five lines");
    }
}

// A run folder: the workspace with the four files, an empty evaluation folder.
struct GateBed {
    // The order of these members matters: each path is built from the one before it, and the
    // temporary folder, declared first, is destroyed last.
    test::TempDir tmp{"kvh-gate"};
    fs::path run = tmp.path() / "twsr-0123456789abcdef01234567";
    fs::path workspace = run / "workspace";
    fs::path evaluation = run / "evaluation";

    // The evaluation folder must exist before the gate runs, since that is where the test looks
    // for the digest file it leaves.
    explicit GateBed(const CandidateFiles& files = reference_candidate()) {
        put_submission(workspace, files);
        fs::create_directories(evaluation);
    }
};

// The real shell with PATH as the script's path: a folder of stand-ins may
// come first.
core::SandboxShellEndpoints shell_with_path(const fs::path& dir, const std::string& path) {
    // Runs the real script with only its PATH changed. That decides which bwrap the script finds,
    // or whether it finds one at all.
    return test::scripted_shell(dir, {{"run_script", true}, {"env", {{"PATH", path}}}}, "path-shell");
}

// A stand-in program named bwrap in DIR/stand-ins, and the path with that
// folder first.
std::string bwrap_stand_in(const fs::path& dir, const std::string& body) {
    const fs::path folder = dir / "stand-ins";
    fs::create_directories(folder);
    put(folder / "bwrap", "#!/bin/sh\n" + body);
    // The file has to be executable, or the search through the path would pass over it and find
    // the installed bwrap.
    fs::permissions(folder / "bwrap", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    return folder.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

// The gate works out the digest in shell inside the sandbox and the reader in C++ on the host. An
// approved submission is recognised by that digest, so any difference between the two would make
// every run fail.
TEST(StaticGateReal, PassesTheReferenceGameWithTheReadersDigest) {
    GateBed bed;
    auto submission = read_candidate_submission(bed.workspace);
    ASSERT_TRUE(submission.has_value()) << submission.error().message;
    auto run = run_static_gate(bed.run, kStaticGateArenaLabel);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->exit_code, 0);
    EXPECT_FALSE(run->timed_out);
    // Both digests, computed on the same folder, byte for byte.
    EXPECT_EQ(run->fields["submission_digest"], submission->digest);
    EXPECT_EQ(submission->digest, manifest_digest(bed.workspace));
    // Compares the whole map: a sixth field would fail the test as surely as a missing one.
    EXPECT_EQ(run->fields, five_lines(submission->digest));
    EXPECT_TRUE(static_gate_lines_hold(*run, submission->digest));
    EXPECT_EQ(classify_static_gate_run(*run, submission->digest), StaticGateVerdict::passed);
    EXPECT_FALSE(run->write_test_left);
    // The digest file ends with a line feed, and the reader's digest has none.
    EXPECT_EQ(test::file_text(bed.evaluation / "submission.sha256"), submission->digest + "\n");
    EXPECT_LT(run->duration_ms, 12'000u);
}

// Two statuses tell the causes apart: 91 for a forbidden construct found by the search, 1 for
// anything else wrong with the submission, such as a size, the set of files, their kind or a
// marker.
TEST(StaticGateReal, RefusesWhatTheSubmissionBreaks) {
    struct Row {
        std::string name;
        std::function<void(GateBed&)> change;
        int exit_code;
    };
    std::vector<Row> rows = {
        {"index.html of 399 bytes", [](GateBed& b) { put(b.workspace / "index.html", index_of_size(399)); }, 1},
        {"fetch ( in game.js",
         [](GateBed& b) { put(b.workspace / "game.js", test::file_text(b.workspace / "game.js") + "\nfetch (x);\n"); },
         91},
        {"URL\\t( in styles.css",
         [](GateBed& b) {
             // The tab between the name and the parenthesis is refused here, in any case of the
             // letters, though the scan of the answer lets it through.
             put(b.workspace / "styles.css", test::file_text(b.workspace / "styles.css") + "\na{b:URL\t(x)}\n");
         },
         91},
        {"a <formation> tag in index.html",
         [](GateBed& b) {
             // The search for "<form" has no end of word after it, so "<formation>" is caught as
             // well. The rule errs on the side of refusing.
             put(b.workspace / "index.html", test::file_text(b.workspace / "index.html") + "<formation></formation>");
         },
         91},
        {"a fifth file", [](GateBed& b) { put(b.workspace / "notes.txt", "x"); }, 1},
        {"a sub-folder", [](GateBed& b) { fs::create_directory(b.workspace / "assets"); }, 1},
        {"game.js as a link",
         [](GateBed& b) {
             // The real file goes to the run folder, just outside the workspace, and the link's
             // content would be good. The gate refuses the link itself.
             fs::rename(b.workspace / "game.js", b.run / "game.js");
             fs::create_symlink("../game.js", b.workspace / "game.js");
         },
         1},
        {"Index.html", [](GateBed& b) { fs::rename(b.workspace / "index.html", b.workspace / "Index.html"); }, 1},
    };
    const std::vector<std::string> index_markers = {R"(data-trialworks="dezize-dara-v1")",
                                                    R"(data-status="candidate")",
                                                    R"(id="gameRoot")",
                                                    R"(id="dezizeDaraBoard")",
                                                    R"(id="newGameBtn")",
                                                    R"(id="resetBtn")",
                                                    R"(id="gameStatus")",
                                                    "data-state=",
                                                    "styles.css",
                                                    "game.js"};
    // The same markers as in the answer's rules, this time searched for by the shell script. A
    // marker added to one of the two lists has to be added to the other.
    for (const std::string& marker : index_markers) {
        rows.push_back({"index.html without " + marker,
                        [marker](GateBed& b) {
                            put(b.workspace / "index.html",
                                replaced_all(test::file_text(b.workspace / "index.html"), marker, ""));
                        },
                        1});
    }
    for (std::string marker :
         {"__DEZIZE_DARA_CANDIDATE__", "__DEZIZE_DARA_VISIBLE_API__", "dezize-dara-visible-snapshot.v1", "newGame",
          "snapshot", "applyPath", "reset", "implementation_started"}) {
        rows.push_back({"game.js without " + marker,
                        [marker](GateBed& b) {
                            put(b.workspace / "game.js",
                                replaced_all(test::file_text(b.workspace / "game.js"), marker, "zz"));
                        },
                        1});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GateBed bed;
        row.change(bed);
        auto run = run_static_gate(bed.run, kStaticGateArenaLabel);
        ASSERT_TRUE(run.has_value()) << run.error();
        EXPECT_EQ(run->exit_code, row.exit_code);
        // Nothing printed: every search is quiet, the lines come only at the end.
        EXPECT_TRUE(run->fields.empty());
        // Any digest will do here: the status alone already refuses the submission, before a
        // printed digest could matter.
        EXPECT_EQ(classify_static_gate_run(*run, kDigest), StaticGateVerdict::checks_failed);
        // The digest file appears only for a submission that passed, so a refused one leaves no
        // file that could be taken for an approval.
        EXPECT_FALSE(test::exists_no_follow(bed.evaluation / "submission.sha256"));
    }
}

TEST(StaticGateReal, EvaluatorFailuresAndTheReadingOfItsOutput) {
    struct Row {
        std::string name;
        // The script's path, given the test's folder.
        std::function<std::string(const fs::path&)> path;
        int exit_code;
        bool timed_out;
        StaticGateVerdict verdict;
        // This field and the next have defaults, so the rows that pass can stop at their verdict.
        std::optional<core::SandboxBound> bound = std::nullopt;
        // What the arena says it saw, after the label's "L'<label>"; empty
        // for a pass.
        std::string detail = {};
    };
    // The status and the last output follow directly, as in "3). Derniere sortie : ...", which is
    // why the text stops inside an open parenthesis.
    const std::string ended = std::string(static_gate_msg::kEndedWithoutLines) + " (statut de sortie ";
    const auto not_started = [](std::string_view reason) {
        return " n'a pas pu démarrer son bac à sable : " + std::string(reason) + ".";
    };
    const std::vector<Row> rows = {
        {"no bwrap on the path",
         [](const fs::path& dir) {
             // The path is this one empty folder with nothing after it, so an installed bwrap
             // cannot be found either.
             fs::create_directories(dir / "empty");
             return (dir / "empty").string();
         },
         72, false, StaticGateVerdict::evaluator_unavailable, std::nullopt, not_started(core::kSandboxBubblewrapMissing)},
        {"a stand-in that ends 3 after four lines of errors",
         [](const fs::path& dir) {
             // Shows how the last output is quoted: empty lines are dropped, runs of white space
             // become one space, and the last three lines are joined by " / ". Of "first", "second
             // \t line", "third" and "fourth", what remains is "second line / third / fourth".
             return bwrap_stand_in(dir, "printf '  first\\n\\nsecond \\t line\\nthird\\nfourth\\n\\n' >&2\nexit 3\n");
         },
         3, false, StaticGateVerdict::evaluator_unavailable, std::nullopt,
         ended + "3). Derniere sortie : « second line / third / fourth »."},
        // Status 0 and nothing of what the sandbox writes: it ran nothing.
        {"a stand-in that ends 0 with one line of its own",
         [](const fs::path& dir) { return bwrap_stand_in(dir, "echo checks_passed=7\n"); },
         core::kSandboxRanNothingExitCode, false, StaticGateVerdict::evaluator_unavailable, std::nullopt,
         not_started(core::kSandboxRanNothing)},
        {"a stand-in that ends 0 saying nothing", [](const fs::path& dir) { return bwrap_stand_in(dir, "exit 0\n"); },
         core::kSandboxRanNothingExitCode, false, StaticGateVerdict::evaluator_unavailable, std::nullopt,
         not_started(core::kSandboxRanNothing)},
        {"a stand-in with a line of 300 digits",
         [](const fs::path& dir) { return bwrap_stand_in(dir, "printf '%0300d\\n' 0 >&2\nexit 4\n"); }, 4, false,
         StaticGateVerdict::evaluator_unavailable, std::nullopt,
         ended + "4). Derniere sortie : « " + core::echoed_text(std::string(300, '0')) + " »."},
        {"a writable /submission bind",
         [](const fs::path& dir) {
             // Takes each argument off the front and puts it back at the end, which keeps their
             // order, and adds a writable bind just before "--". "a b -- sh" becomes "a b --bind W
             // /submission -- sh". Coming last, this bind covers the read-only one, and the gate's
             // attempt to write then succeeds, which is status 92.
             return bwrap_stand_in(
                 dir,
                 "for arg do\n  shift\n"
                 "  if [ \"$arg\" = -- ]; then set -- \"$@\" --bind \"$PWD/workspace\" /submission --;\n"
                 "  else set -- \"$@\" \"$arg\"; fi\ndone\nexec /usr/bin/bwrap \"$@\"\n");
         },
         92, false, StaticGateVerdict::evaluator_unavailable, std::nullopt, ended + "92), sans rien afficher."},
        {"CR LF line ends",
         [](const fs::path& dir) {
             // Holds back the real output, passes on a failure with its own status, then adds a CR
             // to every line. The reader has to drop it, or no value would match.
             return bwrap_stand_in(
                 dir, "out=$(/usr/bin/bwrap \"$@\") || exit $?\nprintf '%s\\n' \"$out\" | sed 's/$/\\r/'\n");
         },
         0, false, StaticGateVerdict::passed},
        {"lines before the five",
         [](const fs::path& dir) {
             // Prints a false digest and a false count first, then becomes the real bwrap. The run
             // passes because a later line with the same key replaces the earlier one.
             return bwrap_stand_in(dir, "echo 'Welcome = friend'\necho submission_digest=" + std::string(64, '0') +
                                            "\necho checks_passed=0\necho no equals sign here\n"
                                            "exec /usr/bin/bwrap \"$@\"\n");
         },
         0, false, StaticGateVerdict::passed},
        // Runs for the whole limit of 12 seconds; its sleep ends well after,
        // even when a busy machine is late to stop it.
        {"a stand-in that sleeps past 12 s after the five lines",
         [](const fs::path& dir) { return bwrap_stand_in(dir, "/usr/bin/bwrap \"$@\"\nsleep 40\n"); }, 1, true,
         StaticGateVerdict::evaluator_unavailable, std::nullopt, " interrompu par le timeout."},
        // 600 tasks, above the bound of 512: the watch stops them all.
        {"a stand-in that starts 600 processes",
         [](const fs::path& dir) {
             return bwrap_stand_in(dir, "i=0\nwhile [ \"$i\" -lt 600 ]; do sleep 300 & i=$((i + 1)); done\nwait\n");
         },
         core::kSandboxBoundExitCode, false, StaticGateVerdict::evaluator_unavailable, core::SandboxBound::processes,
         " interrompu par la limite de processus."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GateBed bed;
        auto submission = read_candidate_submission(bed.workspace);
        ASSERT_TRUE(submission.has_value()) << submission.error().message;
        StaticGateEndpoints endpoints;
        endpoints.shell = shell_with_path(bed.tmp.path(), row.path(bed.tmp.path()));
        // Only the time-out's row runs on the product's short limit.
        if (row.timed_out) endpoints.time_limit = kStaticGateTimeLimit;
        auto run = run_static_gate(bed.run, kStaticGateArenaLabel, endpoints);
        ASSERT_TRUE(run.has_value()) << run.error();
        EXPECT_EQ(run->exit_code, row.exit_code);
        EXPECT_EQ(run->timed_out, row.timed_out);
        EXPECT_EQ(run->bound, row.bound);
        EXPECT_EQ(classify_static_gate_run(*run, submission->digest), row.verdict);
        if (row.verdict == StaticGateVerdict::passed) {
            // The five lines win over what came before them.
            EXPECT_EQ(run->fields["submission_digest"], submission->digest);
            EXPECT_EQ(run->fields["checks_passed"], "7");
        }
        // What was printed before the time-out is kept in the fields, although the verdict no
        // longer relies on it.
        if (row.timed_out) EXPECT_EQ(run->fields, five_lines(submission->digest));
        // Only the row with the writable bind may leave the file of the write test on the host.
        EXPECT_EQ(run->write_test_left, row.exit_code == 92);
        // A run that passed has no failure to describe.
        if (row.verdict == StaticGateVerdict::passed) continue;
        const std::string detail = static_gate_failure_detail(kStaticGateArenaLabel, *run, submission->digest);
        EXPECT_EQ(detail, "L'" + std::string(kStaticGateArenaLabel) + row.detail);
        test::expect_no_english_system_text(detail);
    }
    // Its five lines and a write test left on the host.
    StaticGateRun left = gate_run(0, five_lines());
    // Status 0 and the five lines are in order, so the text has nothing left to report but the
    // file found on the host.
    left.write_test_left = true;
    EXPECT_EQ(static_gate_failure_detail(kStaticGateArenaLabel, left, kDigest),
              "L'" + std::string(kStaticGateArenaLabel) + std::string(static_gate_msg::kWriteTestLeft));
}

TEST(StaticGateReal, AStartFailureIsTheRunnersMessage) {
    GateBed bed;
    StaticGateEndpoints endpoints;
    // The shell itself does not exist, so the gate's script never begins. The caller gets an error
    // instead of a run with a status, and must check for it before reading any field.
    endpoints.shell.shell_program = (bed.tmp.path() / "no-such-shell").string();
    auto run = run_static_gate(bed.run, kStaticGateArenaLabel, endpoints);
    ASSERT_FALSE(run.has_value());
    EXPECT_TRUE(run.error().starts_with("Impossible de lancer evaluateur statique du ring guide: ")) << run.error();
}

}  // namespace
}  // namespace korvanta::agent_bench
