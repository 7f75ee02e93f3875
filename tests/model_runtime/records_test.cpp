/*
 * Checks the JSON form of the model runtime's records and the rules for Ollama model names.
 * Records are written by to_json, which keeps the declared order, or by to_value, which sorts the
 * keys, and are read back from a JSON value or from text, as an object or as an array in declared
 * order. Readers return either the record or a message, and the tables compare that message word
 * for word, so rewording one breaks tests here. Most of the BenchmarkResult tests start from
 * sample_result or from a small document that each check copies and alters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "model_runtime/model_names.hpp"
#include "model_runtime/records.hpp"
#include "support/expect_answer.hpp"

namespace mr = korvanta::model_runtime;
using korvanta::test::refusal_of;
using nlohmann::json;

namespace {

// A successful result with a nested long-context record. measurement_note, gpu_share_percent and
// error are left unset on purpose of the null checks below; a test that needs them filled sets
// them on its own copy.
mr::BenchmarkResult sample_result() {
    mr::BenchmarkResult r;
    r.model = "qwen3:8b";
    r.prompt = "Bonjour";
    r.elapsed_ms = 1234;
    r.output_chars = 400;
    r.estimated_tokens = 100;
    // A whole number held as a double, which lets the writer test see that it comes out as 48.0
    // and not 48.
    r.estimated_tokens_per_second = 48.0;
    r.measurement_source = "ollama_api";
    r.measured_runs = {47.5, 48.0};
    // Filled by position, so a member added or moved in LongContextResult shifts these values; the
    // last one is the unset error.
    r.long_context = mr::LongContextResult{8192, 8000, 0, 900.5, 40.0, 64, 9000, true, std::nullopt};
    r.success = true;
    r.output_preview = "ok";
    r.created_at_ms = 1700000000000ULL;
    return r;
}

}  // namespace

TEST(BenchmarkResultRecord, WritesEveryMemberInOrderAndReadsBack) {
    mr::BenchmarkResult r = sample_result();
    auto out = mr::to_json(r);
    // Unset optional members are written too, as null, so the count does not depend on the
    // content. A new member of the record changes this number and the "34 elements" in the reader
    // messages.
    ASSERT_EQ(out.size(), 34u);
    // "model" would not come first in sorted order, so this shows that the declared order is kept.
    EXPECT_EQ(out.begin().key(), "model");
    EXPECT_EQ((--out.end()).key(), "created_at_ms");
    EXPECT_TRUE(out["measurement_note"].is_null());
    EXPECT_TRUE(out["gpu_share_percent"].is_null());
    EXPECT_TRUE(out["error"].is_null());
    // Whole floats keep their floating form.
    EXPECT_NE(out.dump().find("\"estimated_tokens_per_second\":48.0"), std::string::npos);
    auto back = mr::read_benchmark_result_text(out.dump());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, r);
    // The value form is the same content, keys in byte order.
    auto value = mr::to_value(r);
    EXPECT_EQ(value.begin().key(), "created_at_ms");
    // The ordered document is converted to the plain json type, whose objects sort their keys, so
    // the comparison is about content and not order.
    EXPECT_EQ(json(out), value);
}

// JSON has no NaN or infinity. The first check asks for a real null in the document, not just for
// text that prints as null. When reading, MemberRules shows that a null gpu_share_percent means
// unset, whereas a null inside measured_runs is refused.
TEST(BenchmarkResultRecord, NonFiniteFiguresAreNull) {
    mr::BenchmarkResult r = sample_result();
    r.gpu_share_percent = std::numeric_limits<double>::quiet_NaN();
    r.measured_runs = {std::numeric_limits<double>::infinity(), 3.5};
    auto out = mr::to_json(r);
    EXPECT_TRUE(out["gpu_share_percent"].is_null());
    EXPECT_EQ(out["measured_runs"].dump(), "[null,3.5]");
}

TEST(BenchmarkResultRecord, RequiredTenOnlyGivesEmptyValues) {
    // The ten members that an object must have. The rate is given as the integer 4, which the
    // reader accepts for a floating member.
    json doc = {{"model", "m"},         {"prompt", ""},          {"elapsed_ms", 1},
                {"output_chars", 2},    {"estimated_tokens", 3}, {"estimated_tokens_per_second", 4},
                {"output_preview", ""}, {"success", true},       {"timed_out", false},
                {"created_at_ms", 5}};
    auto r = mr::read_benchmark_result(doc);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->measurement_source, "");
    EXPECT_EQ(r->done_reason, "");
    EXPECT_EQ(r->total_duration_ms, 0u);
    EXPECT_TRUE(r->measured_runs.empty());
    EXPECT_FALSE(r->long_context);
    EXPECT_FALSE(r->gpu_share_percent);
    // Each key is erased from a new copy, so one member at a time is missing and the message can
    // name it.
    for (const char* key : {"model", "success", "created_at_ms", "output_preview"}) {
        json missing = doc;
        missing.erase(key);
        auto refused = mr::read_benchmark_result(missing);
        ASSERT_FALSE(refused) << key;
        EXPECT_EQ(refused.error(), std::string("missing field `") + key + "`");
    }
    json bad = doc;
    // 2^32, one more than a u32 can hold: the value is refused rather than wrapped to 0.
    bad["estimated_tokens"] = 4294967296ULL;
    EXPECT_EQ(refusal_of(mr::read_benchmark_result(bad)), "invalid value: integer `4294967296`, expected u32");
    EXPECT_FALSE(mr::read_benchmark_result_text(R"({"model":"a","model":"b"})"));
}

TEST(BenchmarkResultRecord, ArrayFormInDeclaredOrder) {
    mr::BenchmarkResult r = sample_result();
    json array = json::array();
    const auto written = mr::to_json(r);
    // The array has no keys, so its order is its meaning. It must be built from to_json; the
    // sorted to_value would put created_at_ms first, where the reader expects the model.
    for (const auto& v : written) array.push_back(json(v));
    auto back = mr::read_benchmark_result(array);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, r);
    // One element past the 34 members. Extra elements are refused, while an unknown key in an
    // object is ignored.
    array.push_back(1);
    EXPECT_EQ(refusal_of(mr::read_benchmark_result(array)), "invalid length 35, expected fewer elements in array");
    EXPECT_EQ(refusal_of(mr::read_benchmark_result(json("x"))),
              "invalid type: string \"x\", expected struct BenchmarkResult");
}

// The writer and the reader come from one field list: every key written is
// read back (a wrong value under it is refused), and what is written reads
// back equal.
TEST(RecordFieldLists, EveryWrittenKeyIsRead) {
    // Works on a record and its reader, whatever their types. An ASSERT that fails in here leaves
    // this lambda alone, so the other records are still checked.
    const auto check = [](const auto& record, auto reader, const char* name) {
        const json written = json(mr::to_json(record));
        auto back = reader(written);
        ASSERT_TRUE(back) << name << ": " << back.error();
        EXPECT_EQ(*back, record) << name;
        for (const auto& item : written.items()) {
            json wrong = written;
            // An object with an unknown key fits none of the members, not even the nested record,
            // which lacks its required ones. If the reader did not know the key it would skip it
            // and succeed, and the check would fail.
            wrong[item.key()] = json{{"?", 1}};
            EXPECT_FALSE(reader(wrong)) << name << "." << item.key();
        }
    };
    // The optional members are filled so that the equality check covers real values and not just
    // nulls.
    mr::BenchmarkResult full = sample_result();
    full.measurement_note = "note";
    full.gpu_share_percent = 40.0;
    full.error = "e";
    check(full, mr::read_benchmark_result, "BenchmarkResult");
    check(*full.long_context, mr::read_long_context_result, "LongContextResult");
    check(mr::InstalledModel{"qwen3", "8b", 5.0, "ollama-api", "Q4_K_M"}, mr::read_installed_model, "InstalledModel");
}

TEST(LongContextRecord, ErrorOptionalSuccessRequired) {
    // error is null here, and removing the key altogether must be accepted as well. success has no
    // such default, so the same document is refused once it goes too.
    json doc = mr::to_value(*sample_result().long_context);
    doc.erase("error");
    EXPECT_TRUE(mr::read_long_context_result(doc));
    doc.erase("success");
    EXPECT_EQ(refusal_of(mr::read_long_context_result(doc)), "missing field `success`");
}

TEST(InstalledModelRecord, ShortSpellingsAndRoundTrip) {
    // "name" and "source" are accepted in place of model_name and runtime; the members not given
    // stay unset.
    auto m = mr::read_installed_model(json{{"name", "llama3"}, {"source", "ollama"}});
    ASSERT_TRUE(m) << m.error();
    // The parentheses are needed: the preprocessor would take the commas inside the braces as
    // separators between macro arguments.
    EXPECT_EQ(*m, (mr::InstalledModel{"llama3", std::nullopt, std::nullopt, "ollama", std::nullopt}));
    mr::InstalledModel full{"qwen3", "8b", 5.0, "ollama-api", "Q4_K_M"};
    EXPECT_EQ(
        mr::to_json(full).dump(),
        R"({"model_name":"qwen3","model_tag":"8b","size_gb":5.0,"runtime":"ollama-api","quantization":"Q4_K_M"})");
    EXPECT_EQ(*mr::read_installed_model_text(mr::to_json(full).dump()), full);
    // Both spellings fill one member, so giving both counts as a duplicate, reported under the
    // long name.
    EXPECT_EQ(refusal_of(mr::read_installed_model(json{{"name", "a"}, {"model_name", "b"}, {"runtime", "x"}})),
              "duplicate field `model_name`");
    EXPECT_EQ(refusal_of(mr::read_installed_model(json{{"model_name", "a"}})), "missing field `runtime`");
}

TEST(RequestRecords, ReadAndRefuse) {
    auto only = mr::read_benchmark_request(json{{"model", "m"}});
    ASSERT_TRUE(only);
    // Every member but the model must be left at its default.
    EXPECT_EQ(*only, mr::BenchmarkRequest{.model = "m"});
    EXPECT_EQ(refusal_of(mr::read_benchmark_request(json{{"model", "m"}, {"timeout_seconds", -5}})),
              "invalid value: integer `-5`, expected u64");
    EXPECT_FALSE(mr::read_benchmark_request(json{{"model", "m"}, {"timeout_seconds", 2.5}}));
    // The refusal of a nested record comes through unchanged, with no mention of the path to it.
    EXPECT_EQ(refusal_of(mr::read_benchmark_request(json{{"model", "m"}, {"tuning", {{"num_ctx", 4294967296ULL}}}})),
              "invalid value: integer `4294967296`, expected u32");
    // The array form of the request with nine places. The seventh holds the tuning, itself written
    // as an object, so the two forms can be mixed between levels.
    auto tuned = mr::read_benchmark_request(json::parse(R"(["m",null,60,"wsl",true,null,{"num_ctx":8192},null,null])"));
    ASSERT_TRUE(tuned) << tuned.error();
    EXPECT_EQ(tuned->tuning->num_ctx, 8192u);
    EXPECT_EQ(*tuned->runtime, "wsl");
    // This has to be given as text: a parsed JSON object keeps one value per key, so the
    // repetition would be lost before the reader saw it.
    EXPECT_FALSE(mr::read_benchmark_request_text(R"({"model":"m","prompt":"a","prompt":"b"})"));
    EXPECT_EQ(refusal_of(mr::read_install_model_request(json::object())), "missing field `model`");
    // An unknown key is ignored and a missing runtime is left unset rather than refused.
    auto pre = mr::read_install_preflight_request(json{{"model", "m"}, {"extra", 1}});
    ASSERT_TRUE(pre);
    EXPECT_FALSE(pre->runtime);
}

TEST(ResultRecords, CompactOrderOfSmallRecords) {
    EXPECT_EQ(mr::to_json(mr::InstallCancelResult{"m", true, "Annulation demandée.", 7}).dump(),
              R"({"model":"m","cancelled":true,"message":"Annulation demandée.","created_at_ms":7})");
    EXPECT_EQ(mr::to_json(mr::InstallProgressPayload{"m", "ollama", "pulling", false, false}).dump(),
              R"({"model":"m","stream":"ollama","message":"pulling","done":false,"success":false})");
    // The schema is not set here, yet it must be written, and first. In the sorted form below,
    // checked_at_ms takes that place.
    mr::InstallPreflightResult pre{.model = "m", .runtime = "ollama", .storage_free_gb = 12.0};
    auto out = mr::to_json(pre);
    EXPECT_EQ(out.begin().key(), "schema");
    EXPECT_EQ(out["schema"], "korvanta.install_safety_preflight.v1");
    EXPECT_EQ(mr::to_value(pre).begin().key(), "checked_at_ms");
    EXPECT_EQ(mr::to_value(mr::InstallModelResult{"m", true, 3, "", std::nullopt, 9}).dump(),
              R"({"created_at_ms":9,"elapsed_ms":3,"error":null,"model":"m","output_preview":"","success":true})");
}

TEST(OllamaModelNames, ValidationTable) {
    // The expected text is the accepted name or the refusal message, and ok tells which.
    struct Case {
        std::string in;
        std::string out;  // the name, or the message
        bool ok;
    };
    const std::string long_name = std::string(180, 'a') + " ";
    // The order of the checks shows in the results. Surrounding spaces go first, so " -v" is
    // refused for its leading dash. Length comes next: 90 letters, a space and 90 letters make 181
    // characters and are reported as too long, not as invalid. The character check is last and
    // refuses spaces, semicolons and accented letters. Exactly 180 characters pass, and a dash is
    // fine after the first position.
    const std::vector<Case> cases = {
        {"  llama3:8b  ", "llama3:8b", true},
        {"team/model-name:q4_K_M", "team/model-name:q4_K_M", true},
        {"", "Modèle Ollama requis.", false},
        {"   ", "Modèle Ollama requis.", false},
        {std::string(181, 'a'), "Nom de modèle trop long.", false},
        {std::string(90, 'a') + " " + std::string(90, 'b'), "Nom de modèle trop long.", false},
        {std::string(180, 'a'), std::string(180, 'a'), true},
        {"llama3 8b", "Nom de modèle Ollama invalide.", false},
        {"llama3;rm", "Nom de modèle Ollama invalide.", false},
        {"modèle", "Nom de modèle Ollama invalide.", false},
        {"--help", "Nom de modèle Ollama invalide.", false},
        {" -v", "Nom de modèle Ollama invalide.", false},
        {"a-b", "a-b", true},
    };
    for (const auto& c : cases) {
        auto r = mr::validate_ollama_model_name(c.in);
        // Stops on a mismatch, because the next line reads the value or the error according to the
        // expected ok.
        ASSERT_EQ(r.has_value(), c.ok) << c.in;
        EXPECT_EQ(c.ok ? *r : r.error(), c.out) << c.in;
    }
    // Normalizing trims, lowers the case and adds ":latest" when there is no tag. It does not
    // validate: an empty name gives ":latest".
    EXPECT_EQ(mr::normalize_ollama_model_tag("  Qwen3 "), "qwen3:latest");
    EXPECT_EQ(mr::normalize_ollama_model_tag("qwen3:8B"), "qwen3:8b");
    EXPECT_EQ(mr::normalize_ollama_model_tag(""), ":latest");
    // Compares the normalized names, so case and an implied "latest" make no difference, but
    // another tag does.
    EXPECT_TRUE(mr::same_ollama_model("llama3", "LLAMA3:latest"));
    EXPECT_FALSE(mr::same_ollama_model("llama3", "llama3:8b"));
}

// Reader messages of the request and result records, from JSON text.
TEST(RecordReaders, MessagesTable) {
    struct Case {
        const char* what;
        // A plain function pointer, which the lambdas below convert to because they capture
        // nothing. They return an empty string when the record is accepted.
        std::string (*read)(std::string_view);
        const char* text;
        const char* message;  // empty: accepted
    };
    const auto bq = [](std::string_view t) -> std::string {
        auto r = mr::read_benchmark_request(json::parse(t));
        return r ? "" : r.error();
    };
    const auto iq = [](std::string_view t) -> std::string {
        auto r = mr::read_install_model_request(json::parse(t));
        return r ? "" : r.error();
    };
    const auto pq = [](std::string_view t) -> std::string {
        auto r = mr::read_install_preflight_request(json::parse(t));
        return r ? "" : r.error();
    };
    const auto tq = [](std::string_view t) -> std::string {
        auto r = mr::read_ollama_tuning_request(json::parse(t));
        return r ? "" : r.error();
    };
    const auto br = [](std::string_view t) -> std::string {
        auto r = mr::read_benchmark_result(json::parse(t));
        return r ? "" : r.error();
    };
    // For arrays that are too short, the length in the message is the position, from zero, of the
    // first missing member that cannot be left out. With 7 result elements, positions 7 to 19 may
    // be absent and 20 may not, so it says 20; with 24 it says 26. With 3, 21 or 33 the very next
    // position is needed, so the number equals the count. A member that an object may omit can
    // still need its place in an array, as runtime does in the preflight request. 3e1 is refused
    // like 30.0, because the JSON parser makes it a floating number.
    const Case cases[] = {
        {"model only", bq, R"({"model":""})", ""},
        {"no model", bq, R"({"prompt":"p"})", "missing field `model`"},
        {"null model", bq, R"({"model":null})", "invalid type: null, expected a string"},
        {"30.0", bq, R"({"model":"m","timeout_seconds":30.0})", "invalid type: floating point `30.0`, expected u64"},
        {"3e1", bq, R"({"model":"m","timeout_seconds":3e1})", "invalid type: floating point `30.0`, expected u64"},
        {"-1", bq, R"({"model":"m","timeout_seconds":-1})", "invalid value: integer `-1`, expected u64"},
        {"u64 max", bq, R"({"model":"m","timeout_seconds":18446744073709551615})", ""},
        {"null timeout", bq, R"({"model":"m","timeout_seconds":null,"machine_key":1,"schema":[]})", ""},
        {"not a record", bq, R"(true)", "invalid type: boolean `true`, expected struct BenchmarkRequest"},
        {"tuning 2^32", bq, R"({"model":"m","tuning":{"num_ctx":4294967296}})",
         "invalid value: integer `4294967296`, expected u32"},
        {"empty tuning", tq, R"({})", ""},
        {"tuning array", tq, R"([2048,null,8])", ""},
        {"short tuning", tq, R"([2048])", "invalid length 1, expected struct OllamaTuningRequest with 3 elements"},
        {"nine", bq, R"(["m",null,60,"wsl",false,null,null,true,32768])", ""},
        {"eight", bq, R"(["m",null,60,"wsl",false,null,null,true])",
         "invalid length 8, expected struct BenchmarkRequest with 9 elements"},
        {"ten", bq, R"(["m",null,60,"wsl",false,null,null,true,32768,1])",
         "invalid length 10, expected fewer elements in array"},
        {"install one", iq, R"(["m"])", "invalid length 1, expected struct InstallModelRequest with 3 elements"},
        {"preflight two", pq, R"(["m",null])", ""},
        {"preflight one", pq, R"(["m"])", "invalid length 1, expected struct InstallPreflightRequest with 2 elements"},
        {"result 7", br, R"(["m","p",1,2,3,4.0,"s"])",
         "invalid length 20, expected struct BenchmarkResult with 34 elements"},
        {"result 3", br, R"(["m","p",1])", "invalid length 3, expected struct BenchmarkResult with 34 elements"},
        {"result 21", br, R"(["m","p",1,2,3,4.0,"s",null,0,0,0,0,0,0,[],0,null,null,0,0,true])",
         "invalid length 21, expected struct BenchmarkResult with 34 elements"},
        {"result 24", br, R"(["m","p",1,2,3,4.0,"s",null,0,0,0,0,0,0,[],0,null,null,0,0,true,false,"",""])",
         "invalid length 26, expected struct BenchmarkResult with 34 elements"},
        {"result 33", br,
         R"(["m","p",1,2,3,4.0,"s",null,0,0,0,0,0,0,[],0,null,null,0,0,true,false,"","",false,"",null,"",0,0,0,"",""])",
         "invalid length 33, expected struct BenchmarkResult with 34 elements"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.message) << c.what;
}

TEST(BenchmarkResultRecord, MemberRules) {
    // Valid as it stands, with two optional members given as null. Each refusal below changes one
    // member of a copy.
    json doc = {{"model", "m"},         {"prompt", ""},          {"elapsed_ms", 1},
                {"output_chars", 2},    {"estimated_tokens", 3}, {"estimated_tokens_per_second", 12},
                {"output_preview", ""}, {"success", true},       {"timed_out", false},
                {"created_at_ms", 5},   {"error", nullptr},      {"gpu_share_percent", nullptr}};
    auto ok = mr::read_benchmark_result(doc);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->estimated_tokens_per_second, 12.0);
    EXPECT_FALSE(ok->error);
    // Sets or adds one member and returns the refusal, or an empty string if the record is
    // accepted.
    const auto refused = [&](const char* key, const json& value) {
        json bad = doc;
        bad[key] = value;
        auto r = mr::read_benchmark_result(bad);
        return r ? std::string() : r.error();
    };
    EXPECT_EQ(refused("success", nullptr), "invalid type: null, expected a boolean");
    // The comparison ends at the "u" and leaves the integer width open. A whole-valued float is
    // still not an integer to the reader.
    EXPECT_TRUE(refused("prompt_eval_count", 12.0).starts_with("invalid type: floating point `12.0`, expected u"));
    EXPECT_EQ(refused("measured_runs", json::parse("[1.5,null]")), "invalid type: null, expected f64");
    // Nine elements are accepted with a null error at the end. Without that last place the array
    // is refused, although an object may omit the key.
    EXPECT_EQ(refused("long_context", json::parse("[8192,8000,0,950.5,20.1,64,12000,true,null]")), "");
    EXPECT_EQ(refused("long_context", json::parse("[8192,8000,0,950.5,20.1,64,12000,true]")),
              "invalid length 8, expected struct LongContextResult with 9 elements");
    std::string text = doc.dump();
    // The number is put into the text because 2^64 does not fit in any integer of the JSON
    // library. Its parser falls back to a floating number, which the reader then refuses. The 14
    // is the length of the replaced text, from the opening quote to the digit 1.
    text.replace(text.find("\"elapsed_ms\":1"), 14, "\"elapsed_ms\":18446744073709551616");
    auto big = mr::read_benchmark_result_text(text);
    ASSERT_FALSE(big);
    EXPECT_TRUE(big.error().starts_with("invalid type: floating point")) << big.error();
    json max_ms = doc;
    // The largest u64, one less than the number above, must still be accepted.
    max_ms["elapsed_ms"] = std::numeric_limits<std::uint64_t>::max();
    EXPECT_TRUE(mr::read_benchmark_result(max_ms));
}

TEST(InstalledModelRecord, ReaderTable) {
    // Pairs of a document and its message, empty when accepted. A short spelling next to its long
    // one is a duplicate. With both required members missing, model_name is the one reported. A
    // size may be an integer, a float or null, but not a number in quotes.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"name":"a","source":"ollama","runtime":"x"})", "duplicate field `runtime`"},
        {R"({"model_name":"a","runtime":"x","size_gb":"4.7"})", "invalid type: string \"4.7\", expected f64"},
        {R"({"model_name":"a","runtime":"x","size_gb":4.7})", ""},
        {R"({"model_name":"a","runtime":"x","size_gb":4})", ""},
        {R"({"model_name":"a","runtime":"x","size_gb":null})", ""},
        {R"({"name":"a"})", "missing field `runtime`"},
        {R"({"tag":"8b"})", "missing field `model_name`"},
        {R"(["qwen3","0.6b",0.5,"ollama",null])", ""},
        {R"(["qwen3","0.6b",0.5,"ollama"])", "invalid length 4, expected struct InstalledModel with 5 elements"},
        {R"(["qwen3","0.6b",0.5,"ollama",null,1])", "invalid length 6, expected fewer elements in array"},
        {R"(3)", "invalid type: integer `3`, expected struct InstalledModel"},
    };
    for (const auto& [text, message] : cases) {
        auto r = mr::read_installed_model(json::parse(text));
        EXPECT_EQ(r ? std::string() : r.error(), message) << text;
    }
    // The table shows that an integer size is accepted; this shows that its value arrives as a
    // double.
    EXPECT_EQ(mr::read_installed_model(json::parse(R"({"model_name":"a","runtime":"x","size_gb":4})"))->size_gb, 4.0);
}
