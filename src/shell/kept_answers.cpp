#include "shell/kept_answers.hpp"

#include <algorithm>

namespace korvanta::shell {

bool is_call_mark(std::string_view text) {
    if (text.empty() || text.size() > 64) return false;
    return std::ranges::all_of(text, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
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

void KeptAnswers::finish(std::uint64_t ticket, bool ok, nlohmann::ordered_json value, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find(entries_, ticket, &Entry::ticket);
    if (it == entries_.end()) return;
    it->finished = now;
    it->ok = ok;
    it->value = std::move(value);
    drop_oldest_finished_past_bound();
}

void KeptAnswers::forget(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [ticket](const Entry& e) { return e.ticket == ticket; });
}

void KeptAnswers::release(std::uint64_t ticket, std::string_view page) {
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find(entries_, ticket, &Entry::ticket);
    if (it != entries_.end() && it->page == page && it->finished) entries_.erase(it);
}

KeptAnswers::Taken KeptAnswers::take(std::string_view page, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    Taken taken;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->page == page) {
            ++it;
            continue;
        }
        if (!it->finished || now - *it->finished < kOwnPageFirst) {
            ++taken.pending;
            ++it;
            continue;
        }
        nlohmann::ordered_json answer = nlohmann::ordered_json::object();
        answer["tag"] = it->tag;
        answer["command"] = it->command;
        answer["args"] = nlohmann::ordered_json(it->args);
        answer["elapsed_ms"] =
            std::chrono::duration_cast<std::chrono::milliseconds>(*it->finished - it->started).count();
        answer[it->ok ? "ok" : "err"] = std::move(it->value);
        taken.answers.push_back(std::move(answer));
        it = entries_.erase(it);
    }
    return taken;
}

void KeptAnswers::drop_oldest_finished_past_bound() {
    std::size_t finished = static_cast<std::size_t>(std::ranges::count_if(entries_, [](const Entry& e) {
        return e.finished.has_value();
    }));
    for (auto it = entries_.begin(); finished > kMaxKept && it != entries_.end();) {
        if (it->finished) {
            it = entries_.erase(it);
            --finished;
        } else {
            ++it;
        }
    }
}

}  // namespace korvanta::shell
