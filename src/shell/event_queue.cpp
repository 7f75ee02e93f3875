#include "shell/event_queue.hpp"

namespace korvanta::shell {

bool EventQueue::push(std::string chunk) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        if (bytes_ + chunk.size() > limit_) {
            closed_ = true;
            queue_.clear();
            bytes_ = 0;
        } else {
            bytes_ += chunk.size();
            queue_.push_back(std::move(chunk));
        }
    }
    cv_.notify_one();
    std::lock_guard lock(mutex_);
    return !closed_;
}

void EventQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    cv_.notify_one();
}

std::optional<std::string> EventQueue::take(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, wait, [this] { return closed_ || !queue_.empty(); });
    if (closed_) return std::nullopt;
    std::string out;
    out.reserve(bytes_);
    for (auto& chunk : queue_) out += chunk;
    queue_.clear();
    bytes_ = 0;
    return out;
}

std::shared_ptr<EventQueue> EventStreams::open() {
    auto queue = std::make_shared<EventQueue>(queue_bytes_);
    std::lock_guard lock(mutex_);
    if (closed_ || streams_.size() >= max_streams_) return nullptr;
    streams_.push_back(queue);
    return queue;
}

void EventStreams::release(const std::shared_ptr<EventQueue>& queue) {
    queue->close();
    std::lock_guard lock(mutex_);
    std::erase(streams_, queue);
}

void EventStreams::broadcast(std::string_view data) {
    std::string chunk = "data: " + std::string(data) + "\n\n";
    std::lock_guard lock(mutex_);
    std::erase_if(streams_, [&](const std::shared_ptr<EventQueue>& queue) { return !queue->push(chunk); });
}

void EventStreams::close_all() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& queue : streams_) queue->close();
    streams_.clear();
}

std::size_t EventStreams::size() const {
    std::lock_guard lock(mutex_);
    return streams_.size();
}

}  // namespace korvanta::shell
