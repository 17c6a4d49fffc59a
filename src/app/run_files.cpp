#include "app/run_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/errors.h"
#include "support/file_pool.h"
#include "support/format_message.h"

namespace tolvar::run_files {

std::string base_name(std::string const& path) {
    std::size_t const slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string spice_stem(std::string const& out_path) {
    std::size_t const slash = out_path.rfind('/');
    std::size_t const dot = out_path.rfind('.');
    // A '.' of a directory name is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return out_path;
    return out_path.substr(0, dot);
}

bool is_open_in_process(const char* path) {
    struct stat target;
    if (::stat(path, &target) != 0) return false;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return false;
    bool found = false;
    while (dirent* entry = ::readdir(fds)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        int const fd = std::atoi(entry->d_name);
        struct stat held;
        if (::fstat(fd, &held) == 0 && held.st_dev == target.st_dev && held.st_ino == target.st_ino) {
            found = true;
            break;
        }
    }
    ::closedir(fds);
    return found;
}

bool same_file(const char* a, const char* b) {
    struct stat first, second;
    if (::stat(a, &first) != 0 || ::stat(b, &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool remove_stale_early_log() {
    struct stat s;
    if (::stat(early_log_name, &s) != 0 || !S_ISREG(s.st_mode)) return false;
    if (is_open_in_process(early_log_name)) return false;
    // Another run writing its log under that name keeps it.
    std::string lock;
    if (try_lock(early_log_name, lock) == hold::busy) return false;
    bool const removed = std::remove(early_log_name) == 0;
    unlock(lock);
    return removed;
}

FILE* open_for_writing(std::string const& path) {
    if (path == "stdin") throw sea::file_pool::cannot_open(path.c_str(), "w");
    return sea::file_pool::instance().open_impl(path.c_str(), "w");
}

void check_written(FILE* stream, std::string const& path, const char* what) {
    if (stream == nullptr) return;
    errno = 0;
    bool const flushed = std::fflush(stream) == 0;
    int const reason = errno;
    if (flushed && !std::ferror(stream)) return;
    const std::string text =
        sea::format_message("ERROR: %s could not be written to \"%s\": %s.\n", what, path.c_str(),
                            !flushed && reason != 0 ? std::strerror(reason) : "write error");
    throw sea::file_error(text);
}

namespace {

// Names of files the process must remove when it ends early, in fixed slots
// a signal handler may read: the temporary report files not yet committed
// (removed also by the exit of an error, in the destructor) and the lock
// files held (removed with their descriptors, see below). Names are copied
// into plain buffers for that reason; a run holds a handful at most.
struct pending_names {
    static constexpr int slots = 16;
    std::atomic<char*> names[slots] = {};
    // The lock's descriptor beside its name; -1 for a temporary file.
    std::atomic<int> descriptors[slots] = {};
    ~pending_names() {
        for (int i = 0; i < slots; ++i)
            if (char* name = names[i].exchange(nullptr)) {
                ::unlink(name);
                std::free(name);
            }
    }
    bool add(std::string const& name, int fd) {
        char* copy = ::strdup(name.c_str());
        if (copy == nullptr) return false;
        for (int i = 0; i < slots; ++i) {
            char* empty = nullptr;
            if (names[i].compare_exchange_strong(empty, copy)) {
                descriptors[i].store(fd);
                return true;
            }
        }
        std::free(copy);
        return false;
    }
    // The descriptor stored with `name` (-1 when none); the slot is freed.
    int drop(std::string const& name) {
        for (int i = 0; i < slots; ++i) {
            char* held = names[i].load();
            if (held != nullptr && name == held && names[i].compare_exchange_strong(held, nullptr)) {
                std::free(held);
                return descriptors[i].load();
            }
        }
        return -1;
    }
    void remove_all_on_signal() {
        for (auto& slot : names)
            if (char const* name = slot.load()) ::unlink(name);
    }
    // Whether a lock held here is the file `fd` is open on.
    bool holds_lock_file(int fd) {
        struct stat given;
        if (::fstat(fd, &given) != 0) return false;
        for (int i = 0; i < slots; ++i) {
            int const held = descriptors[i].load();
            struct stat s;
            if (names[i].load() != nullptr && held >= 0 && ::fstat(held, &s) == 0 &&
                s.st_dev == given.st_dev && s.st_ino == given.st_ino)
                return true;
        }
        return false;
    }
};

// Constant-initialised, so a handler never meets them unbuilt.
constinit pending_names stages;
constinit pending_names locks;

}  // namespace

void clean_up_on_signal() {
    stages.remove_all_on_signal();
    locks.remove_all_on_signal();
}

std::string final_target(std::string const& path) {
    std::string current = path;
    // As many links as the system itself follows; a longer chain is a loop,
    // and the open of the last name then reports it.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat s;
        if (::lstat(current.c_str(), &s) != 0 || !S_ISLNK(s.st_mode)) return current;
        std::string target(static_cast<std::size_t>(s.st_size > 0 ? s.st_size : 255) + 1, '\0');
        ssize_t const n = ::readlink(current.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return current;
        target.resize(static_cast<std::size_t>(n));
        if (target[0] != '/') {
            std::size_t const slash = current.rfind('/');
            if (slash != std::string::npos) target = current.substr(0, slash + 1) + target;
        }
        current = std::move(target);
    }
    return current;
}

bool stageable(std::string const& path) {
    if (path.empty() || path == "null" || path == "-" || path == "stdin" || path == "stdout" ||
        path == "stderr")
        return false;
    struct stat s;
    if (::lstat(path.c_str(), &s) != 0) return errno == ENOENT;
    return S_ISREG(s.st_mode) && !is_open_in_process(path.c_str());
}

std::string make_stage(std::string const& path) {
    // The replacement keeps the permissions of the file it replaces; a new
    // file gets those a plain open would give it.
    struct stat old;
    bool const replaces = ::stat(path.c_str(), &old) == 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string suffix = sea::format_message(attempt > 0 ? ".tolvar-%ld-%d.tmp" : ".tolvar-%ld.tmp",
                                                       static_cast<long>(::getpid()), attempt);
        std::string const name = path + suffix;
        int const fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return {};
        }
        if (replaces) ::fchmod(fd, old.st_mode & 07777);
        ::close(fd);
        stages.add(name, -1);
        return name;
    }
    return {};
}

void commit_stage(std::string const& temp, std::string const& path) {
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        int const reason = errno;
        const std::string text = sea::format_message("ERROR: results could not be written to \"%s\": %s.\n",
                                                     path.c_str(), std::strerror(reason));
        throw sea::file_error(text);
    }
    stages.drop(temp);
}

void discard_stage(std::string const& temp) {
    ::unlink(temp.c_str());
    stages.drop(temp);
}

hold try_lock(std::string const& path, std::string& name) {
    name.clear();
    if (path.empty() || path == "null" || path == "-" || path == "stdin" || path == "stdout" ||
        path == "stderr")
        return hold::not_needed;
    std::string const target = final_target(path);
    struct stat s;
    if (::stat(target.c_str(), &s) == 0 && !S_ISREG(s.st_mode)) return hold::not_needed;
    std::string const lock = target + ".tolvar-lock";
    // The holder removes the file before it lets go: a hold taken on a file
    // that is no longer under its name is stale, and taken again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int const fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) return hold::not_needed;
        if (locks.holds_lock_file(fd)) {
            ::close(fd);
            return hold::not_needed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int const reason = errno;
            ::close(fd);
            if (reason == EWOULDBLOCK) return hold::busy;
            if (reason == EINTR) continue;
            // A file system without locks: nothing to take.
            return hold::not_needed;
        }
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && ::stat(lock.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            if (!locks.add(lock, fd)) {
                ::close(fd);
                return hold::not_needed;
            }
            name = lock;
            return hold::taken;
        }
        ::close(fd);
    }
    return hold::busy;
}

std::string lock_for_writing(std::string const& path, const char* option) {
    std::string name;
    if (try_lock(path, name) == hold::busy) {
        const std::string text = sea::format_message(
            "ERROR: another run is writing \"%s\" (%s); wait for it to end or give this run another "
            "path.\n",
            path.c_str(), option);
        throw sea::fatal_error(text);
    }
    return name;
}

void unlock(std::string const& name) {
    if (name.empty()) return;
    ::unlink(name.c_str());
    int const fd = locks.drop(name);
    if (fd >= 0) ::close(fd);
}

}  // namespace tolvar::run_files
