#include "core/folder.hpp"

#include <gtest/gtest.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/app_paths.hpp"
#include "core/atomic_file.hpp"
#include "core/folder_write.hpp"
#include "core/store_lock.hpp"
#include "support/expect_answer.hpp"
#include "support/few_descriptors.hpp"
#include "support/folder_swap.hpp"
#include "support/lock_holder.hpp"
#include "support/other_process.hpp"
#include "support/private_mount_ns.hpp"
#include "support/test_support.hpp"

namespace korvanta::core {
namespace {

namespace fs = std::filesystem;

// An open's refusal, or "accepted".
std::string refusal(const std::expected<OpenFolder, std::string>& opened) {
    return opened ? std::string("accepted") : opened.error();
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The data folder of a test, with a folder outside it that nothing may reach.
struct DataFolder {
    test::TempDir root{"kvh-folder"};
    fs::path data = root.path() / "data";
    fs::path outside = root.path() / "outside";
    DataFolder() {
        fs::create_directories(data);
        fs::create_directories(outside);
        set_app_data_dir_override(data);
    }
    ~DataFolder() { set_app_data_dir_override(std::nullopt); }
};

TEST(Folder, RenameNoReplaceMovesOnlyWhenNothingIsAtTheTarget) {
    DataFolder folders;
    const fs::path dir = folders.data / "renames";
    ASSERT_TRUE(ensure_dir(dir));
    struct Case {
        const char* name;
        void (*make_target)(const fs::path& target);
        bool moves;
    };
    const Case cases[] = {
        {"nothing", [](const fs::path&) {}, true},
        {"file", [](const fs::path& t) { std::ofstream(t) << "kept"; }, false},
        {"folder", [](const fs::path& t) { fs::create_directory(t); }, false},
        {"dangling link", [](const fs::path& t) { fs::create_symlink(t.parent_path() / "nowhere", t); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path from = dir / (std::string(c.name) + ".from");
        const fs::path to = dir / (std::string(c.name) + ".to");
        std::ofstream(from) << "moved";
        c.make_target(to);
        auto done = rename_no_replace(from, to);
        EXPECT_EQ(done.has_value(), c.moves);
        if (c.moves) {
            EXPECT_EQ(file_text(to), "moved");
            EXPECT_FALSE(fs::exists(from));
        } else {
            EXPECT_EQ(test::refusal_of(done), file_fault_text(to, EEXIST));
            EXPECT_EQ(test::refusal_of(done).find("File exists"), std::string::npos);
            EXPECT_EQ(file_text(from), "moved");
            EXPECT_FALSE(fs::exists(dir / "nowhere"));
        }
    }
    auto missing = rename_no_replace(dir / "absent", dir / "absent.to");
    EXPECT_EQ(test::refusal_of(missing), file_fault_text(dir / "absent", ENOENT));
}

// Each writer of the core, run on a folder of the data folder that becomes a
// link to a folder outside right after its check: the write is refused in
// French, nothing reaches the outside and no temporary file is left.
TEST(Folder, AFolderSwappedForALinkAfterItsCheckGetsNothing) {
    struct Case {
        const char* name;
        std::function<std::expected<void, std::string>(const fs::path& dir)> write;
    };
    const Case cases[] = {
        {"ensure_dir then write_file_atomic",
         [](const fs::path& dir) -> std::expected<void, std::string> {
             if (auto made = ensure_dir(dir); !made) return made;
             return write_file_atomic(dir / "store.json", "{}");
         }},
        {"write_file_atomic with a backup",
         [](const fs::path& dir) -> std::expected<void, std::string> {
             if (auto made = ensure_dir(dir); !made) return made;
             return write_file_atomic(dir / "store.json", "{}", {.keep_backup = true});
         }},
        {"replace_file_in",
         [](const fs::path& dir) -> std::expected<void, std::string> {
             auto folder = open_folder(dir);
             if (!folder) return std::unexpected(folder.error());
             return replace_file_in(*folder, "store.json", "{}", {.keep_backup = true});
         }},
        {"place_new_file_in",
         [](const fs::path& dir) -> std::expected<void, std::string> {
             auto folder = open_folder(dir);
             if (!folder) return std::unexpected(folder.error());
             auto placed = place_new_file_in(*folder, "report.md", "# rapport");
             if (!placed) return std::unexpected(placed.error().message);
             return {};
         }},
        {"rename_no_replace",
         [](const fs::path& dir) -> std::expected<void, std::string> {
             if (auto made = ensure_dir(dir); !made) return made;
             return rename_no_replace(dir / "store.json", dir / "moved.json");
         }},
        {"open_folder_within then write_file_atomic",
         [](const fs::path& dir) -> std::expected<void, std::string> {
             if (auto made = open_folder_within(app_data_dir(), dir); !made) return std::unexpected(made.error());
             return write_file_atomic(dir / "store.json", "{}");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataFolder folders;
        const fs::path dir = folders.data / "store";
        fs::create_directories(dir);
        std::ofstream(dir / "store.json") << "[]";
        test::SwapFolderAfterCheck swap(dir, folders.outside);
        auto written = c.write(dir);
        EXPECT_TRUE(swap.swapped());
        ASSERT_FALSE(written.has_value());
        EXPECT_TRUE(written.error().find("« store »") != std::string::npos) << written.error();
        for (const char* english : {"No such", "Too many levels", "Not a directory", "File exists"})
            EXPECT_EQ(written.error().find(english), std::string::npos) << written.error();
        EXPECT_EQ(test::entries_under(folders.outside), std::vector<std::string>{});
        EXPECT_EQ(test::temporaries_under(folders.root.path()), std::vector<std::string>{});
        EXPECT_EQ(file_text(swap.swapped_path() / "store.json"), "[]");
    }
}

TEST(Folder, OpensFolderLevelsWithoutFollowingALink) {
    DataFolder folders;
    fs::create_symlink(folders.outside, folders.data / "link");
    std::ofstream(folders.data / "file") << "x";
    EXPECT_EQ(refusal(open_folder(folders.data / "link" / "inner")),
              "« link » n'est pas un dossier ordinaire (lien, fichier ou périphérique)");
    EXPECT_EQ(refusal(open_folder(folders.data / "file")),
              "« file » n'est pas un dossier ordinaire (lien, fichier ou périphérique)");
    EXPECT_EQ(refusal(open_folder(folders.data / "absent", FolderMode::existing)),
              file_fault_text(folders.data / "absent", ENOENT));
    EXPECT_EQ(refusal(open_folder_within(folders.data, folders.outside)), "« outside » est hors du dossier de données");
    EXPECT_EQ(test::entries_under(folders.outside), std::vector<std::string>{});

    // A child folder, then a file placed in it; a second placing is refused.
    auto parent = open_folder(folders.data / "a");
    ASSERT_TRUE(parent) << parent.error();
    auto child = open_child_folder(*parent, "b");
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(place_new_file_in(*child, "n.txt", "un"));
    auto again = place_new_file_in(*child, "n.txt", "deux");
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().exists);
    EXPECT_EQ(file_text(folders.data / "a" / "b" / "n.txt"), "un");
    EXPECT_FALSE(open_child_folder(*parent, "../b"));
    EXPECT_FALSE(place_new_file_in(*child, "..", "x"));
}

// The store lock is the same lock for another process: flock(1) holds it,
// and acquire waits until it lets go.
TEST(Folder, StoreLockWaitsForAnotherProcess) {
    DataFolder folders;
    const fs::path store = folders.data / "ledger" / "evidence.json";
    ASSERT_TRUE(ensure_dir(store.parent_path()));
    auto ledger = open_folder(store.parent_path(), FolderMode::existing);
    ASSERT_TRUE(ledger) << ledger.error();
    {
        auto first = StoreLock::acquire(*ledger, "evidence.json");
        ASSERT_TRUE(first) << first.error().message;
    }
    const fs::path lock = store.string() + ".lock";
    ASSERT_TRUE(fs::is_regular_file(lock));
    const std::string command = "flock -x '" + lock.string() + "' sh -c 'echo held; sleep 0.6'";
    FILE* other = ::popen(command.c_str(), "r");
    ASSERT_NE(other, nullptr);
    char line[16] = {};
    ASSERT_NE(std::fgets(line, sizeof line, other), nullptr);
    EXPECT_STREQ(line, "held\n");
    const auto asked = std::chrono::steady_clock::now();
    auto second = StoreLock::acquire(*ledger, "evidence.json");
    const auto waited = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    ::pclose(other);

    // A link at the lock's name is refused, and nothing is made through it.
    const fs::path linked = folders.data / "ledger" / "other.json";
    fs::create_symlink(folders.outside / "taken", linked.string() + ".lock");
    auto refused = StoreLock::acquire(*ledger, "other.json");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StoreFault::Kind::refused);
    EXPECT_NE(refused.error().message.find("« other.json.lock »"), std::string::npos) << refused.error().message;
    EXPECT_EQ(test::entries_under(folders.outside), std::vector<std::string>{});
}

// A lock another process holds and never lets go: a change, or a read of a
// store changed elsewhere, is refused once its wait is over, naming the
// store and who holds it; readers share theirs.
TEST(Folder, AStoreLockHeldElsewhereIsRefusedAfterItsWait) {
    DataFolder folders;
    const fs::path store = folders.data / "snapshots.json";
    ASSERT_TRUE(ensure_dir(folders.data));
    const std::string busy =
        "« snapshots.json » est en cours d'utilisation par une autre fenêtre ou un autre processus de "
        "l'application ; réessayez dans un instant.";
    using Kind = test::LockHolder::Kind;
    const struct {
        Kind holder;
        LockUse use;
        bool granted;
    } rows[] = {
        {Kind::exclusive, LockUse::change, false},
        {Kind::exclusive, LockUse::read, false},
        {Kind::shared, LockUse::change, false},
        {Kind::shared, LockUse::read, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.holder) * 2 + static_cast<int>(row.use));
        test::LockHolder holder(store, row.holder);
        ASSERT_TRUE(holder.held());
        auto answer = test::answer_within(std::chrono::seconds(30), [&] { holder.release(); }, [&] {
            auto folder = open_folder(folders.data);
            if (!folder) return std::expected<bool, std::string>(std::unexpected(folder.error()));
            auto lock = StoreLock::acquire(*folder, "snapshots.json", row.use);
            if (!lock) return std::expected<bool, std::string>(std::unexpected(lock.error().message));
            return std::expected<bool, std::string>(lock->held());
        });
        ASSERT_TRUE(answer.has_value()) << "the lock held by another process was still waited for after 30 s";
        if (row.granted) {
            EXPECT_EQ(test::refusal_of(*answer), "accepted: true");
        } else {
            EXPECT_EQ(test::refusal_of(*answer), busy);
        }
    }
}

// The guard of a store: threads of the process wait their turn on its mutex,
// and a holder that left by an exception breaks it for every later taker.
TEST(Folder, AStoreGuardLeftByAnExceptionRefusesEveryLaterTaker) {
    DataFolder folders;
    ASSERT_TRUE(ensure_dir(folders.data));
    auto folder = open_folder(folders.data);
    ASSERT_TRUE(folder) << folder.error();
    StoreMutex mutex;
    const auto take = [&] { return StoreGuard::take(mutex, *folder, "s.json", LockUse::change, "Verrou cassé."); };
    { ASSERT_TRUE(take()); }
    ASSERT_TRUE(take());
    try {
        auto held = take();
        ASSERT_TRUE(held);
        throw std::runtime_error("interrompu");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(test::refusal_of(take()), "Verrou cassé.");
}

// A store's turn goes to its waiters in the order they came: a call that
// takes it again and again without pause still lets the one that waits in,
// and a waiter whose time ran out leaves the line to the next.
TEST(Folder, AStoreTurnGoesToItsWaitersInTheOrderTheyCame) {
    using namespace std::chrono_literals;
    StoreMutex mutex;
    std::atomic<bool> stop{false};
    std::atomic<int> laps{0};
    std::thread again([&] {
        // Each turn held a moment, the next taken at once.
        while (!stop) {
            std::lock_guard turn(mutex.mutex);
            const auto until = std::chrono::steady_clock::now() + 2ms;
            while (std::chrono::steady_clock::now() < until) {
            }
            ++laps;
        }
    });
    while (laps == 0) std::this_thread::yield();
    const bool taken = mutex.mutex.try_lock_until(std::chrono::steady_clock::now() + kStoreLockWait);
    EXPECT_TRUE(taken) << "refused after " << laps << " turns of the other call";
    if (taken) mutex.mutex.unlock();
    stop = true;
    again.join();

    mutex.mutex.lock();
    auto gives_up = std::async(std::launch::async, [&] { return mutex.mutex.try_lock_for(50ms); });
    EXPECT_FALSE(gives_up.get());
    auto next = std::async(std::launch::async, [&] {
        if (!mutex.mutex.try_lock_for(60s)) return false;
        mutex.mutex.unlock();
        return true;
    });
    mutex.mutex.unlock();
    EXPECT_TRUE(next.get()) << "the turn went to a waiter that had left";
}

// Twelve calls of one process queued behind a lock another process holds
// share no wait: each is refused once its own bound is spent, in French and
// naming the store, and a call that takes the mutex alone names its store in
// its own words. A command that takes two stores while both are held waits
// one bound for both. Each call records when it was refused: a wait that
// added up (a bound of its own for a later wait, for the file lock after the
// mutex or for a second store) keeps it past its start plus one bound.
TEST(Folder, CallsQueuedBehindALockHeldElsewhereEachAnswerWithinOneBound) {
    using Clock = std::chrono::steady_clock;
    DataFolder folders;
    ASSERT_TRUE(ensure_dir(folders.data));
    auto folder = open_folder(folders.data);
    ASSERT_TRUE(folder) << folder.error();
    test::LockHolder holder(folders.data / "ledger.json");
    test::LockHolder export_holder(folders.data / "export.json");
    ASSERT_TRUE(holder.held());
    ASSERT_TRUE(export_holder.held());
    StoreMutex mutex;
    StoreMutex export_mutex;
    struct Answer {
        std::vector<std::expected<void, StoreFault>> turns;
        Clock::duration took;
    };
    // Each guard is let go as soon as it is taken.
    const auto turn = [](std::expected<StoreGuard, StoreFault> guard) -> std::expected<void, StoreFault> {
        if (!guard) return std::unexpected(std::move(guard.error()));
        return {};
    };
    const auto timed = [](auto&& calls) {
        const auto start = Clock::now();
        auto turns = calls();
        return Answer{std::move(turns), Clock::now() - start};
    };
    const auto all = test::answer_within(
        2 * kStoreLockWait + std::chrono::seconds(2),
        [&] {
            holder.release();
            export_holder.release();
        },
        [&] {
            std::vector<std::future<Answer>> calls;
            for (int i = 0; i < 12; ++i)
                calls.push_back(std::async(std::launch::async, [&] {
                    return timed([&] {
                        return std::vector{turn(
                            StoreGuard::take(mutex, *folder, "ledger.json", LockUse::change, "Verrou cassé."))};
                    });
                }));
            calls.push_back(std::async(std::launch::async, [&] {
                return timed([&] {
                    CommandWaitBound bound;
                    return std::vector{
                        turn(StoreGuard::take(export_mutex, *folder, "export.json", LockUse::change, "Verrou cassé.")),
                        turn(StoreGuard::take(mutex, *folder, "ledger.json", LockUse::change, "Verrou cassé."))};
                });
            }));
            calls.push_back(std::async(std::launch::async, [&] {
                return timed(
                    [&] { return std::vector{turn(StoreGuard::take(mutex, "Verrou du registre indisponible."))}; });
            }));
            std::vector<Answer> answers;
            for (auto& call : calls) answers.push_back(call.get());
            return answers;
        });
    ASSERT_TRUE(all.has_value()) << "the queued calls were still waiting after two bounds: their waits add up";
    const auto busy = [](std::string_view store) {
        return "« " + std::string(store) +
               " » est en cours d'utilisation par une autre fenêtre ou un autre processus de l'application ; "
               "réessayez dans un instant.";
    };
    const auto margin = std::chrono::milliseconds(500);
    for (std::size_t i = 0; i < all->size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE((*all)[i].took, kStoreLockWait + margin)
            << std::chrono::duration_cast<std::chrono::milliseconds>((*all)[i].took).count() << " ms from its start";
    }
    for (std::size_t i = 0; i < 12; ++i) {
        const auto& only = (*all)[i].turns.at(0);
        ASSERT_FALSE(only) << i;
        EXPECT_EQ(only.error().kind, StoreFault::Kind::busy);
        EXPECT_EQ(only.error().message, busy("ledger.json"));
    }
    const auto& both = (*all)[12].turns;
    ASSERT_EQ(both.size(), 2u);
    ASSERT_FALSE(both[0]);
    EXPECT_EQ(both[0].error().message, busy("export.json"));
    ASSERT_FALSE(both[1]);
    EXPECT_EQ(both[1].error().message, busy("ledger.json"));
    const auto& alone = (*all)[13].turns.at(0);
    if (!alone) {
        EXPECT_EQ(alone.error().kind, StoreFault::Kind::busy);
        EXPECT_EQ(alone.error().message, "Verrou du registre indisponible. Une autre opération de l'application "
                                         "l'utilise encore ; réessayez dans un instant.");
    }
}

// Another process reads a store (a shared lock held) while this process's
// changes wait for it: this process's own reads, which nothing blocks, are
// granted at once, each, and none is refused.
TEST(Folder, AReadWaitsForNoChangeOfItsOwnProcess) {
    using Clock = std::chrono::steady_clock;
    DataFolder folders;
    ASSERT_TRUE(ensure_dir(folders.data));
    auto folder = open_folder(folders.data);
    ASSERT_TRUE(folder) << folder.error();
    test::LockHolder reader(folders.data / "ledger.json", test::LockHolder::Kind::shared);
    ASSERT_TRUE(reader.held());
    StoreMutex mutex;
    std::vector<std::future<bool>> changes;
    for (int i = 0; i < 4; ++i)
        changes.push_back(std::async(std::launch::async, [&] {
            return StoreGuard::take(mutex, *folder, "ledger.json", LockUse::change, "Verrou cassé.").has_value();
        }));
    ASSERT_TRUE(test::wait_until([&] { return mutex.writers_waiting.load() > 0; }));
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const auto start = Clock::now();
        auto read = StoreGuard::take(mutex, *folder, "ledger.json", LockUse::read, "Verrou cassé.");
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
        ASSERT_TRUE(read) << read.error().message;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    reader.release();
    for (auto& change : changes) EXPECT_TRUE(change.get()) << "a change was refused once the other process let go";
}

// The other process of the next test: four threads change one store again
// and again through its guard, each holding it 10 ms, until the test leaves
// its stop mark. Between two of them the lock is free for a moment only.
TEST(FolderOtherProcess, ChangesTheStoreOnFourThreads) {
    const auto dir = test::other_process_dir();
    if (!dir) GTEST_SKIP() << "run by the test below";
    auto folder = open_folder(*dir);
    ASSERT_TRUE(folder) << folder.error();
    StoreMutex mutex;
    std::atomic<bool> stop = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!stop) {
                auto guard = StoreGuard::take(mutex, *folder, "ledger.json", LockUse::change, "Verrou cassé.");
                if (!guard) continue;
                // Looked at while held: the lock goes from thread to thread.
                stop = stop || fs::exists(*dir / "stop") || std::chrono::steady_clock::now() > until;
                if (!fs::exists(*dir / "taken")) std::ofstream(*dir / "taken") << "x";
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    for (auto& thread : threads) thread.join();
}

// Another process whose threads take a store's lock one after the other,
// so that it is free for a moment only, keeps no change of this one out:
// each waits for one of theirs at most.
TEST(Folder, AStoreChangedWithoutPauseElsewhereStillLetsAChangeIn) {
    DataFolder folders;
    ASSERT_TRUE(ensure_dir(folders.data));
    test::OtherTestProcess other("FolderOtherProcess.ChangesTheStoreOnFourThreads", folders.data);
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(folders.data / "taken"); }));
    auto folder = open_folder(folders.data);
    ASSERT_TRUE(folder) << folder.error();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const auto begin = std::chrono::steady_clock::now();
        auto lock = StoreLock::acquire(*folder, "ledger.json");
        EXPECT_TRUE(lock) << lock.error().message;
        EXPECT_LT(std::chrono::steady_clock::now() - begin, kStoreLockWait / 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ofstream(folders.data / "stop") << "x";
    EXPECT_EQ(other.wait(), 0);
}

// A guard may take its turn alone and add its file lock later; a read's lock
// gives way to the change's instead of waiting on it, and another open of the
// lock file then finds it held.
TEST(Folder, AStoreGuardAddsItsLockAfterItsTurn) {
    DataFolder folders;
    ASSERT_TRUE(ensure_dir(folders.data));
    auto folder = open_folder(folders.data);
    ASSERT_TRUE(folder) << folder.error();
    StoreMutex mutex;
    auto guard = StoreGuard::take(mutex, "Verrou cassé.");
    ASSERT_TRUE(guard) << guard.error().message;
    EXPECT_FALSE(std::async(std::launch::async, [&] {
                     const bool taken = mutex.mutex.try_lock();
                     if (taken) mutex.mutex.unlock();
                     return taken;
                 }).get());
    EXPECT_EQ(test::entries_under(folders.data), std::vector<std::string>{});
    const auto other_open_locks = [&](int operation) {
        UniqueFd fd(::open((folders.data / "s.json.lock").c_str(), O_RDONLY | O_CLOEXEC));
        return fd.valid() && ::flock(fd.get(), operation | LOCK_NB) == 0;
    };
    for (const LockUse use : {LockUse::change, LockUse::read, LockUse::change}) {
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_TRUE(guard->lock(*folder, "s.json", use));
        EXPECT_LT(std::chrono::steady_clock::now() - begin, kStoreLockWait);
        EXPECT_EQ(other_open_locks(LOCK_SH), use == LockUse::read);
    }
    EXPECT_FALSE(other_open_locks(LOCK_EX));
}

// A reader makes no lock file: with none there, it holds no lock and the
// folder is left as it was.
TEST(Folder, AReaderMakesNoLockFile) {
    DataFolder folders;
    ASSERT_TRUE(ensure_dir(folders.data));
    auto folder = open_folder(folders.data);
    ASSERT_TRUE(folder) << folder.error();
    auto lock = StoreLock::acquire(*folder, "ledger.json", LockUse::read);
    ASSERT_TRUE(lock) << lock.error().message;
    EXPECT_FALSE(lock->held());
    EXPECT_EQ(test::entries_under(folders.data), std::vector<std::string>{});
}

// A restore whose source is busy (a file mounted on it) names that source,
// not the file it was to become.
TEST(Folder, ARenameOfABusySourceNamesTheSource) {
    if (!test::in_private_mount_ns()) return test::rerun_in_private_mount_ns();
    DataFolder folders;
    ASSERT_TRUE(ensure_dir(folders.data));
    const fs::path backup = folders.data / "store.json.bak";
    const fs::path cover = folders.root.path() / "cover";
    std::ofstream(backup) << "sauvegarde";
    std::ofstream(cover) << "autre";
    ASSERT_EQ(::mount(cover.c_str(), backup.c_str(), nullptr, MS_BIND, nullptr), 0);
    auto folder = open_folder(folders.data);
    ASSERT_TRUE(folder) << folder.error();
    auto renamed = rename_no_replace_in(*folder, "store.json.bak", *folder, "store.json");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().message, "« store.json.bak » est occupé");
}

// With one descriptor left, the temporary file is written but the folder's
// check cannot reopen its levels: the writer says so, and does not take
// the folder for moved.
TEST(Folder, AFolderThatCannotBeReopenedIsNotTakenForMoved) {
    const struct {
        const char* name;
        std::function<std::expected<void, std::string>(const OpenFolder&)> write;
    } cases[] = {
        {"replace_file_in", [](const OpenFolder& f) { return replace_file_in(f, "store.json", "{}"); }},
        {"place_new_file_in",
         [](const OpenFolder& f) -> std::expected<void, std::string> {
             auto placed = place_new_file_in(f, "report.md", "# rapport");
             if (!placed) return std::unexpected(placed.error().message);
             return {};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataFolder folders;
        const fs::path dir = folders.data / "store";
        fs::create_directories(dir);
        std::ofstream(dir / "store.json") << "[]";
        auto folder = open_folder(dir);
        ASSERT_TRUE(folder) << folder.error();
        ASSERT_TRUE(replace_file_in(*folder, "warm.json", "{}"));
        std::expected<void, std::string> written;
        {
            test::FewDescriptorsLeft few(1);
            ASSERT_TRUE(few.taken());
            written = c.write(*folder);
        }
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error(), "« store » ne peut pas être ouvert : trop de fichiers ouverts");
        EXPECT_EQ(file_text(dir / "store.json"), "[]");
        EXPECT_FALSE(fs::exists(dir / "report.md"));
        EXPECT_EQ(test::temporaries_under(folders.root.path()), std::vector<std::string>{});
        EXPECT_TRUE(replace_file_in(*folder, "store.json", "{}")) << "written once descriptors are back";
    }
}

}  // namespace
}  // namespace korvanta::core
