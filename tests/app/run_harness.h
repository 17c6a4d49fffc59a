#pragma once
// Runs the built program in a scratch directory and collects what it leaves:
// both standard streams, the exit status and the names of the files in the
// working directory.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/scratch_dirs.h"

namespace tolvar::testing {

inline std::string read_file(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(std::string const& path, std::string const& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The capacitance lines of an out file, which carry every result.
inline std::string capacitance_lines(std::string const& out_file) {
    std::string const text = read_file(out_file);
    std::string lines;
    for (std::size_t at = text.find("Capacitance on "); at != std::string::npos;
         at = text.find("Capacitance on ", at + 1))
        lines += text.substr(at, text.find('\n', at) - at + 1);
    return lines;
}

struct outcome {
    std::string out, err;
    int status = -1;
    std::set<std::string> files;  // names left in the working directory
    std::string dir;
};

// Removed with its contents when the test program ends.
inline std::string make_scratch() { return make_scratch_dir("tolvar_e2e_"); }

// A test run as root, which no permission stops, runs the program as this
// user where a read-only file or directory must be one for the program too.
constexpr uid_t unprivileged_id = 65534;

// Whether the program runs as another user than the test when `run` is asked
// for an unprivileged run.
inline bool runs_as_other_user() { return ::geteuid() == 0; }

// Gives `dir` and everything in it to the unprivileged user when the program
// will run as that user, so that it may work there; modes are kept.
inline void hand_over(std::string const& dir) {
    if (!runs_as_other_user()) return;
    std::error_code ec;
    ::lchown(dir.c_str(), unprivileged_id, unprivileged_id);
    for (auto const& e : std::filesystem::recursive_directory_iterator(dir, ec))
        ::lchown(e.path().c_str(), unprivileged_id, unprivileged_id);
}

// Runs the program in `dir` (a fresh scratch directory when empty). With
// `close_stdout` the program starts with its standard output closed; with a
// `memory_limit` (bytes) its address space is bounded so. `unprivileged`
// runs it as the unprivileged user when the test runs as root (see
// `hand_over`); status 127 means it could not be started so (the program
// out of that user's reach).
inline outcome run(std::vector<std::string> args, std::string dir = {}, bool close_stdout = false,
                   rlim_t memory_limit = 0, bool unprivileged = false) {
    outcome o;
    o.dir = dir.empty() ? make_scratch() : dir;
    std::string const io = make_scratch();
    std::string const out_path = io + "/stdout", err_path = io + "/stderr";
    args.insert(args.begin(), TOLVAR_EXE);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || err < 0 || ::chdir(o.dir.c_str()) != 0) _exit(127);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        if (close_stdout) ::close(STDOUT_FILENO);
        if (memory_limit > 0) {
            struct rlimit limit = {memory_limit, memory_limit};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
        }
        if (unprivileged && runs_as_other_user() &&
            (::setgroups(0, nullptr) != 0 || ::setgid(unprivileged_id) != 0 ||
             ::setuid(unprivileged_id) != 0))
            _exit(127);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    o.out = read_file(out_path);
    o.err = read_file(err_path);
    std::filesystem::remove_all(io);
    if (DIR* d = ::opendir(o.dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") o.files.insert(e->d_name);
        ::closedir(d);
    }
    return o;
}

// The program started in `dir` with both streams into one pipe, for runs that
// are ended from outside or meet another run while they walk.
class background_run {
public:
    // `unprivileged` as for `run`; the status is 127 when it cannot be met.
    background_run(std::vector<std::string> args, std::string const& dir, bool unprivileged = false) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        args.insert(args.begin(), TOLVAR_EXE);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            if (::chdir(dir.c_str()) != 0) _exit(127);
            ::dup2(fds[1], STDOUT_FILENO);
            ::dup2(fds[1], STDERR_FILENO);
            ::close(fds[1]);
            if (unprivileged && runs_as_other_user() &&
                (::setgroups(0, nullptr) != 0 || ::setgid(unprivileged_id) != 0 ||
                 ::setuid(unprivileged_id) != 0))
                _exit(127);
            ::execv(argv[0], argv.data());
            _exit(127);
        }
        ::close(fds[1]);
        in_ = ::fdopen(fds[0], "r");
    }
    ~background_run() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            finish();
        }
        close_output();
    }
    background_run(background_run const&) = delete;
    background_run& operator=(background_run const&) = delete;

    // Reads the output until a line begins with `prefix`; false when the
    // output ended first.
    bool wait_for(std::string const& prefix) {
        if (in_ == nullptr) return false;
        char* buf = nullptr;
        std::size_t size = 0;
        bool found = false;
        while (!found && ::getline(&buf, &size, in_) > 0) {
            std::string const line = buf;
            output += line;
            found = line.rfind(prefix, 0) == 0;
        }
        std::free(buf);
        return found;
    }
    void signal(int number) { ::kill(pid_, number); }
    // Stops reading: the program's next write meets a pipe without a reader.
    void close_output() {
        if (in_ != nullptr) std::fclose(in_);
        in_ = nullptr;
    }
    // Reads what is left of the output and waits for the end; the status as
    // `run` gives it.
    int finish() {
        if (status_ >= 0) return status_;
        wait_for("\x01never");
        int wstatus = 0;
        ::waitpid(pid_, &wstatus, 0);
        status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        return status_;
    }
    std::string output;

private:
    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    int status_ = -1;
};

inline std::string describe(std::vector<std::string> const& args) {
    std::string s = "tolvar";
    for (auto const& a : args) s += " " + a;
    return s;
}

}  // namespace tolvar::testing
