/*
 * Keeps the answers of marked calls in one list, in call order, until a page has recorded them. A
 * call enters through start, gets its text through finish, is handed to other pages by take and
 * leaves through release or forget. The ticket ties these steps together. A byte count of the kept
 * text follows each change, so that finish can enforce the bounds; a second count gathers what was
 * let go.
 */
#include "shell/kept_answers.hpp"

#include <algorithm>
#include <utility>

namespace korvanta::shell {

bool is_call_mark(std::string_view text) {
    if (text.empty() || text.size() > 64) return false;
    return std::ranges::all_of(text, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

bool KeptAnswers::took(const Entry& entry, std::string_view page) {
    return std::ranges::find(entry.takers, page) != entry.takers.end();
}

std::uint64_t KeptAnswers::start(std::string page, std::string tag, std::string command, nlohmann::json args,
                                 Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const std::uint64_t ticket = next_++;
    entries_.push_back(Entry{.ticket = ticket,
                             .page = std::move(page),
                             .tag = std::move(tag),
                             .command = std::move(command),
                             .args = std::move(args),
                             .started = now});
    return ticket;
}

void KeptAnswers::finish(std::uint64_t ticket, std::string answer, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find(entries_, ticket, &Entry::ticket);
    // The entry may have been forgotten meanwhile; its late answer is then ignored.
    if (it == entries_.end()) return;
    it->finished = now;
    // take joins the text to a record by cutting its opening brace, so text that does not start
    // with one is kept as a flag only, like an oversized answer.
    if (answer.size() > kMaxAnswerBytes || answer.size() < 2 || answer.front() != '{') {
        it->too_large = true;
    } else {
        it->answer = std::move(answer);
        kept_bytes_ += it->answer.size();
    }
    drop_oldest_finished_past_bounds();
}

// The caller holds the mutex, which is not recursive. Swapping with an empty string gives the
// buffer back, where clear() could keep its capacity. The flag must be set too, or take would
// splice an empty text.
void KeptAnswers::let_go(Entry& entry) {
    kept_bytes_ -= entry.answer.size();
    freed_bytes_ += entry.answer.size();
    std::string().swap(entry.answer);
    entry.too_large = true;
}

void KeptAnswers::forget(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find(entries_, ticket, &Entry::ticket);
    if (it == entries_.end()) return;
    kept_bytes_ -= it->answer.size();
    entries_.erase(it);
}

void KeptAnswers::release(std::uint64_t ticket, std::string_view page) {
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find(entries_, ticket, &Entry::ticket);
    // A call still running is not released, even by its own page: finish still needs the entry.
    if (it == entries_.end() || !it->finished || (it->page != page && !took(*it, page))) return;
    kept_bytes_ -= it->answer.size();
    freed_bytes_ += it->answer.size();
    entries_.erase(it);
}

std::size_t KeptAnswers::freed_bytes(std::size_t at_least) {
    std::lock_guard lock(mutex_);
    // Below the threshold the count is left to grow; once reported it starts again from zero.
    if (freed_bytes_ < at_least) return 0;
    return std::exchange(freed_bytes_, 0);
}

KeptAnswers::Taken KeptAnswers::take(std::string_view page, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    Taken taken;
    std::size_t reply_bytes = 0;
    const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    const auto record = [](const Entry& e) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["tag"] = e.tag;
        item["command"] = e.command;
        item["args"] = nlohmann::ordered_json(e.args);
        return item;
    };
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->page == page || took(*it, page)) continue;
        // An answer finished at 10 s is still listed as running until 13 s, with finished true, so
        // that its own page can release it first.
        if (!it->finished || now - *it->finished < kOwnPageFirst) {
            auto item = record(*it);
            item["elapsed_ms"] = ms(now - it->started);
            item["finished"] = it->finished.has_value();
            taken.running.push_back(std::move(item));
            ++taken.pending;
            continue;
        }
        // After 3 MiB of answers, one of 2 MiB would pass the 4 MiB bound and waits. Later
        // finished ones wait as well, even small ones, which keeps call order; the loop goes on
        // only to collect running calls.
        if (taken.more || (!taken.answers.empty() && reply_bytes + it->answer.size() > kMaxTakeBytes)) {
            taken.more = true;
            continue;
        }
        nlohmann::ordered_json head = {{"ticket", it->ticket}};
        head.update(record(*it));
        head["elapsed_ms"] = ms(*it->finished - it->started);
        if (it->too_large) head["too_large"] = true;
        // Invalid UTF-8 in a tag or argument is replaced here, where the default handler would
        // throw.
        std::string text = head.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (!it->too_large) {
            // {…head} and {"ok":…} become {…head,"ok":…}
            text.pop_back();
            text += ',';
            text.append(it->answer, 1);
        }
        reply_bytes += it->answer.size();
        taken.answers.push_back(std::move(text));
        it->takers.emplace_back(page);
    }
    return taken;
}

void KeptAnswers::drop_oldest_finished_past_bounds() {
    std::size_t finished = static_cast<std::size_t>(std::ranges::count_if(entries_, [](const Entry& e) {
        return e.finished.has_value();
    }));
    // Oldest means first called, not first finished, so the answer that just came can be the one
    // dropped. Running calls are passed over.
    for (auto it = entries_.begin(); finished > kMaxKept && it != entries_.end();) {
        if (it->finished) {
            kept_bytes_ -= it->answer.size();
            freed_bytes_ += it->answer.size();
            it = entries_.erase(it);
            --finished;
        } else {
            ++it;
        }
    }
    // This pass empties texts but keeps the entries, so a page still learns that the call ended.
    for (auto it = entries_.begin(); kept_bytes_ > kMaxKeptBytes && it != entries_.end(); ++it) {
        if (it->finished && !it->too_large) let_go(*it);
    }
}

}  // namespace korvanta::shell
