#include "app/run_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/errors.h"
#include "support/file_pool.h"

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

void check_written(FILE* stream, std::string const& path) {
    if (stream == nullptr) return;
    errno = 0;
    bool const flushed = std::fflush(stream) == 0;
    int const reason = errno;
    if (flushed && !std::ferror(stream)) return;
    char text[1024];
    std::snprintf(text, sizeof text, "ERROR: results could not be written to \"%s\": %s.\n", path.c_str(),
                  !flushed && reason != 0 ? std::strerror(reason) : "write error");
    throw sea::file_error(text);
}

}  // namespace tolvar::run_files
