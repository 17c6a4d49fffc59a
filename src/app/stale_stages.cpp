#include "app/stale_stages.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "app/run_files.h"
#include "app/run_files_internal.h"

namespace tolvar::run_files {

using detail::special_name;
using detail::stages;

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

}  // namespace tolvar::run_files
