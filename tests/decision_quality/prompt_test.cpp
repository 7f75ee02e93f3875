/*
 * Pins down what the bench says to the model and how it reads the answer. The prompt and a user
 * message go into a chat request; parse_dragon_reply turns the model's text into an action or a
 * rejection, and a rejection can be quoted in a later user message to tell the model why it was
 * refused. The remaining tests cover the consent text and the lookup of a model's tag, digest and
 * details in JSON from Ollama, where fields of the wrong type must be tolerated.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "core/document_checks.hpp"
#include "decision_quality/prompt.hpp"

namespace dq = korvanta::decision_quality;
using dq::DragonAction;
using dq::ReplyRejection;
using nlohmann::json;

// An edit to the prompt that alters its size or line count fails here. The digest covers the id, a
// line feed and the text, so a new id alone also gives a new digest.
TEST(DragonPrompt, TextDigestAndMessages) {
    EXPECT_EQ(dq::kDragonPromptText.size(), 1663u);
    EXPECT_EQ(std::count(dq::kDragonPromptText.begin(), dq::kDragonPromptText.end(), '\n'), 15);
    // The cast matters where char is signed: a byte from 0x80 up would be negative there and pass
    // the comparison.
    for (char c : dq::kDragonPromptText) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    EXPECT_TRUE(dq::kDragonPromptText.ends_with("For \"pass\" give any value; it is ignored."));
    EXPECT_EQ(dq::dragon_prompt_sha256(),
              korvanta::core::sha256_hex(std::string(dq::kDragonPromptId) + "\n" + std::string(dq::kDragonPromptText)));

    const auto request =
        dq::build_dragon_chat_request("qwen3:8b", "hello", korvanta::model_runtime::ThinkingProfile::switchable);
    EXPECT_EQ(request["model"], "qwen3:8b");
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(request["messages"][0], (json{{"role", "system"}, {"content", dq::kDragonPromptText}}));
    EXPECT_EQ(request["messages"][1], (json{{"role", "user"}, {"content", "hello"}}));
    EXPECT_EQ(request["stream"], false);
    EXPECT_EQ(request["think"], false);
    EXPECT_EQ(request["format"], "json");
    EXPECT_EQ(request["keep_alive"], "5m");
    // Compared as text, which tells the integer 0 from 0.0; a comparison of JSON numbers by value
    // would not.
    EXPECT_EQ(request["options"].dump(), R"({"num_ctx":4096,"num_predict":160,"seed":42,"temperature":0})");
    // A model that always reasons asks for "low" and gets room for it.
    const auto low =
        dq::build_dragon_chat_request("gpt-oss:20b", "hello", korvanta::model_runtime::ThinkingProfile::low_only);
    EXPECT_EQ(low["think"], "low");
    EXPECT_EQ(low["options"].dump(), R"({"num_ctx":4096,"num_predict":512,"seed":42,"temperature":0})");

    EXPECT_EQ(dq::build_dragon_user_message("{}", std::nullopt),
              "Observation (JSONL, korvanta.dragon.agent-bridge.v1):\n{}\nYour decision as one JSON object:");
    EXPECT_TRUE(dq::build_dragon_user_message("{}", ReplyRejection::timeout)
                    .ends_with("\n(Previous answer rejected: you took too long to answer. Reply with the JSON object "
                               "only.)"));
    EXPECT_EQ(dq::reply_rejection_key(ReplyRejection::unknown_action), "unknown_action");
    EXPECT_EQ(dq::reply_rejection_text(ReplyRejection::missing_action), "the JSON object had no \"action\" field");
}

TEST(DragonReply, TableOfReplies) {
    // When rejection is set, the fields after it are not looked at. Otherwise an empty confidence
    // or risk means that the field was absent, null or dropped, and the dropped count tells the
    // last case from the other two.
    struct Case {
        const char* name;
        std::string reply;
        std::optional<ReplyRejection> rejection;
        DragonAction action = DragonAction::pass;
        std::optional<double> confidence = std::nullopt;
        std::optional<double> risk = std::nullopt;
        unsigned dropped = 0;
    };
    // These two texts bracket the limit on candidate objects. With 31 broken braces the valid
    // object is the 32nd candidate and is still found; with 32 it would be the 33rd and is not
    // reached, so the reply counts as no_json.
    std::string broken_then_valid;
    for (int i = 0; i < 31; ++i) broken_then_valid += "{oops ";
    broken_then_valid += R"({"action": "up"})";
    std::string too_many_broken;
    for (int i = 0; i < 32; ++i) too_many_broken += "{oops ";
    too_many_broken += R"({"action": "up"})";
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    // A bad action rejects the reply, but a bad probability costs only its own field: 1.2, inf,
    // true or an array is dropped and counted while the action stands. The range includes 0 and 1.
    // A numeric string is accepted, even with spaces and a plus sign, whereas a bare +0.5 breaks
    // the JSON itself. Action names ignore case and outer spaces, not inner ones, and the last of
    // two duplicate keys wins.
    const Case cases[] = {
        {"json alone", R"({"action": "down", "confidence": 0.9})", std::nullopt, DragonAction::down, 0.9},
        {"white space around", "\u00a0\u3000\n {\"action\":\"right\"} \u2029", std::nullopt, DragonAction::right},
        {"json after prose", "Hello! {\"action\": \"Left\", \"confidence\": 0.7} good luck", std::nullopt,
         DragonAction::left, 0.7},
        {"only spaces", " \n\t \r\n", ReplyRejection::empty},
        {"empty", "", ReplyRejection::empty},
        {"null", "null", ReplyRejection::no_json},
        {"array", "[1, 2, 3]", ReplyRejection::no_json},
        {"lone string", "\"up\"", ReplyRejection::no_json},
        {"prose", "I go up", ReplyRejection::no_json},
        {"31 broken braces", broken_then_valid, std::nullopt, DragonAction::up},
        {"32 broken braces", too_many_broken, ReplyRejection::no_json},
        {"inner brace is its own candidate", R"({"x": {"action": "up"} oops)", std::nullopt, DragonAction::up},
        {"deep nesting", deep, ReplyRejection::no_json},
        {"action a number", R"({"action": 3})", ReplyRejection::missing_action},
        {"no action", R"({"confidence": 0.5})", ReplyRejection::missing_action},
        {"north", R"({"action": "north"})", ReplyRejection::unknown_action},
        {"inner space", R"({"action": "u p"})", ReplyRejection::unknown_action},
        {"spaced PASS", R"({"action": "  PASS "})", std::nullopt, DragonAction::pass},
        {"duplicate action", R"({"action": "up", "action": "down"})", std::nullopt, DragonAction::down},
        {"confidence string", R"({"action": "up", "confidence": "0.8"})", std::nullopt, DragonAction::up, 0.8},
        {"confidence string +0.5", R"({"action": "up", "confidence": " +0.5 "})", std::nullopt, DragonAction::up, 0.5},
        {"bare +0.5 is no JSON", R"({"action": "up", "confidence": +0.5})", ReplyRejection::no_json},
        {"confidence inf", R"({"action": "up", "confidence": "inf"})", std::nullopt, DragonAction::up, std::nullopt,
         std::nullopt, 1},
        {"confidence NaN", R"({"action": "up", "confidence": "NaN"})", std::nullopt, DragonAction::up, std::nullopt,
         std::nullopt, 1},
        {"confidence 1.2", R"({"action": "up", "confidence": 1.2})", std::nullopt, DragonAction::up, std::nullopt,
         std::nullopt, 1},
        {"true and negative risk", R"({"action": "up", "confidence": true, "risk": -0.1})", std::nullopt,
         DragonAction::up, std::nullopt, std::nullopt, 2},
        {"confidence null", R"({"action": "up", "confidence": null})", std::nullopt, DragonAction::up},
        {"edges 0 and 1", R"({"action": "left", "confidence": 0, "risk": 1})", std::nullopt, DragonAction::left, 0.0,
         1.0},
        {"word confidence", R"({"action": "up", "confidence": "high"})", std::nullopt, DragonAction::up, std::nullopt,
         std::nullopt, 1},
        {"array risk", R"({"action": "up", "risk": [0.5]})", std::nullopt, DragonAction::up, std::nullopt, std::nullopt,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = dq::parse_dragon_reply(c.reply);
        if (c.rejection) {
            // Fatal on purpose of the next line: reading error() from a result that holds a value
            // is undefined.
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), *c.rejection);
            continue;
        }
        ASSERT_TRUE(r.has_value()) << dq::reply_rejection_key(r.error());
        EXPECT_EQ(r->action, c.action);
        // Optionals are compared whole, so a confidence of 0 stays distinct from none at all.
        EXPECT_EQ(r->confidence, c.confidence);
        EXPECT_EQ(r->risk, c.risk);
        EXPECT_EQ(r->dropped_probability_fields, c.dropped);
    }
}

TEST(DragonReply, LargeArbitraryTextNeverBreaksTheParser) {
    // The fixed seed gives the same bytes on each run, so a failing round can be repeated.
    std::mt19937 noise(1234);
    for (int round = 0; round < 4; ++round) {
        std::string text(256 * 1024, '\0');
        for (auto& ch : text) ch = static_cast<char>(noise());
        if (round == 1) {
            // Puts a brace at every 97th byte, 2703 in all, far beyond the 32 candidates that the
            // parser tries.
            for (std::size_t i = 0; i < text.size(); i += 97) text[i] = '{';
        }
        if (round == 2) text = std::string(256 * 1024, '{');
        // The action is readable, but the last string and the object are never closed, so it must
        // not be accepted.
        if (round == 3) text = "{\"action\": \"up\", \"x\": \"" + std::string(256 * 1024, 'a');
        const auto r = dq::parse_dragon_reply(text);
        EXPECT_FALSE(r.has_value()) << round;
    }
}

TEST(ConsentText, NineLines) {
    dq::DecisionQualityConfig config;
    for (std::uint64_t s = 0; s < 10; ++s) config.seeds.push_back(s);
    config.move_timeout_seconds = 30;
    config.max_decisions = 300;
    // The number of games is the number of seeds, and the seeds are listed in their order. Two of
    // the nine lines are blank, and no line feed follows the last.
    EXPECT_EQ(dq::decision_quality_consent_text("qwen3:8b", "Ollama WSL", config),
              "Lancer le banc « Qualité de décision » ?\n"
              "\n"
              "Modèle : qwen3:8b\n"
              "Runtime : Ollama WSL\n"
              "Parties : 10 (graines fixes 0, 1, 2, 3, 4, 5, 6, 7, 8, 9)\n"
              "Délai maximal par coup : 30 s · au plus 300 décisions par partie\n"
              "\n"
              "Le modèle doit déjà être installé. Rien n'est téléchargé ni envoyé au cloud.\n"
              "Le banc peut durer plusieurs minutes et mobiliser le CPU/GPU ; il est annulable.");
}

TEST(OllamaModelIdentity, TagEntryDigestAndDetails) {
    const json entries = json::parse(R"([
        7, {"name": 3}, {"name": "other", "model": "llama3"}, {"name": "llama3:latest"},
        {"name": "qwen3:8b:latest"}, {"name": "qwen3:8b", "digest": "x"}])");
    // Matches on the model field although the name is another, and comes ahead of llama3:latest
    // further down the list. The number 7 and the entry whose name is 3 are skipped without an
    // error.
    EXPECT_EQ(dq::find_ollama_tag_entry(entries, "llama3"), entries[2]);
    EXPECT_EQ(dq::find_ollama_tag_entry(entries, "llama3:latest"), entries[3]);
    // The implied latest tag is tried only for a name without a tag, so qwen3:8b passes over
    // qwen3:8b:latest and finds its exact entry.
    EXPECT_EQ(dq::find_ollama_tag_entry(entries, "qwen3:8b"), entries[5]);
    EXPECT_FALSE(dq::find_ollama_tag_entry(entries, "mistral"));
    const json latest_only = json::parse(R"([{"name": "mistral:latest"}])");
    EXPECT_TRUE(dq::find_ollama_tag_entry(latest_only, "mistral"));
    EXPECT_FALSE(dq::find_ollama_tag_entry(json::parse(R"([{"name": "a:b:latest"}])"), "a:b"));

    const auto tags = [](std::string digest) {
        return json{{"models", json::array({{{"name", "m:latest"}, {"digest", digest}}})}};
    };
    const std::string hex64 = "ABCDEF0123456789" + std::string(48, 'a');
    // Repeated sha256: prefixes are removed, letters are lowered and the first 12 digits are kept.
    EXPECT_EQ(dq::ollama_model_digest("m", tags("sha256:sha256:" + hex64)), "abcdef012345");
    // Only 11 digits remain after the prefix, one too few for the 12 that are kept.
    EXPECT_EQ(dq::ollama_model_digest("m", tags("sha256:abcdef01234")), "");
    // The first 12 characters are valid, but the g at the end still voids the digest: the whole
    // text is checked, not just the part that is kept.
    EXPECT_EQ(dq::ollama_model_digest("m", tags("sha256:abcdef0123456789g")), "");
    EXPECT_EQ(dq::ollama_model_digest("m", json{{"models", 3}}), "");
    EXPECT_EQ(dq::ollama_model_digest("z", tags(hex64)), "");

    // One field for each treatment: a text of 100 characters is cut to 80, a number where text is
    // expected becomes unknown, and a short text passes as it is.
    const json show = {
        {"details", {{"quantization_level", std::string(100, 'q')}, {"parameter_size", 8}, {"family", "qwen3"}}}};
    const auto info = dq::ollama_model_details("qwen3:8b", show, "abcdef012345");
    EXPECT_EQ(info.model, "qwen3:8b");
    EXPECT_EQ(info.quantization, std::string(80, 'q'));
    EXPECT_EQ(info.parameter_size, "unknown");
    EXPECT_EQ(info.family, "qwen3");
    EXPECT_EQ(info.digest_prefix, "abcdef012345");
    // A reply that is not an object has no details to read and still gives unknown instead of
    // throwing.
    EXPECT_EQ(dq::ollama_model_details("m", json::array(), "").family, "unknown");
}
