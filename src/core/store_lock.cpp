#include "core/store_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <thread>
#include <utility>

#include "core/call_waits.hpp"
#include "core/fault_text.hpp"
#include "core/scope_exit.hpp"
#include "core/try.hpp"

namespace korvanta::core {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLockMaxBytes = 4096;

// Takes (F_WRLCK, F_RDLCK) or lets go of (F_UNLCK) the turnstile of a lock
// file: an open-file-description lock on its first byte, apart from the flock
// on the whole file.
bool turnstile(int fd, short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// Tries `attempt` until it succeeds or `until`, every millisecond: false
// with errno EWOULDBLOCK when it stayed held, or the attempt's own errno.
template <class Attempt>
bool try_until(std::chrono::steady_clock::time_point until, Attempt&& attempt) {
    for (;;) {
        if (attempt()) return true;
        if (errno == EINTR) continue;
        if (errno == EACCES) errno = EWOULDBLOCK;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The lock taken by `until`: false with errno EWOULDBLOCK when it stayed
// held, or the lock's own errno. Every taker passes the turnstile first and
// keeps it while it waits for the lock: a process that changes its store
// again and again lets the lock go for a few microseconds only, and would
// take it back each time before a waiter that tries now and then; at the
// turnstile it waits for that waiter instead. Readers pass it together, and
// pass the one that a change of their own process holds while it waits
// (`writers_waiting`, counted here): a read that no other process blocks
// never waits for it.
bool lock_within(int fd, int operation, std::chrono::steady_clock::time_point until,
                 std::atomic<int>* writers_waiting) {
    const short type = operation == LOCK_EX ? F_WRLCK : F_RDLCK;
    const bool change = operation == LOCK_EX;
    if (change && writers_waiting != nullptr) writers_waiting->fetch_add(1);
    ScopeExit counted([&] {
        if (change && writers_waiting != nullptr) writers_waiting->fetch_sub(1);
    });
    const auto own_change_waits = [&] { return !change && writers_waiting != nullptr && writers_waiting->load() > 0; };
    bool passed = false;
    if (!try_until(until, [&] { return own_change_waits() || (passed = turnstile(fd, type)); }) &&
        errno == EWOULDBLOCK)
        return false;
    // A file system without such locks has no turnstile: the lock alone.
    const bool locked = try_until(until, [&] { return ::flock(fd, operation | LOCK_NB) == 0; });
    const int error = errno;
    if (passed) turnstile(fd, F_UNLCK);
    errno = error;
    return locked;
}

// Spends from `left` the time since `start`.
void spend(std::chrono::steady_clock::duration& left, std::chrono::steady_clock::time_point start) {
    left = std::max(std::chrono::steady_clock::duration::zero(), left - (std::chrono::steady_clock::now() - start));
}

// The bound of the command this thread runs, when one is set.
thread_local std::chrono::steady_clock::duration* command_wait_left = nullptr;

StoreFault store_fault(StoreFault::Kind kind, std::string message) { return StoreFault{kind, std::move(message)}; }

}  // namespace

// Taken at once when free and no one waits, else in the line, until `until`
// when given.
bool TurnMutex::take(std::optional<std::chrono::steady_clock::time_point> until) {
    std::unique_lock state(state_);
    if (!held_ && waiters_.empty()) {
        held_ = true;
        return true;
    }
    Waiter me;
    const auto place = waiters_.insert(waiters_.end(), &me);
    const auto granted = [&] { return me.granted; };
    if (!until) {
        me.handed.wait(state, granted);
        return true;
    }
    if (me.handed.wait_until(state, *until, granted)) return true;
    waiters_.erase(place);
    return false;
}

void TurnMutex::lock() { take(std::nullopt); }

bool TurnMutex::try_lock() {
    std::lock_guard state(state_);
    if (held_ || !waiters_.empty()) return false;
    held_ = true;
    return true;
}

bool TurnMutex::try_lock_until(std::chrono::steady_clock::time_point until) { return take(until); }

// Handed to the first waiter, still held, or let go when none waits.
void TurnMutex::unlock() {
    std::lock_guard state(state_);
    if (waiters_.empty()) {
        held_ = false;
        return;
    }
    Waiter* next = waiters_.front();
    waiters_.pop_front();
    next->granted = true;
    next->handed.notify_one();
}

CommandWaitBound::CommandWaitBound() : left_(kStoreLockWait), outer_(command_wait_left != nullptr) {
    if (!outer_) command_wait_left = &left_;
}

CommandWaitBound::~CommandWaitBound() {
    if (!outer_) command_wait_left = nullptr;
}

std::expected<StoreLock, StoreFault> StoreLock::acquire(const OpenFolder& folder, std::string_view name, LockUse use,
                                                        std::chrono::steady_clock::duration wait) {
    return acquire_until(folder, name, use, std::chrono::steady_clock::now() + wait, nullptr);
}

std::expected<StoreLock, StoreFault> StoreLock::acquire_until(const OpenFolder& folder, std::string_view name,
                                                              LockUse use, std::chrono::steady_clock::time_point until,
                                                              std::atomic<int>* writers_waiting) {
    note_wait();
    const std::string lock_name = std::string(name) + ".lock";
    const fs::path path = folder / lock_name;
    const auto refused = [](const std::string& reason) {
        return std::unexpected(StoreFault{StoreFault::Kind::refused, with_reason(kStoreLockRefused, reason), reason});
    };
    if (!plain_file_name(lock_name)) return std::unexpected(store_fault(StoreFault::Kind::refused, not_a_file_name_text(lock_name)));
    const int access = use == LockUse::change ? O_RDWR | O_CREAT : O_RDONLY;
    UniqueFd fd(
        ::openat(folder.fd(), lock_name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        const int err = errno;
        // No lock file: no writer has come yet, and a reader makes none.
        if (err == ENOENT && use == LockUse::read) return StoreLock(UniqueFd());
        if (err == ELOOP || err == ENXIO || err == EISDIR) return refused(file_not_regular_text(path));
        return refused(file_fault_text(path, err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return refused(file_fault_text(path, errno));
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kLockMaxBytes)
        return refused(file_not_regular_text(path));
    if (!lock_within(fd.get(), use == LockUse::change ? LOCK_EX : LOCK_SH, until, writers_waiting)) {
        const int err = errno;
        if (err == EWOULDBLOCK) return std::unexpected(store_fault(StoreFault::Kind::busy, store_busy_text(folder / name)));
        return refused(file_fault_text(path, err));
    }
    return StoreLock(std::move(fd));
}

StoreGuard::StoreGuard(std::unique_lock<TurnMutex> lock, StoreMutex& mutex, std::string_view broken_text,
                       std::chrono::steady_clock::duration left)
    : lock_(std::move(lock)),
      mutex_(&mutex),
      broken_text_(broken_text),
      wait_left_(left),
      exceptions_at_start_(std::uncaught_exceptions()) {}

StoreGuard::~StoreGuard() {
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_) mutex_->broken = true;
}

std::chrono::steady_clock::duration& StoreGuard::wait_left() {
    return command_wait_left != nullptr ? *command_wait_left : wait_left_;
}

namespace {

// The mutex taken within what is left of the bound, which the wait spends;
// nullopt when another call still held it.
std::optional<std::unique_lock<TurnMutex>> take_within(StoreMutex& mutex, std::chrono::steady_clock::duration& left) {
    note_wait();
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex.mutex, std::defer_lock);
    const bool taken = lock.try_lock_until(start + left);
    spend(left, start);
    if (!taken) return std::nullopt;
    return lock;
}

}  // namespace

std::expected<StoreGuard, StoreFault> StoreGuard::take(StoreMutex& mutex, std::string_view broken_text) {
    auto own = std::chrono::steady_clock::duration(kStoreLockWait);
    auto taken = take_within(mutex, command_wait_left != nullptr ? *command_wait_left : own);
    if (!taken)
        return std::unexpected(store_fault(StoreFault::Kind::busy, with_reason(broken_text, kStoreTurnBusy)));
    if (mutex.broken) return std::unexpected(store_fault(StoreFault::Kind::broken, std::string(broken_text)));
    return StoreGuard(std::move(*taken), mutex, broken_text, own);
}

std::expected<StoreGuard, StoreFault> StoreGuard::take(StoreMutex& mutex, const OpenFolder& folder,
                                                       std::string_view name, LockUse use,
                                                       std::string_view broken_text) {
    if (mutex.broken) return std::unexpected(store_fault(StoreFault::Kind::broken, std::string(broken_text)));
    // A read takes no turn among the changes: its file lock alone (lock()).
    StoreGuard guard(std::unique_lock<TurnMutex>(), mutex, broken_text, kStoreLockWait);
    KVH_TRY(guard.lock(folder, name, use));
    return guard;
}

std::expected<void, StoreFault> StoreGuard::lock(const OpenFolder& folder, std::string_view name, LockUse use) {
    file_.reset();
    auto& left = wait_left();
    if (use == LockUse::change && !lock_.owns_lock()) {
        auto taken = take_within(*mutex_, left);
        if (!taken) return std::unexpected(store_fault(StoreFault::Kind::busy, store_busy_text(folder / name)));
        lock_ = std::move(*taken);
        exceptions_at_start_ = std::uncaught_exceptions();
        if (mutex_->broken) return std::unexpected(store_fault(StoreFault::Kind::broken, broken_text_));
    }
    const auto start = std::chrono::steady_clock::now();
    auto locked = StoreLock::acquire_until(folder, name, use, start + left, &mutex_->writers_waiting);
    spend(left, start);
    file_ = KVH_TRY(std::move(locked));
    return {};
}

}  // namespace korvanta::core
