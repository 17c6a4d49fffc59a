#include "app/run_files.h"

#include <dirent.h>
#include <fcntl.h>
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

bool remove_stale_early_log() {
    struct stat s;
    if (::stat(early_log_name, &s) != 0 || !S_ISREG(s.st_mode)) return false;
    if (is_open_in_process(early_log_name)) return false;
    return std::remove(early_log_name) == 0;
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

// Temporary files not yet committed, removed when the process ends: by the
// exit of an error (the destructor) or by a fatal signal, whose handler may
// only read these slots and unlink. Names are copied into plain buffers
// for that reason; a run stages three files at most.
struct pending_stages {
    static constexpr int slots = 16;
    std::atomic<char*> names[slots] = {};
    ~pending_stages() {
        for (auto& slot : names)
            if (char* name = slot.exchange(nullptr)) {
                ::unlink(name);
                std::free(name);
            }
    }
    void add(std::string const& name) {
        char* copy = ::strdup(name.c_str());
        if (copy == nullptr) return;
        for (auto& slot : names) {
            char* empty = nullptr;
            if (slot.compare_exchange_strong(empty, copy)) return;
        }
        std::free(copy);
    }
    void drop(std::string const& name) {
        for (auto& slot : names) {
            char* held = slot.load();
            if (held != nullptr && name == held && slot.compare_exchange_strong(held, nullptr)) {
                std::free(held);
                return;
            }
        }
    }
};

// Constant-initialised, so a handler never meets it unbuilt.
constinit pending_stages pending;

pending_stages& stages() { return pending; }

}  // namespace

void remove_stages_on_signal() {
    for (auto& slot : stages().names)
        if (char const* name = slot.load()) ::unlink(name);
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
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string suffix = sea::format_message(attempt > 0 ? ".tolvar-%ld-%d.tmp" : ".tolvar-%ld.tmp",
                                                       static_cast<long>(::getpid()), attempt);
        std::string const name = path + suffix;
        // Created with the mode a plain open would give the file.
        int const fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return {};
        }
        ::close(fd);
        stages().add(name);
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
    stages().drop(temp);
}

void discard_stage(std::string const& temp) {
    ::unlink(temp.c_str());
    stages().drop(temp);
}

}  // namespace tolvar::run_files
