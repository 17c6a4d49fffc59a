/*
 * Opens files by name for the whole process, so that one file reached through different names
 * shares a single stream. open_impl maps the special names first, then looks the file up by device
 * and inode under lock_, and only calls fopen when no pooled stream exists. The table_ entries
 * carry the stream, its mode flags and an open count; the destructor closes them all.
 */
#include "support/file_pool.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "support/format_message.h"

namespace tolvar::sea {

file_pool::file_pool() { table_.max_load_factor(1.0f); }

file_pool::~file_pool() {
    // Each pooled stream is closed once here, whatever its count.
    for (auto& entry : table_) std::fclose(entry.second.stream);
    table_.clear();
}

file_pool& file_pool::instance() {
    static file_pool pool;
    return pool;
}

int file_pool::mode_flags(const char* mode) {
    int flags = 0;
    // A null mode gives 0; unknown letters are ignored. For example, "rb" gives 1|16 = 17 and "r+"
    // gives 1|8 = 9.
    for (const char* c = mode; c && *c; ++c) {
        switch (*c) {
            case 'r':
                flags |= read;
                break;
            case 'w':
                flags |= write;
                break;
            case 'a':
                flags |= append;
                break;
            case '+':
                flags |= update;
                break;
            case 'b':
                flags |= binary;
                break;
            default:
                break;
        }
    }
    return flags;
}

file_error file_pool::cannot_open(const char* name, const char* mode, int reason) {
    std::string text = sea::format_message("cannot open file \"%s\" with flag \"%s\"\n", name, mode);
    // A reason of 0 adds no line about the system's reason.
    if (reason != 0) text += sea::format_message("ERROR: The system's reason: %s.\n", std::strerror(reason));
    return file_error(text, reason);
}

FILE* file_pool::open_impl(const char* name, const char* mode) {
    // The null device then goes through the pool like any other file.
    if (name == nullptr || *name == '\0' || std::strcmp(name, "null") == 0) name = "/dev/null";
    if (std::strcmp(name, "stdin") == 0) return stdin;
    if (std::strcmp(name, "stdout") == 0) return stdout;
    if (std::strcmp(name, "stderr") == 0) return stderr;

    int const flags = mode_flags(mode);
    if (std::strcmp(name, "-") == 0) {
        // "-" with "r" gives stdin and with "w" gives stdout; "r+" sets update, matches neither,
        // and falls through to open a file named "-".
        if ((flags & (write | append | update)) == 0) return stdin;
        if ((flags & (read | update)) == 0) return stdout;
    }

    struct stat before;
    // A name that does not exist yet skips the lookup and is opened below.
    bool const known = ::stat(name, &before) == 0;

    spin_guard guard(lock_);
    if (known) {
        auto it = table_.find(
            file_id{static_cast<std::uint64_t>(before.st_dev), static_cast<std::uint64_t>(before.st_ino)});
        if (it != table_.end()) {
            // Modes differing in any letter are refused, even "r" against "rb".
            if (it->second.flags != flags) throw cannot_open(name, mode);
            ++it->second.count;
            return it->second.stream;
        }
    }
    FILE* f = std::fopen(name, mode);
    if (f == nullptr) {
        int const reason = errno;
        throw cannot_open(name, mode, reason);
    }
    struct stat after;
    if (::fstat(fileno(f), &after) != 0) return f;
    file_id const id{static_cast<std::uint64_t>(after.st_dev), static_cast<std::uint64_t>(after.st_ino)};
    auto [it, inserted] = table_.try_emplace(id, opened{flags, f, 1});
    if (!inserted) {
        // The name came to denote a pooled file between the status read and the open (it
        // was created or replaced meanwhile): keep one stream per file.
        std::fclose(f);
        if (it->second.flags != flags) throw cannot_open(name, mode);
        ++it->second.count;
        return it->second.stream;
    }
    return f;
}

void file_deleter::operator()(FILE* f) const noexcept {
    if (f != nullptr && f != stdout && f != stderr) std::fclose(f);
}

}  // namespace tolvar::sea
