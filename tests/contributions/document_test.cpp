/*
 * Exercises the contribution document from both ends: the builder that turns a request into a
 * sealed preview, and the checker that accepts or refuses a finished document. The checker tests
 * copy one built document, change it, seal it again when the digest is not what is being tested,
 * and compare the refusal text in full. The builder tests do the same with a fresh request per
 * case. Times are offsets from kStart, so results do not depend on the wall clock. The message
 * texts and their precedence are part of what is tested: rewording one, or moving a check, breaks
 * cases here.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "contributions/contribution_document.hpp"
#include "contributions/contribution_preview.hpp"
#include "contributions/registry.hpp"
#include "core/canonical_json.hpp"
#include "parlavel_env.hpp"
#include "support/expect_answer.hpp"

namespace korvanta::contributions {
namespace {

using nlohmann::json;
using test_env::kStart;

// "anon-" followed by 24 hex digits. A shorter one such as "anon-1" is refused at the end of
// BuilderRefusals.
constexpr const char* kPseudonym = "anon-0123456789abcdef01234567";

// Uses EXPECT_ because the ASSERT_ macros return without a value and so need a void function. On a
// refusal the caller gets a null json. The error is streamed only when the expectation fails,
// which is also the only time an error exists to read.
json built_document() {
    auto preview = build_contribution_preview(test_env::prepare_request(kStart - 1000), kPseudonym, kStart + 5, kStart);
    EXPECT_TRUE(preview.has_value()) << preview.error();
    return preview ? preview->document : json();
}

TEST(ContributionDocument, PinnedConstants) {
    // Pinned as a literal, so any change to the standard prompt, even one character, shows up
    // here.
    EXPECT_EQ(standard_prompt_sha256(), "15604e00ed0d0ae61dfde437cd1d3fa7b973681b111b6b377e617e9855d4d04d");
    EXPECT_EQ(contribution_id_for(std::string(64, '0'), "anon-" + std::string(24, '0')), "pv-295c8f1d8dd94ac3d2de76cc");
    // With a creation time of 0 the expiry equals the lifetime itself: 30 days of 86,400,000 ms
    // make 2,592,000,000.
    EXPECT_EQ(new_parlavel_pseudonym(0)["expires_at_ms"], 2'592'000'000u);
    EXPECT_EQ(new_parlavel_pseudonym(0)["rotation_days"], 30u);
    // In larger units: previews live 15 minutes, approvals 2 minutes, and the registry may reach 2
    // MiB.
    EXPECT_EQ(kPreviewLifetimeMs, 900'000u);
    EXPECT_EQ(kApprovalLifetimeMs, 120'000u);
    EXPECT_EQ(kMaxPreviews, 16u);
    EXPECT_EQ(kRegistryMaxEntries, 200u);
    EXPECT_EQ(kRegistryMaxBytes, 2'097'152u);
    // The argument counts bytes, each written as two lower-case hex digits, so 12 gives 24
    // characters.
    const std::string token = random_hex_token(12);
    EXPECT_EQ(token.size(), 24u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(token, random_hex_token(12));
}

TEST(ContributionDocument, Normalisers) {
    // Outer blanks are dropped and an inner run of spaces or tabs becomes one space.
    EXPECT_EQ(normalize_public_text("  AMD   Ryzen\t7 ", "unknown", 160), "AMD Ryzen 7");
    EXPECT_EQ(normalize_public_text(std::nullopt, "unknown", 160), "unknown");
    // Text made only of blanks counts as absent and takes the fallback, here "auto".
    EXPECT_EQ(normalize_public_text(" \t ", "auto", 24), "auto");
    EXPECT_EQ(normalize_public_text(std::string(200, 'x'), "unknown", 160), std::string(160, 'x'));
    // The limit counts characters, not bytes. In UTF-8 these 160 letters take 320 bytes, so a byte
    // limit of 160 would cut the text to 80 letters.
    std::string accented;
    for (int i = 0; i < 160; ++i) accented += "é";
    EXPECT_EQ(normalize_public_text(accented, "unknown", 160), accented);
    // This name holds both "Windows" and "Linux", and Windows has to win.
    EXPECT_EQ(classify_os_family("Windows Subsystem for Linux"), "windows");
    EXPECT_EQ(classify_os_family("Ubuntu 24.04"), "linux");
    EXPECT_EQ(classify_os_family("macOS Sonoma"), "macos");
    // "Darwin" contains "win", so a loose search for those three letters would report windows.
    EXPECT_EQ(classify_os_family("Darwin"), "macos");
    EXPECT_EQ(classify_os_family(std::nullopt), "other");
    // The native runtime reads "ollama" and the WSL one "ollama_wsl". A version that is not a
    // string, like the 7 here, gives "unknown" instead of being converted.
    const json runtimes{{"ollama", {{"version", " 0.6.5 "}}}, {"ollama_wsl", {{"version", 7}}}};
    EXPECT_EQ(scan_ollama_version(runtimes, "native"), "0.6.5");
    EXPECT_EQ(scan_ollama_version(runtimes, "wsl"), "unknown");
    // No borrowing between the two entries: a native request stays "unknown" even though a WSL
    // version is present.
    EXPECT_EQ(scan_ollama_version(json{{"ollama_wsl", {{"version", "1"}}}}, "native"), "unknown");
}

TEST(ContributionDocument, SealIsStableAndTheBuiltDocumentPasses) {
    json doc = built_document();
    const std::string first = doc["integrity"]["digest"].get<std::string>();
    // The digest leaves the integrity block out of its input, so sealing a document that is
    // already sealed must give the same value. Were the block included, each seal would change the
    // next.
    ASSERT_TRUE(seal_contribution_integrity(doc).has_value());
    EXPECT_EQ(doc["integrity"]["digest"], first);
    EXPECT_EQ(doc["integrity"]["scope"], "canonical_document_without_integrity");
    auto checked = check_contribution_document(doc);
    ASSERT_TRUE(checked.has_value()) << checked.error();
    // On success the check returns the digest it verified, not just a yes.
    EXPECT_EQ(*checked, first);
    // Written and read back, the floats keep their form and the digest holds.
    const json back = json::parse(doc.dump(2));
    // The digest is taken over the document's text, so a float that came back as the integer 100
    // would print differently and no longer match.
    EXPECT_EQ(back["observation"]["metrics"]["gpu_offload_percent"].dump(), "100.0");
    EXPECT_TRUE(check_contribution_document(back).has_value());
    // Sealing writes into its argument, so the array needs a named variable.
    json not_object = json::array();
    EXPECT_EQ(test::refusal_of(seal_contribution_integrity(not_object)), "Document Parlavel invalide.");
}

// Each mutation of a valid document, resealed unless told, and its message.
TEST(ContributionDocument, CheckMessages) {
    // With reseal true the digest matches the changed document, and the case reaches the checks
    // behind the digest. With false the old digest stays, and the digest check itself has to
    // refuse.
    struct Case {
        const char* name;
        std::function<void(json&)> mutate;
        bool reseal;
        std::string message;
    };
    // Still 64 hex digits, so it passes the test of form and fails only in the comparison, which
    // is case-sensitive. The cast to unsigned char is needed because toupper is undefined for
    // negative char values.
    const auto upper_digest = [](json& d) {
        std::string digest = d["integrity"]["digest"];
        for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        d["integrity"]["digest"] = digest;
    };
    // The first row also ruins the privacy block, which shows that the schema is checked before
    // it. Swapping two limits breaks the digest, because array order counts. A valid id has 27
    // characters, "pv-" plus 24, so 26 and 28 are the nearest wrong lengths. A numeric 0 does not
    // pass for a boolean privacy flag. Forbidden words are refused both as member names and as
    // whole string values.
    const std::vector<Case> cases = {
        {"receipt schema", [](json& d) { d["schema"] = "korvanta.parlavel.receipt.v1"; d["privacy"] = 1; }, true,
         "Schema de contribution invalide."},
        {"schema missing", [](json& d) { d.erase("schema"); }, true, "Schema de contribution invalide."},
        {"63-digit digest", [](json& d) { d["integrity"]["digest"] = std::string(63, 'a'); }, false,
         "Empreinte de contribution absente."},
        {"non-hex digest", [](json& d) { d["integrity"]["digest"] = std::string(64, 'g'); }, false,
         "Empreinte de contribution absente."},
        {"upper-case digest", upper_digest, false, "Empreinte de contribution incoherente."},
        {"metric changed", [](json& d) { d["observation"]["metrics"]["eval_count"] = 43; }, false,
         "Empreinte de contribution incoherente."},
        {"limits reordered", [](json& d) { std::swap(d["limits"][0], d["limits"][1]); }, false,
         "Empreinte de contribution incoherente."},
        {"contract", [](json& d) { d["contract_version"] = "2026-07-29"; }, true, "Contribution Parlavel non conforme."},
        {"id of 26", [](json& d) { d["contribution_id"] = "pv-" + std::string(23, 'a'); }, true,
         "Contribution Parlavel non conforme."},
        {"id of 28", [](json& d) { d["contribution_id"] = "pv-" + std::string(25, 'a'); }, true,
         "Contribution Parlavel non conforme."},
        {"pseudonym prefix", [](json& d) { d["contributor"]["pseudonym"] = "anom-0123456789abcdef01234567"; }, true,
         "Contribution Parlavel non conforme."},
        {"observation digest", [](json& d) { d["proof"]["observation_sha256"] = "x"; }, true,
         "Contribution Parlavel non conforme."},
        {"field proof", [](json& d) { d["proof"]["field_test_proof"] = true; }, true,
         "Contribution Parlavel non conforme."},
        {"prompt included", [](json& d) { d["observation"]["protocol"]["prompt_included"] = true; }, true,
         "Contribution Parlavel non conforme."},
        {"prompt digest", [](json& d) { d["observation"]["protocol"].erase("standard_prompt_sha256"); }, true,
         "Contribution Parlavel non conforme."},
        {"privacy missing", [](json& d) { d.erase("privacy"); }, true, "Bloc confidentialite Parlavel absent."},
        {"first flag wins",
         [](json& d) {
             // Two flags are wrong at once. The message names prompt_included, so that flag is
             // looked at before network_sent, and a missing flag is as invalid as a wrong one.
             d["privacy"]["network_sent"] = true;
             d["privacy"].erase("prompt_included");
         },
         true, "Garantie de confidentialite prompt_included invalide."},
        {"hostname flag 0", [](json& d) { d["privacy"]["hostname_included"] = 0; }, true,
         "Garantie de confidentialite hostname_included invalide."},
        {"machine_key member", [](json& d) { d["observation"]["machine_key"] = "k"; }, true,
         "Champ interdit dans la contribution: \"machine_key\"."},
        {"processor named path", [](json& d) { d["observation"]["runtime"]["processor"] = "path"; }, true,
         "Champ interdit dans la contribution: \"path\"."},
        {"output_text value", [](json& d) { d["observation"]["hardware"]["gpu_name"] = "output_text"; }, true,
         "Champ interdit dans la contribution: \"output_text\"."},
    };
    const json valid = built_document();
    // Each case changes its own copy, so one mutation cannot carry over into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json doc = valid;
        c.mutate(doc);
        if (c.reseal) ASSERT_TRUE(seal_contribution_integrity(doc).has_value());
        auto out = check_contribution_document(doc);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), c.message);
    }
    // Blocks of another kind are refused with the shape message, never thrown on.
    for (const char* block : {"proof", "contributor", "observation"}) {
        // Three blocks times four other kinds make twelve documents. Looking up a member by name
        // in an array, a string or a number makes the JSON library throw, so the check has to test
        // the kind of a block before reading from it.
        for (const json& other : {json::array({1, 2}), json("x"), json(5), json(nullptr)}) {
            SCOPED_TRACE(std::string(block) + " " + other.dump());
            json doc = valid;
            doc[block] = other;
            ASSERT_TRUE(seal_contribution_integrity(doc).has_value());
            EXPECT_EQ(test::refusal_of(check_contribution_document(doc)), "Contribution Parlavel non conforme.");
        }
    }
    // An array that merely contains the word "digest" must count as having no digest. It is not
    // resealed, so the odd block reaches the check as it stands.
    json odd_integrity = valid;
    odd_integrity["integrity"] = json::array({"digest"});
    EXPECT_EQ(test::refusal_of(check_contribution_document(odd_integrity)), "Empreinte de contribution absente.");
    // A document that is not an object at all fails at the first check, the schema.
    EXPECT_EQ(test::refusal_of(check_contribution_document(json("x"))), "Schema de contribution invalide.");
    // Passes: non-hex id letters, a graphics adapter named Path X, reordered members.
    json doc = valid;
    doc["contribution_id"] = "pv-" + std::string(24, 'z');
    // Accepted because a forbidden word must be the entire value: "path" alone is refused, a
    // longer name that contains it is not.
    doc["observation"]["hardware"]["gpu_name"] = "Path X";
    ASSERT_TRUE(seal_contribution_integrity(doc).has_value());
    EXPECT_TRUE(check_contribution_document(doc).has_value());
    EXPECT_TRUE(check_contribution_document(json::parse(valid.dump())).has_value());
}

// Each change of the request and the builder's message, in the check order.
TEST(ContributionPreview, BuilderRefusals) {
    // An empty message means that the request must be accepted, so the accepted side of a limit
    // can stand next to the refused side.
    struct Case {
        const char* name;
        std::function<void(PrepareContributionRequest&)> mutate;
        std::string message;  // empty: accepted
    };
    const core::u128 now = kStart;
    // Limits are tried on both sides: an evaluation of 200 ms passes and 199 does not, rates of
    // 0.1 and 10000 pass, 0.09 and 10000.5 do not. Negative zero passes as a prompt rate because
    // it compares equal to zero. The runtime is trimmed and lower-cased, but the prompt must match
    // exactly, so one trailing space is refused. The last row shows that texts are trimmed before
    // the search for forbidden words: " path " is caught as "path".
    const std::vector<Case> cases = {
        {"schema", [](auto& r) { r.schema += " "; }, "Contrat de preparation Parlavel invalide."},
        {"scan before runtime",
         [](auto& r) {
             // Both the source and the runtime are wrong here, and the message about the scan has
             // to come first.
             r.scan.source = "page-demo";
             r.runtime = "docker";
         },
         "Un scan natif reel est requis pour Parlavel."},
        {"docker", [](auto& r) { r.runtime = "docker"; }, "Runtime Parlavel non autorise."},
        {"wsl2", [](auto& r) { r.runtime = "wsl2"; }, "Runtime Parlavel non autorise."},
        {"empty runtime", [](auto& r) { r.runtime = ""; }, "Runtime Parlavel non autorise."},
        {"capital WSL", [](auto& r) { r.runtime = " OLLAMA-WSL "; }, ""},
        {"capital LINUX", [](auto& r) { r.runtime = "LINUX"; }, ""},
        {"model", [](auto& r) { r.benchmark.model = "bad model!"; }, "Nom de modèle Ollama invalide."},
        {"no model", [](auto& r) { r.benchmark.model = "  "; }, "Modèle Ollama requis."},
        {"timed out", [](auto& r) { r.benchmark.timed_out = true; },
         "Seul un benchmark Ollama API reussi avec metriques exactes est exportable."},
        {"cli source", [](auto& r) { r.benchmark.measurement_source = "cli_estimate"; },
         "Seul un benchmark Ollama API reussi avec metriques exactes est exportable."},
        {"eval 199 ms", [](auto& r) { r.benchmark.eval_duration_ms = 199; },
         "Seul un benchmark Ollama API reussi avec metriques exactes est exportable."},
        {"eval 200 ms", [](auto& r) { r.benchmark.eval_duration_ms = 200; }, ""},
        {"eval count 0", [](auto& r) { r.benchmark.eval_count = 0; },
         "Seul un benchmark Ollama API reussi avec metriques exactes est exportable."},
        {"rate 0.1", [](auto& r) { r.benchmark.estimated_tokens_per_second = 0.1; }, ""},
        {"rate 10000", [](auto& r) { r.benchmark.estimated_tokens_per_second = 10000; }, ""},
        {"rate 0.09", [](auto& r) { r.benchmark.estimated_tokens_per_second = 0.09; },
         "Seul un benchmark Ollama API reussi avec metriques exactes est exportable."},
        {"rate 10000.5", [](auto& r) { r.benchmark.estimated_tokens_per_second = 10000.5; },
         "Seul un benchmark Ollama API reussi avec metriques exactes est exportable."},
        {"prompt rate 0", [](auto& r) { r.benchmark.prompt_tokens_per_second = -0.0; }, ""},
        {"offload 100.01", [](auto& r) { r.benchmark.runtime_gpu_offload_percent = 100.01; },
         "Seul un benchmark Ollama API reussi avec metriques exactes est exportable."},
        {"trailing space", [](auto& r) { r.benchmark.prompt += " "; },
         "Le benchmark utilise un prompt personnalise et ne peut pas rejoindre une cohorte comparable."},
        {"long answer", [](auto& r) { r.benchmark.prompt = model_runtime::benchmark_chat_prompt(kStandardQuestion, true); },
         "Le benchmark utilise un prompt personnalise et ne peut pas rejoindre une cohorte comparable."},
        {"5 min ahead", [now](auto& r) { r.benchmark.created_at_ms = now + 300'000; }, ""},
        {"5 min 1 ms ahead", [now](auto& r) { r.benchmark.created_at_ms = now + 300'001; },
         "Date du benchmark incompatible avec Parlavel."},
        {"30 days old", [now](auto& r) { r.benchmark.created_at_ms = now - 2'592'000'000; }, ""},
        {"30 days 1 ms old", [now](auto& r) { r.benchmark.created_at_ms = now - 2'592'000'001; },
         "Date du benchmark incompatible avec Parlavel."},
        {"processor named path", [](auto& r) { r.benchmark.runtime_processor = " path "; },
         "Champ interdit dans la contribution: \"path\"."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Measured one second before now, well inside the accepted window from 30 days back to 5
        // minutes ahead, so only the mutation can cause a refusal.
        PrepareContributionRequest request = test_env::prepare_request(now - 1000);
        c.mutate(request);
        auto out = build_contribution_preview(request, kPseudonym, now + 5, now);
        if (c.message.empty()) {
            EXPECT_TRUE(out.has_value()) << out.error();
        } else {
            ASSERT_FALSE(out.has_value());
            EXPECT_EQ(out.error(), c.message);
        }
    }
    // The pseudonym is an argument and not part of the request, so it is tried outside the table.
    // Its refusal carries the same message as the document check.
    auto short_pseudonym = build_contribution_preview(test_env::prepare_request(now - 1000), "anon-1", now + 5, now);
    EXPECT_EQ(test::refusal_of(short_pseudonym), "Contribution Parlavel non conforme.");
}

TEST(ContributionPreview, DocumentHoldsBoundedAnonymisedFields) {
    PrepareContributionRequest request = test_env::prepare_request(kStart - 1000);
    // Chosen together with the runtimes set below, which list only the native version. The
    // expected "unknown" proves that 0.6.5 is not reported for WSL.
    request.runtime = "WSL";
    // One character over the limit of 40, so exactly the last one is cut.
    request.benchmark.runtime_processor = std::string(41, 'p');
    request.benchmark.execution_mode = " \t";
    request.scan.cpu_name.reset();
    // A missing number becomes a JSON null, whereas a missing text such as cpu_name becomes
    // "unknown". A 0 would read as a measured value.
    request.scan.ram_gb.reset();
    request.scan.runtimes = json{{"ollama", {{"version", "0.6.5"}}}};
    auto preview = build_contribution_preview(request, kPseudonym, kStart + 5, kStart);
    ASSERT_TRUE(preview.has_value()) << preview.error();
    const json& o = preview->document["observation"];
    EXPECT_EQ(o["runtime"]["kind"], "wsl");
    EXPECT_EQ(o["runtime"]["ollama_version"], "unknown");
    EXPECT_EQ(o["runtime"]["processor"], std::string(40, 'p'));
    EXPECT_EQ(o["runtime"]["execution_mode"], "auto");
    EXPECT_EQ(o["hardware"]["cpu_name"], "unknown");
    EXPECT_TRUE(o["hardware"]["ram_gb"].is_null());
    EXPECT_EQ(o["hardware"]["os_family"], "windows");
    EXPECT_EQ(o["model"]["ollama_ref"], "qwen3:0.6b");
    // This digest covers the observation block alone, so it can stay the same while the rest of
    // the document changes.
    EXPECT_EQ(preview->observation_sha256, core::canonical_json_digest(o));
    // Searching the whole serialised text finds a leak in whatever field it lands. The three
    // strings come from the scan's machine key, the scan's name and the model's answer in the
    // shared request.
    const std::string text = preview->document.dump();
    EXPECT_EQ(text.find("mk-secret"), std::string::npos);
    EXPECT_EQ(text.find("poste-atelier"), std::string::npos);
    EXPECT_EQ(text.find("La VRAM garde"), std::string::npos);
    // One millisecond later: same id and observation, another document digest.
    auto later = build_contribution_preview(request, kPseudonym, kStart + 5, kStart + 1);
    ASSERT_TRUE(later.has_value());
    // The id is derived from a digest and the pseudonym, not from the time, so preparing the same
    // measurement twice gives the same id.
    EXPECT_EQ(later->document["contribution_id"], preview->document["contribution_id"]);
    EXPECT_EQ(later->observation_sha256, preview->observation_sha256);
    EXPECT_NE(later->document["integrity"]["digest"], preview->document["integrity"]["digest"]);
}

}  // namespace
}  // namespace korvanta::contributions
