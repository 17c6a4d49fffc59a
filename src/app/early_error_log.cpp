#include "app/early_error_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "app/lock_files.h"
#include "app/run_files.h"
#include "support/raw_write.h"

namespace tolvar::run_files {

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

}  // namespace tolvar::run_files
