#include "app/staged_results.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/held_signals.h"
#include "app/run_files.h"
#include "app/run_files_internal.h"
#include "app/stale_stages.h"
#include "support/errors.h"
#include "support/file_pool.h"
#include "support/format_message.h"
#include "support/writer.h"

namespace tolvar::run_files {

using detail::remove_if_same;
using detail::special_name;
using detail::stages;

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

}  // namespace tolvar::run_files
