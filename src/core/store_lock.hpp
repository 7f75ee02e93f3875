#pragma once
// A store's turn: its mutex in this process and its lock file beside its
// file, waited for a few seconds at most, then refused in French.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/folder.hpp"
#include "core/unique_fd.hpp"

namespace korvanta::core {

// What a store's lock is taken for: a change (read, change and write back)
// or a read.
enum class LockUse { change, read };

// How long a store's lock is waited for before it is refused: a window that
// is stopped or hung while it holds one does not freeze the others.
inline constexpr std::chrono::seconds kStoreLockWait{3};

// The bound that every store wait of one command shares, in any order and
// however many stores it takes (each store's mutex and file lock): set on
// the thread that runs the command while the value lives (an outer one is
// kept), each wait spends from it, so a command waits kStoreLockWait in all.
// Outside any, each guard has a bound of its own.
class CommandWaitBound {
public:
    CommandWaitBound();
    ~CommandWaitBound();
    CommandWaitBound(const CommandWaitBound&) = delete;
    CommandWaitBound& operator=(const CommandWaitBound&) = delete;

private:
    std::chrono::steady_clock::duration left_;
    bool outer_;
};

// The first sentence of a lock refused for its lock file (a link, a folder,
// a disk that refuses it); the reason that names the file follows.
inline constexpr std::string_view kStoreLockRefused = "Verrou indisponible.";

// Why a store's turn was refused: still held once its wait was spent
// (`busy`), its mutex left by an exception (`broken`: the store's own
// sentence), or its lock file refused. `message` is the French text.
struct StoreFault {
    enum class Kind { busy, broken, refused };
    Kind kind = Kind::refused;
    std::string message;
    // For a refused lock file, the reason alone (message without its first
    // sentence, kStoreLockRefused), for a store that says it in its words.
    std::string reason;
    // The text alone, for callers that pass it on.
    operator std::string() const& { return message; }
    operator std::string() && { return std::move(message); }
};

// A lock on "NAME.lock" beside the file `name` of a store, held while the
// value lives: a store takes it for the whole read, change and write of its
// file, so a second process on the same data folder waits its turn. A change
// takes it exclusive, the lock file made empty when missing; a read takes it
// shared on a descriptor opened read-only, and holds none when there is no
// lock file (nothing is made, so a read-only data folder still reads). Never
// through a link, never waiting on a FIFO. It is waited for `wait` at most
// (kStoreLockWait), then refused: the store's file is named, and that another
// window or process of the application holds it. Takers wait their turn: a
// process whose changes follow each other without a pause lets the one that
// waits in before its next change.
class StoreLock {
public:
    static std::expected<StoreLock, StoreFault> acquire(const OpenFolder& folder, std::string_view name,
                                                        LockUse use = LockUse::change,
                                                        std::chrono::steady_clock::duration wait = kStoreLockWait);

    // False for a read that found no lock file.
    bool held() const { return fd_.valid(); }

private:
    friend class StoreGuard;
    // `writers_waiting`: the changes of this process that wait for the lock
    // file; a read passes the turnstile they hold.
    static std::expected<StoreLock, StoreFault> acquire_until(const OpenFolder& folder, std::string_view name,
                                                              LockUse use,
                                                              std::chrono::steady_clock::time_point until,
                                                              std::atomic<int>* writers_waiting);
    explicit StoreLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// A mutex that hands itself to its waiters in the order they came, each
// waiting until a time of its own: a call that changes its store again and
// again cannot take it back ahead of one that waits. Lockable and timed, as
// std::unique_lock asks.
class TurnMutex {
public:
    TurnMutex() = default;
    TurnMutex(const TurnMutex&) = delete;
    TurnMutex& operator=(const TurnMutex&) = delete;

    void lock();
    bool try_lock();
    // False when the calls before this one kept it until `until`.
    bool try_lock_until(std::chrono::steady_clock::time_point until);
    template <class Rep, class Period>
    bool try_lock_for(std::chrono::duration<Rep, Period> wait) {
        return try_lock_until(std::chrono::steady_clock::now() + wait);
    }
    void unlock();

private:
    struct Waiter {
        std::condition_variable handed;
        bool granted = false;
    };
    bool take(std::optional<std::chrono::steady_clock::time_point> until);
    std::mutex state_;
    bool held_ = false;
    std::list<Waiter*> waiters_;
};

// A store's own mutex in this process, whether a holder left it by an
// exception, and how many of its changes wait for their file lock. One per
// store, living as long as the process.
struct StoreMutex {
    TurnMutex mutex;
    std::atomic<bool> broken = false;
    std::atomic<int> writers_waiting = 0;
};

// The one guard of a store: for a change, its mutex in this process, so
// that threads take their turn, then its StoreLock, so that other processes
// take theirs, both held while the value lives. A read takes the shared file
// lock alone: no change of this process keeps it out while that change waits
// for another process (it passes their turnstile), and one that writes holds
// the lock exclusive. The waits share one bound: a guard waits
// kStoreLockWait in all, for the mutex and its file locks together (the
// command's CommandWaitBound where one is set), so a call answers within it
// from its own start however many calls of this process queue before it. A
// holder that leaves by an exception breaks the mutex: every later taker is
// refused with `broken_text`. A turn that covers more than the file (a
// seal, a preview, a whole command) takes the mutex alone and the lock
// later. A guard is let go on the thread that took it.
class StoreGuard {
public:
    static std::expected<StoreGuard, StoreFault> take(StoreMutex& mutex, const OpenFolder& folder,
                                                      std::string_view name, LockUse use,
                                                      std::string_view broken_text);
    // The mutex alone; lock() adds the file lock. Still held by another
    // call once the wait is spent, it is refused with `broken_text` and why.
    static std::expected<StoreGuard, StoreFault> take(StoreMutex& mutex, std::string_view broken_text);
    StoreGuard(StoreGuard&& other) noexcept = default;
    StoreGuard& operator=(StoreGuard&&) = delete;
    ~StoreGuard();

    // The lock of the file `name` of `folder`, held with the mutex, waited
    // for what is left of the guard's bound; a lock this guard held before
    // is let go first (a read that must write, which takes the mutex then).
    std::expected<void, StoreFault> lock(const OpenFolder& folder, std::string_view name,
                                         LockUse use = LockUse::change);

private:
    StoreGuard(std::unique_lock<TurnMutex> lock, StoreMutex& mutex, std::string_view broken_text,
               std::chrono::steady_clock::duration left);
    // What is left of the bound: the command's, else this guard's.
    std::chrono::steady_clock::duration& wait_left();

    std::unique_lock<TurnMutex> lock_;
    StoreMutex* mutex_;
    std::optional<StoreLock> file_;
    std::string broken_text_;
    // What is left of this guard's own bound.
    std::chrono::steady_clock::duration wait_left_;
    int exceptions_at_start_;
};

}  // namespace korvanta::core
