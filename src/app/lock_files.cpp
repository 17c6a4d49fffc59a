#include "app/lock_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "app/run_files.h"
#include "app/run_files_internal.h"
#include "app/stale_stages.h"
#include "support/errors.h"
#include "support/format_message.h"
#include "support/logger.h"

namespace tolvar::run_files {

using detail::locks;
using detail::remove_if_same;
using detail::special_name;

namespace {

std::string lock_name(std::string const& path) { return final_target(path) + ".tolvar-lock"; }

}  // namespace

bool named_like_lock(std::string const& path) {
    constexpr std::string_view suffix = ".tolvar-lock";
    return !special_name(path) && base_name(final_target(path)).ends_with(suffix);
}

namespace {

// Lets go of a lock file this run opened and does not keep.
void release_lock_file(std::string const& lock, int fd, bool made) {
    if (fd < 0) return;
    if (made) remove_if_same(lock.c_str(), fd);
    ::close(fd);
}

// What the lock file beside a file gave.
enum class beside { taken, busy, refused, holds_data, own, cannot_make, unusable };

// Takes the lock file `lock` without waiting: `fd` holds it when `taken`,
// `made` when the run made it (and may remove it). `own`: this process holds
// it already; `cannot_make`: no file can be made there; `unusable`: a stale
// lock that can be neither held nor removed, or a file system without locks.
beside take_lock_file(std::string const& lock, int& fd, bool& made) {
    struct stat s;
    // The holder removes the file before it lets go: a hold taken on a file
    // that is no longer under its name is stale, and taken again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Runs make their locks as plain files; anything else of that name
        // (a link planted to have the run make a file elsewhere, a device, a
        // pipe) is never opened.
        if (::lstat(lock.c_str(), &s) == 0 && !S_ISREG(s.st_mode)) return beside::refused;
        // A lock is a file the run makes itself, and only such a file is
        // ever removed as this run's lock.
        fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        made = fd >= 0;
        if (!made) {
            if (errno != EEXIST) return errno == ELOOP ? beside::refused : beside::cannot_make;
            fd = ::open(lock.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            // Another user's lock, which this user may not write: flock(2)
            // holds a file open for reading as well.
            if (fd < 0 && errno == EACCES)
                fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) continue;  // released meanwhile
            if (fd < 0) return errno == ELOOP ? beside::refused : beside::unusable;
        }
        if (::fstat(fd, &s) != 0 || !S_ISREG(s.st_mode)) {
            ::close(fd);
            return beside::refused;
        }
        if (locks.holds_file(fd)) {
            ::close(fd);
            return beside::own;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int const reason = errno;
            // Held by a live run; a file made here just now is held by a run
            // that found it and clears it as a stale lock (below).
            if (reason == EWOULDBLOCK || reason == EINTR) {
                ::close(fd);
                if (reason == EWOULDBLOCK) return beside::busy;
                continue;
            }
            // A file system without locks: nothing to take.
            release_lock_file(lock, fd, made);
            return beside::unusable;
        }
        struct stat held, named;
        if (::fstat(fd, &held) != 0 || ::lstat(lock.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
            held.st_ino != named.st_ino) {
            ::close(fd);
            continue;
        }
        if (!made) {
            // A file of that name that no live run holds. A run's lock stays
            // empty: one that holds anything is someone's data.
            if (held.st_size > 0) {
                ::close(fd);
                return beside::holds_data;
            }
            // The lock of a run that ended without removing it (SIGKILL, a
            // power loss): it goes, under this hold, and a fresh one is made.
            // Where it cannot go (another user's in a folder of mode 1777, a
            // folder that takes no change), the hold on it serves as well.
            if (::unlink(lock.c_str()) != 0) return beside::taken;
            ::close(fd);
            continue;
        }
        return beside::taken;
    }
    return beside::busy;
}

// Opens the regular file `path` to hold a lock on it, for reading where
// allowed (the hold changes nothing); -1 when it cannot be opened so.
int open_to_lock(std::string const& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat s;
    if (fd >= 0 && (::fstat(fd, &s) != 0 || !S_ISREG(s.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

}  // namespace

hold try_lock(std::string const& path, std::string& name) {
    name.clear();
    if (special_name(path)) return hold::not_needed;
    std::string const target = final_target(path);
    struct stat s;
    bool const exists = ::stat(target.c_str(), &s) == 0;
    if (exists && !S_ISREG(s.st_mode)) return hold::not_needed;
    std::string const lock = lock_name(path);
    int fd = -1;
    bool made = false;
    beside const beside_file = take_lock_file(lock, fd, made);
    switch (beside_file) {
        case beside::busy:
            return hold::busy;
        case beside::refused:
            return hold::refused;
        case beside::holds_data:
            return hold::holds_data;
        case beside::own:
            return hold::not_needed;
        default:
            break;
    }
    // The file itself: a hold on it meets every name of it, and needs no
    // room in its folder.
    int file = exists ? open_to_lock(target) : -1;
    if (file >= 0) {
        hold refusal = hold::taken;
        if (locks.holds_file(file))
            refusal = hold::not_needed;
        else if (::flock(file, LOCK_EX | LOCK_NB) != 0)
            refusal = errno == EWOULDBLOCK ? hold::busy : hold::none;
        if (refusal != hold::taken) {
            ::close(file);
            file = -1;
            if (refusal != hold::none) {
                release_lock_file(lock, fd, made);
                return refusal;
            }
        }
    }
    if (fd < 0 && file < 0)
        // A file not made yet where no file can be made: writing it fails on
        // its own.
        return beside_file == beside::cannot_make && !exists ? hold::not_needed : hold::none;
    if (!locks.add(lock, fd, made, file)) {
        release_lock_file(lock, fd, made);
        if (file >= 0) ::close(file);
        return hold::none;
    }
    name = lock;
    return hold::taken;
}

namespace {

// The longest texts a run adds to a file's name for the files it makes beside
// it: the lock's, and a temporary file's ".tolvar-<pid>-<n>.tmp" with a
// process id of up to seven digits (the most Linux gives) and an attempt
// number below 100 (see staged_result).
constexpr std::size_t lock_suffix = std::string_view(".tolvar-lock").size();
constexpr std::size_t stage_suffix = std::string_view(".tolvar-4194304-99.tmp").size();

// Refuses a path whose final target leaves no room for the names made beside
// it: a longer name could not be made, and no lock would keep a second run
// off the file.
void check_room(std::string const& path, const char* option, bool staged) {
    if (special_name(path)) return;
    std::string const target = final_target(path);
    struct stat s;
    // No regular file: neither locked nor staged.
    if (::stat(target.c_str(), &s) == 0 && !S_ISREG(s.st_mode)) return;
    std::size_t const suffix = staged ? stage_suffix : lock_suffix;
    std::size_t const slash = target.rfind('/');
    std::string const directory = slash == std::string::npos ? std::string(".")
                                  : slash == 0               ? std::string("/")
                                                             : target.substr(0, slash);
    std::size_t const name = target.size() - (slash == std::string::npos ? 0 : slash + 1);
    long longest_name = ::pathconf(directory.c_str(), _PC_NAME_MAX);
    if (longest_name <= 0) longest_name = NAME_MAX;
    // PATH_MAX counts the closing NUL.
    constexpr std::size_t longest_path = PATH_MAX - 1;
    const char* const made = staged ? "its lock \"<name>.tolvar-lock\" and its temporary file "
                                      "\"<name>.tolvar-<pid>.tmp\""
                                    : "its lock \"<name>.tolvar-lock\"";
    std::string text;
    if (name + suffix > static_cast<std::size_t>(longest_name))
        text = sea::format_message(
            "ERROR: the name of \"%s\" (%s) is too long: beside it the run makes %s, whose names would "
            "exceed the %ld characters a file name may have there. Give a file name of at most %ld "
            "characters.\n",
            path.c_str(), option, made, longest_name, longest_name - static_cast<long>(suffix));
    else if (target.size() + suffix > longest_path)
        text = sea::format_message(
            "ERROR: the path given with %s is too long: beside its file the run makes %s, whose paths would "
            "exceed the %zu characters a path may have. Give a path of at most %zu characters.\n",
            option, made, longest_path, longest_path - suffix);
    if (!text.empty()) throw sea::fatal_error(text);
}

}  // namespace

std::string lock_for_writing(std::string const& path, const char* option, bool staged) {
    if (named_like_lock(path)) {
        const std::string text = sea::format_message(
            "ERROR: \"%s\" (%s) is named like the lock file of a run (\"<file>.tolvar-lock\"), "
            "which that run removes when it ends; give this run another path.\n",
            path.c_str(), option);
        throw sea::fatal_error(text);
    }
    if (named_like_stage(path)) {
        const std::string text = sea::format_message(
            "ERROR: \"%s\" (%s) is named like the temporary file of a run (\"<file>.tolvar-<pid>.tmp\"), "
            "which a later run removes once that run has ended; give this run another path.\n",
            path.c_str(), option);
        throw sea::fatal_error(text);
    }
    check_room(path, option, staged);
    std::string name;
    hold const held = try_lock(path, name);
    if (held == hold::busy) {
        const std::string text = sea::format_message(
            "ERROR: another run is writing \"%s\" (%s); wait for it to end or give this run another "
            "path.\n",
            path.c_str(), option);
        throw sea::fatal_error(text);
    }
    if (held == hold::refused) {
        const std::string text = sea::format_message(
            "ERROR: the lock file \"%s\" of \"%s\" (%s) is no plain file (a symbolic link, a device or a "
            "pipe), which no run makes; remove it and run again.\n",
            lock_name(path).c_str(), path.c_str(), option);
        throw sea::fatal_error(text);
    }
    if (held == hold::holds_data) {
        const std::string text = sea::format_message(
            "ERROR: the lock file \"%s\" of \"%s\" (%s) holds data, which no run's lock does; "
            "it is left as it is: move it away and run again.\n",
            lock_name(path).c_str(), path.c_str(), option);
        throw sea::fatal_error(text);
    }
    if (held == hold::none) {
        const std::string text = sea::format_message(
            "WARNING: no lock can be had on \"%s\" (%s): neither its lock file \"%s\" nor the file itself "
            "can be locked here, so nothing keeps a second run from writing it at the same time.\n",
            path.c_str(), option, lock_name(path).c_str());
        logger::instance().both[logger::warn]->write(text.c_str()).flush();
    }
    return name;
}

void unlock(std::string const& name) {
    if (name.empty()) return;
    auto const held = locks.drop(name);
    release_lock_file(name, held.fd, held.owned);
    if (held.file >= 0) ::close(held.file);
}

}  // namespace tolvar::run_files
