/*
 * Path helpers and the guards around the files a run writes. They cover base names and SPICE
 * stems, whether a path is already open in this process (read from /proc/self/fd), whether two
 * paths reach or would reach one file, opening report files through the file pool, the final write
 * check, following link chains, and signal clean-up. The two slot tables `stages` and `locks` are
 * defined here and shared with the other file-guard sources. `held_by_a_lock` reads `locks` so
 * that lock descriptors are not taken for uses of a file, and `clean_up_on_signal` empties both.
 */
#include "app/run_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "app/run_files_internal.h"
#include "support/errors.h"
#include "support/file_pool.h"
#include "support/format_message.h"
#include "support/writer.h"

namespace tolvar::run_files {

using detail::locks;
using detail::pending_names;
using detail::special_name;
using detail::stages;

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

namespace {
// Whether `fd` is one of the descriptors by which this run holds a lock
// (on a lock file, or on the file it guards).
bool held_by_a_lock(int fd);
}  // namespace

bool is_open_in_process(const char* path) {
    struct stat target;
    if (::stat(path, &target) != 0) return false;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return false;
    bool found = false;
    while (dirent* entry = ::readdir(fds)) {
        // Entries that do not start with a digit ("." and "..") are not descriptors.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        int const fd = std::atoi(entry->d_name);
        struct stat held;
        // A lock's hold is no use of the file.
        if (held_by_a_lock(fd)) continue;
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

namespace {

// The file a path would make: its final target, with the directory resolved
// when it exists.
std::string resolved_new_file(std::string const& path) {
    std::string const target = final_target(path);
    std::size_t const slash = target.rfind('/');
    // "x" gives "." and "x", "/x" gives "/" and "x", "a/b" gives "a" and "b".
    std::string const directory = slash == std::string::npos ? std::string(".")
                                  : slash == 0               ? std::string("/")
                                                             : target.substr(0, slash);
    std::string const name = slash == std::string::npos ? target : target.substr(slash + 1);
    char* real = ::realpath(directory.c_str(), nullptr);
    // A directory that does not exist cannot be resolved, so the unresolved target is compared as
    // text.
    if (real == nullptr) return target;
    std::string resolved = real;
    std::free(real);
    // Keeps a root directory from giving "//name".
    if (resolved != "/") resolved += '/';
    return resolved + name;
}

}  // namespace

bool same_destination(std::string const& a, std::string const& b) {
    if (a == b) return true;
    // Special names are streams or the null device, not files to stat, so only the equal-text test
    // above can match them.
    if (special_name(a) || special_name(b)) return false;
    struct stat first, second;
    bool const a_exists = ::stat(a.c_str(), &first) == 0;
    bool const b_exists = ::stat(b.c_str(), &second) == 0;
    if (a_exists && b_exists) return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    // An existing file and a name not made yet cannot be one file.
    if (a_exists || b_exists) return false;
    return resolved_new_file(a) == resolved_new_file(b);
}

FILE* open_for_writing(std::string const& path) {
    // The file pool would otherwise hand back the standard input for this name.
    if (path == "stdin") throw sea::file_pool::cannot_open(path.c_str(), "w");
    return sea::file_pool::instance().open_impl(path.c_str(), "w");
}

void check_written(FILE* stream, std::string const& path, const char* what) {
    if (stream == nullptr) return;
    int reason = 0;
    // A failure that reports no errno gives reason 0, which the message turns into "write error".
    if (sea::flush_and_check(stream, reason)) return;
    const std::string text =
        sea::format_message("ERROR: %s could not be written to \"%s\": %s.\n", what, path.c_str(),
                            reason != 0 ? std::strerror(reason) : "write error");
    throw sea::file_error(text, reason);
}

namespace detail {

// Constant-initialised, so a handler never meets them unbuilt.
constinit pending_names stages;
constinit pending_names locks;

}  // namespace detail

namespace {

bool held_by_a_lock(int fd) {
    // A slot counts only while its name is set; both the lock file's descriptor and the guarded
    // file's descriptor are checked.
    for (int i = 0; i < pending_names::slots; ++i)
        if (locks.names[i].load() != nullptr &&
            (locks.descriptors[i].load() == fd || locks.files[i].load() == fd))
            return true;
    return false;
}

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
        // A link's st_size is the length of its target; where it reads 0, 255 bytes are allowed.
        // The extra byte lets a full buffer show that the target was cut short.
        std::string target(static_cast<std::size_t>(s.st_size > 0 ? s.st_size : 255) + 1, '\0');
        ssize_t const n = ::readlink(current.c_str(), target.data(), target.size());
        // A failed read, or one that fills the buffer, stops the walk at the current name.
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return current;
        target.resize(static_cast<std::size_t>(n));
        // A relative target is taken from the link's directory: the link "out/r" pointing to
        // "../r.txt" gives "out/../r.txt". A link named without a slash keeps its target as it is,
        // relative to the working directory.
        if (target[0] != '/') {
            std::size_t const slash = current.rfind('/');
            if (slash != std::string::npos) target = current.substr(0, slash + 1) + target;
        }
        current = std::move(target);
    }
    return current;
}

}  // namespace tolvar::run_files
