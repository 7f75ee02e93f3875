#pragma once
// The states the application manages for its commands, one per type, kept
// for the process's life. The features own the types (each names itself in
// a kStateName constant); start-up registers them, in an order kept for
// checks, and commands look them up by type.
// Registration happens before any command runs; lookups are safe from any
// thread. Each state locks itself.
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvanta::core {

class ManagedStates {
public:
    ManagedStates() = default;
    ManagedStates(const ManagedStates&) = delete;
    ManagedStates& operator=(const ManagedStates&) = delete;

    // Registers a T built from args under name; a T already registered is
    // kept (and its name) and returned.
    template <class T, class... Args>
    T& add(std::string_view name, Args&&... args) {
        std::unique_lock lock(mutex_);
        if (void* found = find_locked(key_of<T>())) return *static_cast<T*>(found);
        auto value = std::make_shared<T>(std::forward<Args>(args)...);
        T& out = *value;
        entries_.push_back(Entry{key_of<T>(), std::string(name), std::move(value)});
        return out;
    }

    // The registered T, or nullptr.
    template <class T>
    T* find() const {
        std::shared_lock lock(mutex_);
        return static_cast<T*>(find_locked(key_of<T>()));
    }

    // The names, in registration order.
    std::vector<std::string> names() const {
        std::shared_lock lock(mutex_);
        std::vector<std::string> out;
        out.reserve(entries_.size());
        for (const Entry& entry : entries_) out.push_back(entry.name);
        return out;
    }

private:
    using Key = const void*;
    template <class T>
    static Key key_of() {
        static constexpr char tag = 0;
        return &tag;
    }

    struct Entry {
        Key key;
        std::string name;
        std::shared_ptr<void> value;
    };

    void* find_locked(Key key) const {
        for (const Entry& entry : entries_) {
            if (entry.key == key) return entry.value.get();
        }
        return nullptr;
    }

    mutable std::shared_mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace korvanta::core
