#pragma once

#include <cstdint>
#include <cstdio>
#include <unordered_map>

#include "support/errors.h"
#include "support/spin_lock.h"

namespace tolvar::sea {

// The process-wide table of files opened by name. One file (whatever name it is
// reached by) opened twice with the same mode gets the same stream; opening it with
// another mode is refused. The pool closes its streams at process exit; users never
// close a stream they got from it.
//
// Special names: null, "" and "null" mean "/dev/null"; "stdin", "stdout", "stderr" are
// the standard streams; "-" is the standard input for a read-only mode and the
// standard output for a write-only mode.
class file_pool {
public:
    // Mode letters as bit flags; two opens share a stream only when their sets are equal.
    enum mode_flag : int { read = 1, write = 2, append = 4, update = 8, binary = 16 };

    struct opened {
        int flags;
        FILE* stream;
        int count;
    };

    static file_pool& instance();

    // Throws file_error when the file cannot be opened or is already open with another mode.
    FILE* open_impl(const char* name, const char* mode);

    // The message names the file and the mode; a system's reason (errno, 0
    // for none) follows on a line of its own.
    static file_error cannot_open(const char* name, const char* mode, int reason = 0);
    static int mode_flags(const char* mode);

    ~file_pool();
    file_pool(file_pool const&) = delete;
    file_pool& operator=(file_pool const&) = delete;

private:
    file_pool();

    // Files are identified by device and inode together: inode numbers repeat across
    // file systems.
    struct file_id {
        std::uint64_t device;
        std::uint64_t inode;
        bool operator==(file_id const&) const = default;
    };
    struct file_id_hash {
        size_t operator()(file_id const& id) const noexcept {
            return std::hash<std::uint64_t>()(id.inode * 0x9e3779b97f4a7c15ull ^ id.device);
        }
    };

    std::unordered_map<file_id, opened, file_id_hash> table_;
    spin_lock lock_;
};

// Deleter for streams held in shared pointers: closes anything but null and the standard
// output and error.
struct file_deleter {
    void operator()(FILE* f) const noexcept;
};

}  // namespace tolvar::sea
