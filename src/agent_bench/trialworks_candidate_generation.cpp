/*
 * Asks a local Ollama model for a three-file game and turns the reply into a result or a French
 * error sentence. The two entry points differ only in transport, direct HTTP or curl inside WSL,
 * and both run the same sequence: fetch the installed models, stop if the wanted one is absent,
 * post the chat request, parse the reply. The pure functions between those steps do no input or
 * output, so both transports share one request body and one set of acceptance rules. No state is
 * kept between calls, and failures come back as the error string of a std::expected.
 */
#include "agent_bench/trialworks_candidate_generation.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "agent_bench/trialworks.hpp"
#include "agent_bench/trialworks_browser.hpp"
#include "agent_bench/trialworks_stack_starters.hpp"
#include "core/json_records.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace korvanta::agent_bench {

namespace {

using nlohmann::json;

// Ends just before the seed's digits, and the first entry of the next array starts with the full
// stop that closes the sentence: seed 7 reads "seed entier 7. Le joueur". The trailing space here
// and that leading stop must stay.
constexpr std::string_view kGenerationPromptOpening =
    "Tu es le worker local d'un test exploratoire Korvanta TrialWorks.\n\nMISSION PUBLIQUE\nConstruis Dezize Dara v1 "
    "depuis le starter fourni. Le plateau est une grille 9 x 9 deterministe issue du seed entier ";

// Each line is followed by a line feed.
constexpr std::string_view kGenerationPromptLines[] = {
    ". Le joueur doit relier trois sources a leurs recepteurs de meme couleur. Les chemins ne traversent ni obstacle "
    "ni autre chemin. Nouvelle partie et Reinitialiser doivent fonctionner. Clavier, souris et tactile doivent "
    "rester jouables hors ligne.",
    "",
    "CONTRAT DE SORTIE STRICT",
    "- Reponds uniquement avec l'objet JSON impose par le schema Ollama.",
    "- Fournis exactement index_html, styles_css et game_js, sans Markdown.",
    "- index_html conserve data-trialworks=\"dezize-dara-v1\", utilise data-status=\"candidate\", expose "
    "data-state=\"playing\" et contient les IDs gameRoot, dezizeDaraBoard, newGameBtn, resetBtn et gameStatus.",
    "- index_html charge uniquement styles.css et game.js.",
    "- game_js definit globalThis.__DEZIZE_DARA_CANDIDATE__ avec benchmark=\"dezize-dara-v1\" et "
    "implementation_started=true.",
    "- game_js implemente globalThis.__DEZIZE_DARA_VISIBLE_API__ avec exactement newGame, snapshot, applyPath et "
    "reset, ainsi que le snapshot dezize-dara-visible-snapshot.v1.",
    "- Aucun URL, import, fetch, WebSocket, iframe, formulaire, ressource externe ou telemetrie.",
    "- Aucun contenu cache, depot, credential ou test prive n'est disponible.",
    "- Apres consentement explicite, TrialWorks gelera ces trois fichiers puis les executera dans Chromium headless "
    "isole par Bubblewrap, sans reseau.",
    "- Le controle visible utilise trois seeds publiques et trois viewports. Un second processus utilise ensuite des "
    "seeds holdout absentes de ce prompt. Ces seeds deviennent des entrees runtime apres le gel du code, sans monter "
    "le vault et sans renvoyer les observations privees.",
    "- Les familles de checks restent publiques dans le code source et le vault local n'est pas chiffre contre un "
    "autre processus du meme utilisateur. Le run ne produit donc ni score scientifique, ni vainqueur.",
    "",
    "SPECIFICATION PUBLIQUE",
};

// Both paths are appended directly to a base URL, so the leading slash is needed and the base URL
// must not end with one.
constexpr std::string_view kGenerationTagsPath = "/api/tags";
constexpr std::string_view kGenerationChatPath = "/api/chat";

// Only a non-negative JSON integer counts; 12.0, -3 and "7" give 0.
std::uint64_t generation_counter(const json& reply, const char* key) {
    const auto it = reply.find(key);
    if (it == reply.end()) return 0;
    // The unsigned test has to come first, because is_number_integer() is also true for unsigned
    // values. Read as int64_t, a count above that type's maximum would turn negative and be
    // reported as 0.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer()) {
        const auto value = it->get<std::int64_t>();
        return value < 0 ? 0 : static_cast<std::uint64_t>(value);
    }
    return 0;
}

std::uint64_t generation_whole_ms(std::chrono::nanoseconds elapsed) {
    // Handled before the cast, since a negative count converted to unsigned would become a huge
    // duration. The division truncates: 1,999,999 ns gives 1.
    if (elapsed.count() <= 0) return 0;
    return static_cast<std::uint64_t>(elapsed.count()) / 1'000'000;
}

std::string generation_http_error_text(const core::HttpError& error) {
    std::string text = core::describe(error);
    if (!error.detail.empty()) text += " (" + error.detail + ")";
    return text;
}

// Settings shared by the inventory and chat requests. The connect limit equals the total limit, so
// a slow connection is not cut earlier than the request as a whole.
core::HttpRequest generation_http_request(std::string method, std::string url, std::chrono::seconds deadline) {
    core::HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.connect_timeout = deadline;
    request.total_timeout = deadline;
    request.max_response_bytes = kCandidateOllamaMaxReplyBytes;
    request.use_proxy = false;
    return request;
}

// No reply head: the request was not sent, or not answered.
bool generation_headless_failure(const std::expected<core::HttpResponse, core::HttpError>& exchange) {
    // An oversized reply is excluded even with status 0, so that it reaches
    // read_candidate_json_response and gets the "trop volumineuse" sentence instead of an
    // unreachable-server one.
    return !exchange && exchange.error().status == 0 && exchange.error().kind != core::HttpErrorKind::too_large;
}

}  // namespace

// ---- Pure rules ----

std::string build_candidate_prompt(std::uint64_t seed) {
    // The text depends only on the seed and on the embedded documents, so equal seeds give equal
    // prompts within one build.
    const StackStarterFiles starter = greenfield_starter_files();
    std::string prompt(kGenerationPromptOpening);
    prompt += std::to_string(seed);
    for (std::string_view line : kGenerationPromptLines) {
        prompt += line;
        prompt += '\n';
    }
    prompt += dezize_dara_benchmark_json();
    prompt += "\n\nCONTRAT DE GAMEPLAY VISIBLE PUBLIC\n";
    prompt += visible_contract_text();
    for (const StackStarterFile& file : starter) {
        // The blank line before each header also separates it from the preceding content, which is
        // appended as it is, with nothing added after it.
        prompt += "\n\nSTARTER " + file.name + "\n";
        prompt += file.content;
    }
    prompt += '\n';
    return prompt;
}

json build_candidate_chat_request(std::string_view model, std::string_view prompt) {
    const json string_type = {{"type", "string"}};
    json properties = json::object();
    properties["index_html"] = string_type;
    properties["styles_css"] = string_type;
    properties["game_js"] = string_type;
    json format = json::object();
    format["type"] = "object";
    format["properties"] = std::move(properties);
    // These names must stay equal to the property keys above: a name listed here without a
    // property would be demanded while additionalProperties forbids it.
    format["required"] = json::array({"index_html", "styles_css", "game_js"});
    format["additionalProperties"] = false;

    json message = json::object();
    message["role"] = "user";
    message["content"] = std::string(prompt);

    json options = json::object();
    // In Ollama the context window holds both prompt and generated tokens. If the answer uses its
    // full 8,192, the other 8,192 are what remains for the prompt.
    options["num_ctx"] = 16384;
    options["num_predict"] = 8192;
    // This is the sampler's seed, unrelated to the puzzle seed written in the prompt. With
    // temperature 0 it keeps repeated runs as alike as the runtime allows.
    options["seed"] = 42;
    options["temperature"] = 0;

    json body = json::object();
    body["model"] = std::string(model);
    body["messages"] = json::array({std::move(message)});
    body["stream"] = false;
    body["think"] = false;
    body["format"] = std::move(format);
    body["keep_alive"] = "2m";
    body["options"] = std::move(options);
    return body;
}

bool tags_entry_matches_model(const json& entry, std::string_view wanted) {
    if (!entry.is_object()) return false;
    auto named = entry.find("name");
    // The fallback depends on the key being absent. An entry whose "name" is present but not a
    // string is rejected, even if "model" holds a usable one.
    if (named == entry.end()) named = entry.find("model");
    if (named == entry.end() || !named->is_string()) return false;
    const std::string name = core::ascii_lower(core::trim_unicode_white_space(named->get_ref<const std::string&>()));
    if (name == wanted) return true;
    // A wanted name with a tag must match in full. For an installed "Llama3:8B", both "llama3:8b"
    // and "llama3" match, while "llama3:70b" stops here.
    if (wanted.find(':') != std::string_view::npos) return false;
    return std::string_view(name).substr(0, name.find(':')) == wanted;
}

// A malformed tags document gives false rather than an error of its own, so callers report it as a
// model that is not installed.
bool is_candidate_model_installed(const json& tags, std::string_view model) {
    if (!tags.is_object()) return false;
    const auto models = tags.find("models");
    if (models == tags.end() || !models->is_array()) return false;
    const std::string wanted = core::ascii_lower(core::trim_unicode_white_space(model));
    for (const json& entry : *models) {
        if (tags_entry_matches_model(entry, wanted)) return true;
    }
    return false;
}

// The checks go from the reply's own verdict to its content: an error text wins over an unfinished
// flag, and both win over any answer present. Partial text is therefore never returned as a
// submission.
std::expected<CandidateGeneration, std::string> parse_candidate_chat_response(const json& reply,
                                                                              std::chrono::nanoseconds elapsed) {
    if (!reply.is_object()) return std::unexpected(std::string(generation_msg::kNoAnswer));
    if (const auto error = reply.find("error"); error != reply.end() && error->is_string()) {
        return std::unexpected(std::string(generation_msg::kRefused));
    }
    // Only an explicit false rejects the reply; a missing or non-boolean "done" is accepted.
    if (const auto done = reply.find("done"); done != reply.end() && done->is_boolean() && !done->get<bool>()) {
        return std::unexpected(std::string(generation_msg::kIncomplete));
    }
    // Points into the reply to avoid copying a large answer before it is accepted; the copy is
    // made when the result is built.
    const std::string* answer = nullptr;
    if (const auto message = reply.find("message"); message != reply.end() && message->is_object()) {
        if (const auto content = message->find("content"); content != message->end() && content->is_string()) {
            answer = &content->get_ref<const std::string&>();
        }
    }
    // "response" is consulted only when no string was found under "message". An empty "content"
    // still counts as found, so it ends as no answer instead of falling back.
    if (answer == nullptr) {
        if (const auto response = reply.find("response"); response != reply.end() && response->is_string()) {
            answer = &response->get_ref<const std::string&>();
        }
    }
    // Trimming serves this test only; an accepted answer keeps its surrounding white space.
    if (answer == nullptr || core::trim_unicode_white_space(*answer).empty()) {
        return std::unexpected(std::string(generation_msg::kNoAnswer));
    }
    // Counts bytes, not characters, and exactly 524,288 still passes.
    if (answer->size() > kCandidateAnswerMaxBytes) return std::unexpected(std::string(generation_msg::kOverBudget));
    // Ollama gives its durations in nanoseconds, hence the division: an "eval_duration" of
    // 2,500,000,000 becomes 2,500 ms. A missing counter is 0, so 0 does not prove that nothing was
    // evaluated.
    return CandidateGeneration{
        .duration_ms = generation_whole_ms(elapsed),
        .response = *answer,
        .prompt_eval_count = generation_counter(reply, "prompt_eval_count"),
        .eval_count = generation_counter(reply, "eval_count"),
        .eval_duration_ms = generation_counter(reply, "eval_duration") / 1'000'000,
        .total_duration_ms = generation_counter(reply, "total_duration") / 1'000'000,
    };
}

// ---- Native transport ----

std::expected<json, std::string> read_candidate_json_response(
    const std::expected<core::HttpResponse, core::HttpError>& exchange, std::string_view label) {
    const std::string name(label);
    if (!exchange) {
        // The client refuses a declared length above the cap before reading,
        // and stops at the chunk that would pass it.
        if (exchange.error().kind == core::HttpErrorKind::too_large) {
            return std::unexpected("Reponse " + name + " trop volumineuse.");
        }
        return std::unexpected("Reponse " + name + " illisible: " + generation_http_error_text(exchange.error()));
    }
    // Judged before parsing, so a 404 with a JSON error body is reported by its status and the
    // body is not read.
    if (exchange->status < 200 || exchange->status > 299) {
        return std::unexpected("Ollama local a refuse " + name + " (" + core::http_status_text(exchange->status) +
                               ").");
    }
    auto value = core::parse_json_value(exchange->body);
    if (!value) return std::unexpected("Reponse " + name + " non JSON.");
    return std::move(*value);
}

std::expected<CandidateGeneration, std::string> generate_ollama_candidate_native(
    std::string_view model, std::string_view prompt, std::chrono::seconds deadline,
    const CandidateNativeEndpoints& endpoints) {
    // The deadline applies to each request separately, so the whole call can last about twice as
    // long.
    const auto inventory = core::http_request(
        generation_http_request("GET", endpoints.base_url + std::string(kGenerationTagsPath), deadline));
    // Must precede the reader below, which words every failure as an unreadable reply; here no
    // reply had begun.
    if (generation_headless_failure(inventory)) {
        return std::unexpected(std::string(generation_msg::kInventoryUnreachable) +
                               generation_http_error_text(inventory.error()));
    }
    auto tags = KVH_TRY(read_candidate_json_response(inventory, kCandidateNativeInventoryLabel));
    if (!is_candidate_model_installed(tags, model)) {
        return std::unexpected(std::string(generation_msg::kNotInstalledNative));
    }

    // Started after the inventory, so the model check does not count in the reported duration.
    const auto started = std::chrono::steady_clock::now();
    core::HttpRequest chat =
        generation_http_request("POST", endpoints.base_url + std::string(kGenerationChatPath), deadline);
    // dump() throws when a string is not valid UTF-8, which the model name or prompt could cause.
    // Catching it keeps the contract of returning errors as values.
    try {
        chat.body = build_candidate_chat_request(model, prompt).dump();
    } catch (const json::exception& error) {
        return std::unexpected(std::string(generation_msg::kChatNotSent) + core::json_parse_error_text(error));
    }
    chat.headers = {{"Content-Type", "application/json"}};
    const auto answered = core::http_request(chat);
    if (generation_headless_failure(answered)) {
        return std::unexpected(std::string(generation_msg::kChatNotSent) +
                               generation_http_error_text(answered.error()));
    }
    auto reply = KVH_TRY(read_candidate_json_response(answered, kCandidateNativeGenerationLabel));
    return parse_candidate_chat_response(reply, std::chrono::steady_clock::now() - started);
}

// ---- WSL transport ----

std::expected<CandidateGeneration, std::string> generate_ollama_candidate(std::string_view model,
                                                                          std::string_view prompt,
                                                                          std::chrono::seconds deadline,
                                                                          const CandidateOllamaEndpoints& endpoints) {
    // No body is passed, and the inventory has its own fixed limit, so a long generation deadline
    // does not delay noticing that WSL or Ollama is not responding.
    auto tags = KVH_TRY(wsl_curl_ollama(kGenerationTagsPath, std::nullopt, kCandidateWslInventoryTime,
                                        kCandidateInventoryLabel, endpoints));
    if (!is_candidate_model_installed(tags, model)) {
        return std::unexpected(std::string(generation_msg::kNotInstalledWsl));
    }

    const auto started = std::chrono::steady_clock::now();
    // The body is handed over as JSON because wsl_curl_ollama serializes it and reports a failed
    // dump itself, so no try block is needed here. The measured time includes launching the
    // command.
    auto reply = KVH_TRY(wsl_curl_ollama(kGenerationChatPath, build_candidate_chat_request(model, prompt), deadline,
                                         kCandidateGenerationLabel, endpoints));
    return parse_candidate_chat_response(reply, std::chrono::steady_clock::now() - started);
}

}  // namespace korvanta::agent_bench
