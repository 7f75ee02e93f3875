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

void KeptAnswers::finish(std::uint64_t ticket, bool ok, nlohmann::ordered_json value, std::size_t bytes,
                         Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find(entries_, ticket, &Entry::ticket);
    if (it == entries_.end()) return;
    it->finished = now;
    it->ok = ok;
    if (bytes > kMaxAnswerBytes) {
        it->too_large = true;
    } else {
        it->value = std::move(value);
        it->bytes = bytes;
        kept_bytes_ += bytes;
    }
    drop_oldest_finished_past_bounds();
}

void KeptAnswers::let_go(Entry& entry) {
    kept_bytes_ -= entry.bytes;
    entry.bytes = 0;
    entry.value = nullptr;
    entry.too_large = true;
}

void KeptAnswers::forget(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find(entries_, ticket, &Entry::ticket);
    if (it == entries_.end()) return;
    kept_bytes_ -= it->bytes;
    entries_.erase(it);
}

void KeptAnswers::release(std::uint64_t ticket, std::string_view page) {
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find(entries_, ticket, &Entry::ticket);
    if (it == entries_.end() || it->page != page || !it->finished) return;
    kept_bytes_ -= it->bytes;
    entries_.erase(it);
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
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->page == page) {
            ++it;
            continue;
        }
        if (!it->finished || now - *it->finished < kOwnPageFirst) {
            auto item = record(*it);
            item["elapsed_ms"] = ms(now - it->started);
            item["finished"] = it->finished.has_value();
            taken.running.push_back(std::move(item));
            ++taken.pending;
            ++it;
            continue;
        }
        if (taken.more || (!taken.answers.empty() && reply_bytes + it->bytes > kMaxTakeBytes)) {
            taken.more = true;
            ++it;
            continue;
        }
        auto answer = record(*it);
        answer["elapsed_ms"] = ms(*it->finished - it->started);
        if (it->too_large) answer["too_large"] = true;
        else answer[it->ok ? "ok" : "err"] = std::move(it->value);
        reply_bytes += it->bytes;
        kept_bytes_ -= it->bytes;
        taken.answers.push_back(std::move(answer));
        it = entries_.erase(it);
    }
    return taken;
}

void KeptAnswers::drop_oldest_finished_past_bounds() {
    std::size_t finished = static_cast<std::size_t>(std::ranges::count_if(entries_, [](const Entry& e) {
        return e.finished.has_value();
    }));
    for (auto it = entries_.begin(); finished > kMaxKept && it != entries_.end();) {
        if (it->finished) {
            kept_bytes_ -= it->bytes;
            it = entries_.erase(it);
            --finished;
        } else {
            ++it;
        }
    }
    for (auto it = entries_.begin(); kept_bytes_ > kMaxKeptBytes && it != entries_.end(); ++it) {
        if (it->finished && !it->too_large) let_go(*it);
    }
}

}  // namespace korvanta::shell
