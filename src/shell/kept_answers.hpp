#pragma once
// The answers a page records once they come (a measurement, a chat, a run),
// kept by the core until a page takes them: the page that asked, when the
// answer reaches it, or the page loaded after it, when it did not (its web
// process ended, it was reloaded). Each call the page marks with a tag is
// held here from its start; a page is known by the mark its bridge makes
// new at each load.
#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanta::shell {

class KeptAnswers {
public:
    using Clock = std::chrono::steady_clock;
    // Finished answers kept at most, by number and by the size of their
    // text; past either the oldest goes. An answer larger than
    // kMaxAnswerBytes is not kept: the page that takes it learns only that
    // it was too large, as it does of one the size bound pushed out.
    static constexpr std::size_t kMaxKept = 32;
    static constexpr std::size_t kMaxKeptBytes = 16U << 20;
    static constexpr std::size_t kMaxAnswerBytes = 4U << 20;
    // A take gives answers up to this size of text (at least one), and says
    // when more wait.
    static constexpr std::size_t kMaxTakeBytes = 4U << 20;
    // A finished answer is left this long to the page that asked, which
    // takes it as it comes, before another page may.
    static constexpr std::chrono::seconds kOwnPageFirst{3};

    // One call marked to be kept, started at `now`; its ticket.
    std::uint64_t start(std::string page, std::string tag, std::string command, nlohmann::json args,
                        Clock::time_point now = Clock::now());
    // Its answer came: `answer`, its text as the page reads it,
    // {"ok":VALUE} or {"err":VALUE}. The text is kept, not the value, so an
    // answer holds its size and no more.
    void finish(std::uint64_t ticket, std::string answer, Clock::time_point now);
    // A call that did not start (an unknown command).
    void forget(std::uint64_t ticket);
    // The answer is recorded by the page that asked, or by a page that took
    // it; any other page's release is ignored.
    void release(std::uint64_t ticket, std::string_view page);
    // The bytes of the answers released since this last gave them, once
    // they reach `at_least` (else 0), for a caller that gives memory back.
    std::size_t freed_bytes(std::size_t at_least);

    // What a page takes: the finished answers of the other pages, each
    // {"ticket","tag","command","args","elapsed_ms","ok"|"err"} (elapsed_ms:
    // from the call's start to its answer), or {…,"too_large":true} for one
    // not kept, in call order, up to kMaxTakeBytes (more: some were left
    // for the next take). A taken answer stays kept until the taker
    // releases it once recorded: a page is not given it again, a page
    // loaded after it is. And their calls that still run or may still reach
    // their own page, each {"tag","command","args","elapsed_ms","finished"}
    // (elapsed_ms: since the call's start), which the page draws running
    // and asks for again.
    struct Taken {
        std::vector<std::string> answers;  // each record's JSON text
        nlohmann::ordered_json running = nlohmann::ordered_json::array();
        std::size_t pending = 0;
        bool more = false;
    };
    Taken take(std::string_view page, Clock::time_point now);

private:
    struct Entry {
        std::uint64_t ticket = 0;
        std::string page;
        std::string tag;
        std::string command;
        nlohmann::json args;
        Clock::time_point started;
        std::optional<Clock::time_point> finished;
        bool too_large = false;
        std::string answer;  // {"ok":…} or {"err":…}
        std::vector<std::string> takers;  // the pages that took it, none of which released it
    };
    static bool took(const Entry& entry, std::string_view page);
    void drop_oldest_finished_past_bounds();
    // The answer's text goes; the page will hear it was too large to keep.
    void let_go(Entry& entry);

    std::size_t kept_bytes_ = 0;
    std::size_t freed_bytes_ = 0;

    mutable std::mutex mutex_;
    std::uint64_t next_ = 1;
    std::list<Entry> entries_;  // call order
};

// A page's mark or a call's tag as the bridge sends them: 1 to 64 ASCII
// letters, digits, '-' or '_'. Anything else counts as none.
bool is_call_mark(std::string_view text);

}  // namespace korvanta::shell
