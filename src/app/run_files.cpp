#include "app/run_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "support/errors.h"
#include "support/file_pool.h"
#include "support/format_message.h"
#include "support/logger.h"
#include "support/raw_write.h"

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

// The names the file pool takes for standard streams and the null device.
bool special_name(std::string const& path) {
    return path.empty() || path == "null" || path == "-" || path == "stdin" || path == "stdout" ||
           path == "stderr";
}

// The file a path would make: its final target, with the directory resolved
// when it exists.
std::string resolved_new_file(std::string const& path) {
    std::string const target = final_target(path);
    std::size_t const slash = target.rfind('/');
    std::string const directory = slash == std::string::npos ? std::string(".")
                                  : slash == 0               ? std::string("/")
                                                             : target.substr(0, slash);
    std::string const name = slash == std::string::npos ? target : target.substr(slash + 1);
    char* real = ::realpath(directory.c_str(), nullptr);
    if (real == nullptr) return target;
    std::string resolved = real;
    std::free(real);
    if (resolved != "/") resolved += '/';
    return resolved + name;
}

}  // namespace

bool same_destination(std::string const& a, std::string const& b) {
    if (a == b) return true;
    if (special_name(a) || special_name(b)) return false;
    struct stat first, second;
    bool const a_exists = ::stat(a.c_str(), &first) == 0;
    bool const b_exists = ::stat(b.c_str(), &second) == 0;
    if (a_exists && b_exists) return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    if (a_exists || b_exists) return false;
    return resolved_new_file(a) == resolved_new_file(b);
}

namespace {

// The lines a run writes into the early-error log. The text logged before the
// log file opened holds the diagnostics of the option and layout readers,
// some followed by lines that explain them; the message that ended the run
// comes last. A text with any other line is someone else's.
constexpr std::string_view diagnostic_heads[] = {
    "ERROR: ",
    "WARNING: ",
    "Error: ",
    "DIELECTRIC ERROR: ",
    "cannot open file \"",
    // The grammar reader's faults, followed by the line that names their place.
    "syntax error at ",
    "unknow input ",
    "token or comment of more than ",
};
constexpr std::string_view explanation_heads[] = {
    "medium name: ",
    "medium shape: ",
    "next bt: ",
    "The stratified dielectrics reach from z = ",
    "The window was generated around the conductors, from ",
};

bool starts_with_any(std::string_view line, std::span<const std::string_view> heads) {
    for (std::string_view head : heads)
        if (line.starts_with(head)) return true;
    return false;
}

// The texts of the errors that end a run after their diagnostics were
// written, some with a space before the line end.
bool is_closing_text(std::string_view line) {
    if (line.ends_with(' ')) line.remove_suffix(1);
    for (std::string_view text : {"SYNTAX ERROR.", "GEOMETRY ERROR.", "Geometry error."})
        if (line == text) return true;
    return false;
}

}  // namespace

bool is_early_log_text(std::string const& text) {
    if (text.empty() || text.back() != '\n' || text.find('\0') != std::string::npos) return false;
    std::string_view rest(text);
    std::string_view line;
    // An explanation follows the diagnostic it explains.
    bool after_diagnostic = false;
    while (!rest.empty()) {
        std::size_t const end = rest.find('\n');
        line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (starts_with_any(line, diagnostic_heads))
            after_diagnostic = true;
        else if (!(after_diagnostic && starts_with_any(line, explanation_heads)) && !is_closing_text(line))
            return false;
    }
    // The message that ended the run.
    return line.starts_with("ERROR: ") || line.starts_with("cannot open file \"") || is_closing_text(line);
}

namespace {

// Whether the regular file open on `fd` holds an early-error log.
bool holds_early_log(int fd) {
    // An early-error log holds a few messages; a large file is something else.
    constexpr std::size_t longest = 1 << 20;
    struct stat s;
    if (::fstat(fd, &s) != 0 || !S_ISREG(s.st_mode) || s.st_size > static_cast<off_t>(longest)) return false;
    // One byte more than it holds, to see its end.
    std::string text(static_cast<std::size_t>(s.st_size) + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t const n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got == text.size()) return false;
    text.resize(got);
    return is_early_log_text(text);
}

// Opens the regular file `tolvar.log`, never through a link of that name and
// never waiting for a reader of a pipe of that name; -1 for anything else.
int open_early_log(int flags) {
    int const fd = ::open(early_log_name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    struct stat s;
    if (::fstat(fd, &s) == 0 && S_ISREG(s.st_mode)) return fd;
    ::close(fd);
    return -1;
}

}  // namespace

early_log write_early_log(std::string_view collected, std::string_view message) {
    // A link of that name is someone's way to another file, which the run
    // must neither write nor make (nor make a lock beside); a pipe would hold
    // the run until something read it; a directory or a device takes no log.
    struct stat s;
    if (::lstat(early_log_name, &s) == 0 && !S_ISREG(s.st_mode)) return early_log::unusable;
    // Another run writing its log under that name keeps it.
    std::string lock;
    if (try_lock(early_log_name, lock) == hold::busy) return early_log::kept;
    early_log result = early_log::unusable;
    int const fd = open_early_log(O_RDWR | O_CREAT);
    if (fd >= 0) {
        // A file that holds anything but an early-error log is no run's to replace.
        if (::fstat(fd, &s) == 0 && s.st_size > 0 && !holds_early_log(fd)) {
            result = early_log::kept;
        } else if (::ftruncate(fd, 0) == 0) {
            sea::write_fully(fd, collected.data(), collected.size());
            sea::write_fully(fd, message.data(), message.size());
            result = early_log::written;
        }
        ::close(fd);
    }
    unlock(lock);
    return result;
}

bool remove_stale_early_log(std::vector<std::string> const& outputs) {
    // A link of that name is someone's way to the file it names.
    struct stat s;
    if (::lstat(early_log_name, &s) != 0 || !S_ISREG(s.st_mode)) return false;
    for (std::string const& path : outputs)
        if (!path.empty() && same_destination(path, early_log_name)) return false;
    if (is_open_in_process(early_log_name)) return false;
    // Another run writing its log under that name keeps it.
    std::string lock;
    hold const held = try_lock(early_log_name, lock);
    if (held == hold::busy || held == hold::refused || held == hold::holds_data) return false;
    bool removed = false;
    if (int const fd = open_early_log(O_RDONLY); fd >= 0) {
        // Only the file just read goes, not one put in its place meanwhile.
        struct stat read, named;
        removed = holds_early_log(fd) && ::fstat(fd, &read) == 0 && ::lstat(early_log_name, &named) == 0 &&
                  read.st_dev == named.st_dev && read.st_ino == named.st_ino && ::unlink(early_log_name) == 0;
        ::close(fd);
    }
    unlock(lock);
    return removed;
}

FILE* open_for_writing(std::string const& path) {
    if (path == "stdin") throw sea::file_pool::cannot_open(path.c_str(), "w");
    return sea::file_pool::instance().open_impl(path.c_str(), "w");
}

void check_written(FILE* stream, std::string const& path, const char* what) {
    if (stream == nullptr) return;
    int reason = 0;
    if (sea::flush_and_check(stream, reason)) return;
    const std::string text =
        sea::format_message("ERROR: %s could not be written to \"%s\": %s.\n", what, path.c_str(),
                            reason != 0 ? std::strerror(reason) : "write error");
    throw sea::file_error(text, reason);
}

namespace {

// Removes `name` when it is still the file `fd` is open on, so that a file
// put under that name by someone else stays; nothing without a descriptor.
// Async-signal-safe.
void remove_if_same(const char* name, int fd) {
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

// Constant-initialised, so a handler never meets them unbuilt.
constinit pending_names stages;
constinit pending_names locks;

bool held_by_a_lock(int fd) {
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
    if (special_name(path)) return false;
    struct stat s;
    if (::lstat(path.c_str(), &s) != 0) return errno == ENOENT;
    return S_ISREG(s.st_mode) && !is_open_in_process(path.c_str());
}

void check_writable(std::string const& path, std::string const& given) {
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT) return;
    int const reason = errno;
    throw sea::file_pool::cannot_open(given.c_str(), "w", reason);
}

namespace {

// The process id in a temporary file's name that follows `prefix`
// ("<file>.tolvar-"): "<pid>.tmp" or "<pid>-<n>.tmp", digits only; 0 for any
// other name.
long stage_owner(std::string const& name, std::string const& prefix) {
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0)
        return 0;
    std::string const middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    std::size_t const dash = middle.find('-');
    std::string const pid = middle.substr(0, dash);
    auto digits = [](std::string const& t) {
        return !t.empty() && t.size() <= 9 && t[0] != '0' &&
               t.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(pid) || (dash != std::string::npos && !digits(middle.substr(dash + 1)))) return 0;
    return std::atol(pid.c_str());
}

}  // namespace

bool named_like_stage(std::string const& path) {
    if (special_name(path)) return false;
    std::string const name = base_name(final_target(path));
    std::size_t const at = name.rfind(".tolvar-");
    return at != std::string::npos && at > 0 && stage_owner(name, name.substr(0, at + 8)) > 0;
}

int remove_dead_stages(std::string const& path, std::vector<std::string> const& own) {
    std::size_t const slash = path.rfind('/');
    std::string const directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string const prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tolvar-";
    DIR* entries = ::opendir(directory.c_str());
    if (entries == nullptr) return 0;
    int removed = 0;
    while (dirent* entry = ::readdir(entries)) {
        std::string const name = entry->d_name;
        long const pid = stage_owner(name, prefix);
        if (pid <= 0) continue;
        std::string const full = slash == std::string::npos ? name : directory + name;
        // Alive, or of another user's: kept. A name of this process's own id
        // that it did not make was left by an earlier process of that id.
        if (pid == static_cast<long>(::getpid())) {
            if (stages.holds(full)) continue;
        } else if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
            continue;
        }
        struct stat s;
        if (::lstat(full.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) continue;
        // A file the run reads or writes is never a dead run's leftover,
        // whatever it is called.
        if (std::any_of(own.begin(), own.end(), [&](std::string const& p) {
                return !p.empty() && same_file(p.c_str(), full.c_str());
            }))
            continue;
        if (::unlink(full.c_str()) == 0) ++removed;
    }
    ::closedir(entries);
    return removed;
}

namespace {

// The folder of `path`: its text up to the last '/', or "." without one.
std::string folder_name(std::string const& path) {
    std::size_t const slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".")
           : slash == 0               ? std::string("/")
                                      : path.substr(0, slash);
}

// Opens the regular file `path` to be written over in place, never through
// a link and never waiting on a pipe: for reading as well where allowed, so
// that a failed write can put its bytes back. -1 with errno otherwise.
int open_original(std::string const& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    return fd;
}

// Removes the name of `path` in the folder open on `folder` (by its name
// where none is open) while it still holds the file `held` (device and inode
// of the name itself), so that anything put there by someone else stays.
void remove_if_holds(int folder, std::string const& path, struct stat const& held) {
    struct stat named;
    if (folder < 0) {
        if (::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            ::unlink(path.c_str());
        return;
    }
    std::string const name = base_name(path);
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino)
        return;
    ::unlinkat(folder, name.c_str(), 0);
}

// `remove_if_same` for the name of `path` in the folder open on `folder`
// (by its name where none is open).
void remove_if_same_in(int folder, std::string const& path, int fd) {
    struct stat held;
    if (fd >= 0 && ::fstat(fd, &held) == 0) remove_if_holds(folder, path, held);
}

}  // namespace

staged_result::staged_result(std::string const& path, std::vector<std::string> const& own) : path_(path) {
    remove_dead_stages(path, own);
    // The folder and the file the results are for, as they are now: the
    // commit puts the results only where they still are.
    folder_ = ::open(folder_name(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    original_ = open_original(path);
    if (original_ >= 0) {
        existed_ = true;
        if (::fstat(original_, &original_stat_) != 0 || !S_ISREG(original_stat_.st_mode)) return;
    } else if (errno != ENOENT) {
        // A file this run may not open for writing (one being executed) can
        // still be replaced by rename; anything else put there since the
        // name was checked (a link) is no result file.
        original_error_ = errno;
        existed_ = true;
        if (::lstat(path.c_str(), &original_stat_) != 0 || !S_ISREG(original_stat_.st_mode)) return;
    }
    // Nobody may read the results under the temporary name who may not read
    // the file they replace; the run itself must write them, and read them
    // back for a copy in place.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string suffix = sea::format_message(attempt > 0 ? ".tolvar-%ld-%d.tmp" : ".tolvar-%ld.tmp",
                                                       static_cast<long>(::getpid()), attempt);
        std::string const name = path + suffix;
        int const fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return;
        }
        if (existed_) ::fchmod(fd, (original_stat_.st_mode & 0777) | S_IRUSR | S_IWUSR);
        stream_ = ::fdopen(fd, "w");
        if (stream_ == nullptr || !stages.add(name, fd)) {
            remove_if_same(name.c_str(), fd);
            if (stream_ != nullptr)
                std::fclose(stream_);
            else
                ::close(fd);
            stream_ = nullptr;
            return;
        }
        temp_ = name;
        fd_ = fd;
        pending_ = true;
        return;
    }
}

staged_result::~staged_result() {
    discard();
    if (stream_ != nullptr) std::fclose(stream_);
    for (int const fd : {original_, folder_})
        if (fd >= 0) ::close(fd);
}

void staged_result::discard() {
    if (!pending_) return;
    // In the folder it was made in, wherever that folder is now.
    remove_if_same_in(folder_, temp_, fd_);
    stages.drop(temp_);
    pending_ = false;
}

namespace {

int rename_file(const char* from, const char* to) { return std::rename(from, to); }
int rename_file_with_flags(const char* from, const char* to, unsigned flags) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}
int reserve_room(int fd, off_t offset, off_t length) { return ::posix_fallocate(fd, offset, length); }

// Writes `size` bytes from `data` at `offset` of `fd`; the system's reason
// when not all of them were written, else 0.
int write_at(int fd, const char* data, std::size_t size, off_t offset) {
    for (std::size_t done = 0; done < size;) {
        ssize_t const n = ::pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Reads the first `size` bytes of the file open on `fd` into `text`; false
// when they cannot be read (a descriptor open for writing only).
bool read_start(int fd, std::size_t size, std::string& text) {
    text.resize(size);
    for (std::size_t done = 0; done < text.size();) {
        ssize_t const n = ::pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Gives the file open on `fd` its earlier `length` and, with `bytes`, its
// earlier content; rewriting bytes in place needs no room they did not have.
// What fails here adds nothing to the reason the write failed.
void put_back(int fd, std::string const& earlier, bool bytes, off_t length) {
    if (bytes) write_at(fd, earlier.data(), earlier.size(), 0);
    while (::ftruncate(fd, length) != 0 && errno == EINTR) {
    }
}

// Replaces the content of the regular file open on `fd` by `size` bytes of
// `data`, keeping the file itself (its inode, links, owner and mode). The
// system's reason when it cannot take them, 0 otherwise. A failed reservation
// may have grown the file (ext4 on a full disk keeps what it could allocate)
// and a failed write may have overwritten its start: the file then gets back
// its earlier length and, when `fd` may read it, its earlier bytes.
int overwrite(int fd, const char* data, std::size_t size) {
    struct stat before;
    if (::fstat(fd, &before) != 0) return errno;
    // The bytes the results would overwrite; those beyond go only once the
    // results are whole.
    std::string earlier;
    bool const known = read_start(fd, std::min(size, static_cast<std::size_t>(before.st_size)), earlier);
    int reason = 0;
    if (size > 0) {
        int const reserved = replacement.reserve(fd, 0, static_cast<off_t>(size));
        // A file system that reserves nothing ahead still takes the write.
        if (reserved == ENOSPC || reserved == EDQUOT || reserved == EFBIG || reserved == EIO)
            reason = reserved;
    }
    bool written = false;
    if (reason == 0) {
        written = true;
        reason = write_at(fd, data, size, 0);
    }
    if (reason == 0 && ::ftruncate(fd, static_cast<off_t>(size)) != 0) reason = errno;
    if (reason != 0) put_back(fd, earlier, written && known, before.st_size);
    return reason;
}

// Opens the regular file `path` to be written over in place (see
// `open_original`). A name that is free is made (`created`); a link is
// never followed, nor made.
int open_in_place(std::string const& path, bool& created) {
    created = false;
    int fd = open_original(path);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        created = fd >= 0;
    }
    return fd;
}

// Writes the content of the file open on `from` over the file open on `to`
// in place; the system's reason when it cannot, with that file as it was.
int copy_in_place(int from, int to) {
    std::string results;
    struct stat s;
    if (::fstat(from, &s) != 0) return errno;
    if (!read_start(from, static_cast<std::size_t>(s.st_size), results)) return errno != 0 ? errno : EIO;
    return overwrite(to, results.data(), results.size());
}

// What a name that holds `now` (lstat) says of a change since the run found
// the file `before` there (`existed`), or found the name free: an empty text
// where it is that very file (device and inode of the name itself, so a link
// put there is another file); otherwise the end of the message that says
// what happened.
std::string held_change(bool existed, struct stat const& before, struct stat const& now) {
    bool const link = S_ISLNK(now.st_mode);
    if (existed && now.st_dev == before.st_dev && now.st_ino == before.st_ino) return "";
    if (existed && link)
        return "the name was made a symbolic link meanwhile, in place of the file the run opened there at "
               "its start; the run leaves the link and what it reaches as they are";
    if (existed)
        return "the name was given to another file meanwhile, in place of the file the run opened there at "
               "its start; the run leaves that file as it is";
    if (link)
        return "a symbolic link was made under that name meanwhile, which was free when the run began; the "
               "run leaves the link and what it reaches as they are";
    return "a file was made under that name meanwhile, which was free when the run began; the run leaves it "
           "as it is";
}

// What became of the name `path` since the run found the file `before`
// there (`existed`), or found the name free: `held_change` of what it holds
// now, and an empty text too while it is still free.
std::string name_change(std::string const& path, bool existed, struct stat const& before, struct stat& now) {
    if (::lstat(path.c_str(), &now) != 0) {
        if (errno != ENOENT)
            return sea::format_message("the name can no longer be looked up (%s); the run leaves it as it is",
                                       std::strerror(errno));
        if (!existed) return "";
        return "the file the run opened there at its start was moved or removed meanwhile; the run leaves "
               "the name free";
    }
    return held_change(existed, before, now);
}

// What became of the folder `name` since the run opened it on `folder`: an
// empty text while the name still reaches it.
std::string folder_change(int folder, std::string const& name) {
    struct stat held, named;
    if (folder < 0 || ::fstat(folder, &held) != 0) return "";
    if (::stat(name.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        return "";
    return sea::format_message(
        "its folder \"%s\" is no longer the folder the run began in: it was renamed, moved or removed "
        "meanwhile; the run writes nothing there, and takes its temporary file out of the folder it began in",
        name.c_str());
}

// What became of the temporary file `temp` that no longer holds the results:
// `gone` from its name, or replaced by another file.
std::string temp_change(std::string const& temp, bool gone) {
    return sea::format_message(
        gone ? "their temporary file \"%s\" was removed or renamed meanwhile, and the results with it"
             : "their temporary file \"%s\" was replaced by another file meanwhile, which the run leaves as "
               "it is",
        temp.c_str());
}

[[noreturn]] void throw_name_changed(std::string const& path, std::string const& change) {
    const std::string text = sea::format_message("ERROR: results could not be written to \"%s\": %s.\n",
                                                 path.c_str(), change.c_str());
    throw sea::file_error(text, 0);
}

// Gives the file open on `fd` the owner, group and mode of the file `old` it
// is to replace; false when the system does not allow it (only root may give
// a file away, and a user only to a group of their own).
bool take_over_owner_and_mode(int fd, struct stat const& old) {
    struct stat now;
    bool kept = ::fstat(fd, &now) == 0;
    // The owner first: a change of owner clears the set-user and set-group bits.
    if (kept && (now.st_uid != old.st_uid || now.st_gid != old.st_gid))
        kept = ::fchown(fd, old.st_uid, old.st_gid) == 0;
    if (kept) kept = ::fchmod(fd, old.st_mode & 07777) == 0;
    return kept;
}

// Whether `name` is the file open on `fd` (device and inode; a link of that
// name is another file).
bool names_file(std::string const& name, int fd) {
    struct stat held, named;
    return ::fstat(fd, &held) == 0 && ::lstat(name.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

[[noreturn]] void throw_not_written(std::string const& path, int reason) {
    const std::string text = sea::format_message("ERROR: results could not be written to \"%s\": %s.\n",
                                                 path.c_str(), std::strerror(reason));
    throw sea::file_error(text, reason);
}

}  // namespace

replacement_calls replacement = {rename_file, rename_file_with_flags, reserve_room};

namespace {

// The holds in force, and a signal met on another thread meanwhile.
std::atomic<int> hold_depth{0};
std::atomic<int> signal_met{0};

// The faults of the program itself, which a handler that returned would
// meet again: never held.
constexpr int faults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT};

bool is_fault(int signal_number) {
    return std::find(std::begin(faults), std::end(faults), signal_number) != std::end(faults);
}

}  // namespace

signals_held::signals_held() {
    sigset_t held;
    sigfillset(&held);
    for (int const fault : faults) sigdelset(&held, fault);
    ::pthread_sigmask(SIG_BLOCK, &held, &before_);
    hold_depth.fetch_add(1);
}

signals_held::~signals_held() {
    // The count first: a handler that runs from here on acts at once.
    bool const last = hold_depth.fetch_sub(1) == 1;
    // A signal that waited on this thread is met here.
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    if (!last) return;
    if (int const met = signal_met.exchange(0); met != 0) ::raise(met);
}

bool hold_signal(int signal_number) {
    if (is_fault(signal_number) || hold_depth.load() == 0) return false;
    signal_met.store(signal_number);
    if (hold_depth.load() > 0) return true;
    // The hold ended meanwhile: the signal is this handler's to act on,
    // unless the end of the hold took it (and raises it).
    return signal_met.exchange(0) == 0;
}

void staged_result::commit() {
    if (!pending_) return;
    int reason = 0;
    if (std::fflush(stream_) != 0) reason = errno != 0 ? errno : EIO;
    // Where a name no longer holds what the run made or found there, it was
    // changed by someone who may write the folder: neither what it holds now
    // nor the file it held is the run's to change.
    std::string change;
    bool renamed = false;
    if (reason == 0) {
        signals_held held;
        change = folder_change(folder_, folder_name(path_));
        struct stat now;
        if (change.empty() && !names_file(temp_, fd_))
            change = temp_change(temp_, ::lstat(temp_.c_str(), &now) != 0);
        if (change.empty()) change = name_change(path_, existed_, original_stat_, now);
        if (change.empty()) {
            // The owner, group, mode and links of the file the run opened,
            // as they are now.
            struct stat old = now;
            if (original_ >= 0 && ::fstat(original_, &old) != 0) reason = errno;
            // A new file has the permissions a plain open would give it.
            if (reason == 0 && (!existed_ || (old.st_nlink == 1 && take_over_owner_and_mode(fd_, old))))
                renamed = take_name(change);
            if (renamed) {
                // The rename met a temporary name replaced meanwhile.
                if (!names_file(path_, fd_)) change = temp_change(temp_, false);
            } else if (reason == 0 && change.empty()) {
                reason = write_in_place();
            }
        }
        if (renamed) {
            stages.drop(temp_);
            pending_ = false;
        }
    }
    if (!change.empty()) throw_name_changed(path_, change);
    if (reason != 0) throw_not_written(path_, reason);
    discard();
}

bool staged_result::take_name(std::string& change) {
    const char* const from = temp_.c_str();
    const char* const to = path_.c_str();
    // The checks and the rename are two steps, between which either name may
    // change: a free name is taken only while it is still free, and a file
    // is swapped with the results, so that what the swap met can be looked at
    // and, where it is not what the checks saw, put back.
    if (replacement.rename_with_flags(from, to, existed_ ? RENAME_EXCHANGE : RENAME_NOREPLACE) != 0) {
        int const reason = errno;
        if (!existed_ && reason == EEXIST) {
            struct stat planted {};
            // Gone again already: it was there all the same.
            if (::lstat(to, &planted) != 0) planted = {};
            change = held_change(false, original_stat_, planted);
            return false;
        }
        if (reason == ENOENT) {
            // A name went after the checks: nothing is written in place of
            // a file moved away.
            struct stat now;
            if (!names_file(temp_, fd_))
                change = temp_change(temp_, ::lstat(from, &now) != 0);
            else
                change = name_change(path_, existed_, original_stat_, now);
            return false;
        }
        // A file system that refuses the flag: a plain rename, after the
        // checks alone.
        if (reason == EINVAL || reason == ENOSYS || reason == EOPNOTSUPP)
            return replacement.rename(from, to) == 0;
        return false;
    }
    if (!existed_) return true;
    // The temporary name now holds what `path` held.
    struct stat met {};
    if (::lstat(from, &met) != 0) met = {};
    if (!names_file(path_, fd_))
        change = temp_change(temp_, false);
    else
        change = held_change(true, original_stat_, met);
    if (change.empty()) {
        // The file the results replace goes, unless its name changed again.
        remove_if_holds(folder_, temp_, original_stat_);
        return true;
    }
    // Whatever was put under either name goes back there, the results back
    // under their temporary name.
    replacement.rename_with_flags(from, to, RENAME_EXCHANGE);
    return false;
}

int staged_result::write_in_place() {
    if (existed_) return original_ >= 0 ? copy_in_place(fd_, original_) : original_error_;
    // The name was free and is still: a file made there now (never through
    // a link) is the run's own.
    int const fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int reason = copy_in_place(fd_, fd);
    if (reason != 0) remove_if_same(path_.c_str(), fd);
    if (::close(fd) != 0 && reason == 0 && errno != EINTR) reason = errno;
    return reason;
}

held_result::held_result(std::string const& path, std::string const& given) : path_(path), given_(given) {
    fd_ = open_in_place(path, created_);
    if (created_) stages.add(path, fd_);
    if (fd_ < 0) {
        int const reason = errno;
        throw sea::file_pool::cannot_open(given.c_str(), "w", reason);
    }
    memory_ = ::open_memstream(&data_, &size_);
    if (memory_ == nullptr) {
        int const reason = errno;
        release();
        throw sea::file_pool::cannot_open(given.c_str(), "w", reason);
    }
}

held_result::~held_result() { release(); }

void held_result::drop_file() {
    if (created_) {
        remove_if_same(path_.c_str(), fd_);
        stages.drop(path_);
        created_ = false;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void held_result::release() {
    drop_file();
    if (memory_ != nullptr) std::fclose(memory_);
    memory_ = nullptr;
    std::free(data_);
    data_ = nullptr;
}

void held_result::commit() {
    int reason = 0;
    if (fd_ < 0) return;
    if (!sea::flush_and_check(memory_, reason)) reason = reason != 0 ? reason : ENOMEM;
    std::string change;
    {
        signals_held held;
        // The file opened at the start must still be the one of that name.
        struct stat opened, now;
        if (reason == 0 && ::fstat(fd_, &opened) != 0) reason = errno;
        if (reason == 0) change = name_change(path_, true, opened, now);
        if (reason == 0 && change.empty()) reason = overwrite(fd_, data_, size_);
        // A file made here that takes no results goes again.
        bool const written = reason == 0 && change.empty();
        if (!written) drop_file();
        if (fd_ >= 0 && ::close(fd_) != 0 && reason == 0 && errno != EINTR) reason = errno;
        fd_ = -1;
        if (written && created_) {
            stages.drop(path_);
            created_ = false;
        }
    }
    if (!change.empty()) throw_name_changed(given_, change);
    if (reason != 0) throw_not_written(given_, reason);
}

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
