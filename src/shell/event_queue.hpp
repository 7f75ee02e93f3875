#pragma once
// The event streams of a loopback server: each open stream's queue of
// messages not yet sent, bounded in bytes, and the bounded set of open
// streams that a broadcast reaches. Callable from any thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanta::shell {

// One open event stream: the messages not yet sent, bounded in bytes.
class EventQueue {
public:
    explicit EventQueue(std::size_t limit) : limit_(limit) {}

    // false once the stream is closed (now, when the message does not fit).
    bool push(std::string chunk);
    void close();
    // Everything queued, waiting at most `wait`; nullopt once closed.
    std::optional<std::string> take(std::chrono::milliseconds wait);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    std::size_t bytes_ = 0;
    std::size_t limit_;
    bool closed_ = false;
};

// The open streams, at most max_streams of them.
class EventStreams {
public:
    EventStreams(std::size_t max_streams, std::size_t queue_bytes)
        : max_streams_(max_streams), queue_bytes_(queue_bytes) {}

    // A new stream's queue; nullptr when max_streams are open or after close_all().
    std::shared_ptr<EventQueue> open();
    // Closes the stream and frees its place.
    void release(const std::shared_ptr<EventQueue>& queue);
    // Queues one "data:" event on every open stream; a stream whose queue
    // would pass queue_bytes is closed.
    void broadcast(std::string_view data);
    // Closes every stream; none opens afterwards.
    void close_all();
    std::size_t size() const;

private:
    std::size_t max_streams_;
    std::size_t queue_bytes_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<EventQueue>> streams_;
    bool closed_ = false;
};

}  // namespace korvanta::shell
