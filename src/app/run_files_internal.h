#pragma once
// What the sources of the run's file guards share among themselves, and no
// caller needs: the file pool's special names, and the slots of the files a
// run must remove when it ends early, which a signal handler reads.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tolvar::run_files::detail {

// The names the file pool takes for standard streams and the null device.
inline bool special_name(std::string const& path) {
    return path.empty() || path == "null" || path == "-" || path == "stdin" || path == "stdout" ||
           path == "stderr";
}

// Removes `name` when it is still the file `fd` is open on, so that a file
// put under that name by someone else stays; nothing without a descriptor.
// Async-signal-safe.
inline void remove_if_same(const char* name, int fd) {
    struct stat held, named;
    if (fd < 0 || ::fstat(fd, &held) != 0 || ::lstat(name, &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino)
        return;
    ::unlink(name);
}

// Names of files the process must remove when it ends early, in fixed slots
// a signal handler may read: the temporary report files not yet committed
// (removed also by the exit of an error, in the destructor) and the lock
// files held (removed with their descriptors, see below). Names are copied
// into plain buffers for that reason; a run holds a handful at most.
struct pending_names {
    static constexpr int slots = 16;
    std::atomic<char*> names[slots] = {};
    // The descriptor of the file under the name (-1: none), which is removed
    // only where `owned` (the run made it).
    std::atomic<int> descriptors[slots] = {};
    std::atomic<bool> owned[slots] = {};
    // A lock's hold on the file it guards (-1: none), closed on release.
    std::atomic<int> files[slots] = {};
    ~pending_names() {
        for (int i = 0; i < slots; ++i)
            if (char* name = names[i].exchange(nullptr)) {
                if (owned[i].load()) remove_if_same(name, descriptors[i].load());
                std::free(name);
            }
    }
    bool add(std::string const& name, int fd, bool made = true, int file = -1) {
        char* copy = ::strdup(name.c_str());
        if (copy == nullptr) return false;
        for (int i = 0; i < slots; ++i) {
            char* empty = nullptr;
            if (names[i].compare_exchange_strong(empty, copy)) {
                descriptors[i].store(fd);
                owned[i].store(made);
                files[i].store(file);
                return true;
            }
        }
        std::free(copy);
        return false;
    }
    bool holds(std::string const& name) {
        for (auto& slot : names)
            if (char const* held = slot.load(); held != nullptr && name == held) return true;
        return false;
    }
    struct released {
        int fd = -1;
        bool owned = false;
        int file = -1;
    };
    // What was stored with `name` (nothing when it is not held); the slot is
    // freed.
    released drop(std::string const& name) {
        for (int i = 0; i < slots; ++i) {
            char* held = names[i].load();
            if (held != nullptr && name == held && names[i].compare_exchange_strong(held, nullptr)) {
                std::free(held);
                return {descriptors[i].load(), owned[i].load(), files[i].load()};
            }
        }
        return {};
    }
    void remove_all_on_signal() {
        for (int i = 0; i < slots; ++i)
            if (char const* name = names[i].load(); name != nullptr && owned[i].load())
                remove_if_same(name, descriptors[i].load());
    }
    // Whether a lock held here is on the file `fd` is open on: its lock file,
    // or the file it guards.
    bool holds_file(int fd) {
        struct stat given;
        if (::fstat(fd, &given) != 0) return false;
        for (int i = 0; i < slots; ++i) {
            if (names[i].load() == nullptr) continue;
            for (int const held : {descriptors[i].load(), files[i].load()}) {
                struct stat s;
                if (held >= 0 && ::fstat(held, &s) == 0 && s.st_dev == given.st_dev &&
                    s.st_ino == given.st_ino)
                    return true;
            }
        }
        return false;
    }
};

// The temporary report files not yet committed, and the lock files held.
extern constinit pending_names stages;
extern constinit pending_names locks;

}  // namespace tolvar::run_files::detail
