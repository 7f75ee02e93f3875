/*
 * Checks which Ollama models may be run locally, which thinking profile they get, and how that
 * profile changes a request and its French note. The first test feeds model names and details to
 * the capability check and expects either a profile or one of two refusals. The second applies a
 * profile to request bodies and, for three of them, reads the note afterwards, since the note
 * reports the values left in the request.
 */
#include "model_runtime/thinking_policy.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace korvanta::model_runtime {
namespace {

using nlohmann::json;

// A baseline that passes all checks and gives the switchable profile, so a case that patches it
// fails or changes for the patched reason alone.
json local_details() {
    return json::parse(R"({"details":{"format":"gguf","family":"qwen3"},"capabilities":["completion","tools"]})");
}

// Remote and cloud checks come before the format and the capabilities: details holding nothing but
// a remote host are refused as not local, although their format and capabilities are missing too.
TEST(ThinkingPolicy, CapabilityChecksInOrder) {
    struct Case {
        const char* name;
        std::string model;
        json details;
        std::optional<ThinkingProfile> profile;  // none: refused
        // Left empty when a profile is expected, and not read in that case.
        std::string_view refusal;
    };
    auto with = [](const char* patch) {
        json d = local_details();
        // A merge patch joins objects key by key, replaces arrays whole and deletes a key whose
        // patch value is null. A patch of the family thus keeps the format "gguf", while an empty
        // capabilities array drops both entries.
        d.merge_patch(json::parse(patch));
        return d;
    };
    // Case matters in some fields and not in others: "Qwen3:CLOUD" is still a cloud model, but the
    // format "GGUF" is refused and the architecture "GPT-OSS" is not taken for gpt-oss. "cloud"
    // must be the whole name or follow a separator at its end, so "cloudy:7b" stays local. A
    // textual architecture decides over the family; a numeric one is passed over and the family
    // decides.
    const Case cases[] = {
        {"plain local model", "qwen3:8b", local_details(), ThinkingProfile::switchable, {}},
        {"empty remote host, null remote model",
         "qwen3:8b",
         with(R"({"remote_host":"","remote_model":null})"),
         ThinkingProfile::switchable,
         {}},
        {"remote host set", "qwen3:8b", with(R"({"remote_host":"https://x"})"), std::nullopt, kLocalOnlyRefusal},
        {"remote model 0", "qwen3:8b",
         [] {
             // A number counts as a set remote model, even 0, whereas the empty remote host above
             // counts as none.
             json d = local_details();
             d["remote_model"] = 0;
             return d;
         }(),
         std::nullopt, kLocalOnlyRefusal},
        {"remote first, without capabilities", "qwen3:8b", json{{"remote_host", "h"}}, std::nullopt, kLocalOnlyRefusal},
        {"cloud suffix", "gpt-oss:120b-cloud", local_details(), std::nullopt, kLocalOnlyRefusal},
        {"cloud in capitals", "Qwen3:CLOUD", local_details(), std::nullopt, kLocalOnlyRefusal},
        {"bare cloud", "cloud", local_details(), std::nullopt, kLocalOnlyRefusal},
        {"cloudy is local", "cloudy:7b", local_details(), ThinkingProfile::switchable, {}},
        {"clou is local", "clou", local_details(), ThinkingProfile::switchable, {}},
        {"GGUF in capitals", "m", with(R"({"details":{"format":"GGUF"}})"), std::nullopt, kCapabilityRefusal},
        {"other format", "m", with(R"({"details":{"format":"safetensors"}})"), std::nullopt, kCapabilityRefusal},
        {"no completion", "m", with(R"({"capabilities":["embedding"]})"), std::nullopt, kCapabilityRefusal},
        {"empty capabilities", "m", with(R"({"capabilities":[]})"), std::nullopt, kCapabilityRefusal},
        {"missing capabilities", "m", json{{"details", {{"format", "gguf"}}}}, std::nullopt, kCapabilityRefusal},
        {"details not an object", "m", json("x"), std::nullopt, kCapabilityRefusal},
        {"architecture gpt-oss",
         "m",
         with(R"({"model_info":{"general.architecture":"gpt-oss"}})"),
         ThinkingProfile::low_only,
         {}},
        {"architecture in capitals",
         "m",
         with(R"({"model_info":{"general.architecture":"GPT-OSS"}})"),
         ThinkingProfile::switchable,
         {}},
        {"architecture wins over family",
         "m",
         with(R"({"model_info":{"general.architecture":"llama"},"details":{"family":"gpt-oss"}})"),
         ThinkingProfile::switchable,
         {}},
        {"family gptoss", "m", with(R"({"details":{"family":"gptoss"}})"), ThinkingProfile::low_only, {}},
        {"numeric architecture falls back",
         "m",
         with(R"({"model_info":{"general.architecture":7},"details":{"family":"gpt-oss"}})"),
         ThinkingProfile::low_only,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = check_ollama_model_capabilities(c.model, c.details);
        if (c.profile) {
            // GoogleTest evaluates the streamed part on failure alone, so error() is not called on
            // a result that holds a value.
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_EQ(*got, *c.profile);
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), c.refusal);
        }
    }
}

TEST(ThinkingPolicy, OptionsAndNote) {
    json low = {{"think", false}, {"options", {{"num_ctx", 4096}, {"num_predict", 192}}}};
    // For low_only, 512 is a lower bound on the output: 192 is raised to it, and the false in
    // "think" gives way to "low".
    apply_thinking_options(ThinkingProfile::low_only, low);
    EXPECT_EQ(low["think"], "low");
    EXPECT_EQ(low["options"]["num_predict"], 512);
    EXPECT_EQ(thinking_profile_note(ThinkingProfile::low_only, low),
              "Profil local v1 ; raisonnement demande : low (non desactivable) ; contexte demande : 4096 ; sortie "
              "maximale : 512 tokens. Le debit inclut les tokens de raisonnement comptes par Ollama.");

    // Parsed numbers are stored as unsigned, whereas the int literals above are stored as signed;
    // the bound has to work on both kinds.
    json parsed = json::parse(R"({"options":{"num_predict":192}})");
    apply_thinking_options(ThinkingProfile::low_only, parsed);
    EXPECT_EQ(parsed["options"]["num_predict"], 512);

    json kept = {{"options", {{"num_predict", 1000}}}};
    apply_thinking_options(ThinkingProfile::low_only, kept);
    // A limit above the bound is left as it is.
    EXPECT_EQ(kept["options"]["num_predict"], 1000);

    json open = {{"options", {{"num_ctx", 2048}}}};
    apply_thinking_options(ThinkingProfile::low_only, open);
    EXPECT_EQ(open["think"], "low");
    // A missing limit is not filled in, and the note then says "runtime" in place of a number.
    EXPECT_FALSE(open["options"].contains("num_predict"));
    EXPECT_EQ(thinking_profile_note(ThinkingProfile::low_only, open),
              "Profil local v1 ; raisonnement demande : low (non desactivable) ; contexte demande : 2048 ; sortie "
              "maximale : runtime tokens. Le debit inclut les tokens de raisonnement comptes par Ollama.");

    json negative = {{"options", {{"num_predict", -1}}}};
    apply_thinking_options(ThinkingProfile::low_only, negative);
    // A negative limit is not raised to 512, although it is smaller.
    EXPECT_EQ(negative["options"]["num_predict"], -1);

    json off = {{"think", "low"}, {"options", {{"num_predict", 10}}}};
    apply_thinking_options(ThinkingProfile::switchable, off);
    // The switchable profile turns thinking off even where the request asked for "low", and leaves
    // the short limit of 10 alone.
    EXPECT_EQ(off["think"], false);
    EXPECT_EQ(off["options"]["num_predict"], 10);
    // The request names no context size, which the note shows as 0.
    EXPECT_EQ(thinking_profile_note(ThinkingProfile::switchable, off),
              "Profil local v1 ; raisonnement demande : desactive ; contexte demande : 0 ; sortie maximale : 10 "
              "tokens. Le debit inclut les tokens de raisonnement comptes par Ollama.");
}

}  // namespace
}  // namespace korvanta::model_runtime
