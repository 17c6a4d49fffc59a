// The locks a run takes on the files it writes: a lock is a file the run made
// and only that file goes, a second run on a file another run writes ends at
// once, and a lock name taken by something no run makes, or a path that no
// lock could guard, is refused.

#include "app/lock_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "result_file_fixtures.h"
#include "run_harness.h"

namespace tolvar {
namespace {

using namespace testing;

TEST(RunFiles, ALockIsAFileTheRunMadeAndOnlyThatFileGoes) {
    std::string const dir = make_scratch();
    std::string const path = dir + "/x.out", lock = path + ".tolvar-lock";
    struct row {
        const char* what;
        const char* before;  // what the lock's name holds; null: nothing
        run_files::hold expected;
    };
    const row rows[] = {
        {"no lock", nullptr, run_files::hold::taken},
        {"the empty lock of a run that ended without removing it", "", run_files::hold::taken},
        {"someone's data", "user data\n", run_files::hold::holds_data},
    };
    for (const row& r : rows) {
        std::filesystem::remove(lock);
        if (r.before != nullptr) write_file(lock, r.before);
        std::string name;
        EXPECT_EQ(run_files::try_lock(path, name), r.expected) << r.what;
        if (r.expected == run_files::hold::taken) {
            EXPECT_EQ(name, lock) << r.what;
            EXPECT_EQ(read_file(lock), "") << r.what;
            run_files::unlock(name);
            EXPECT_FALSE(std::filesystem::exists(lock)) << r.what;
        } else {
            EXPECT_EQ(name, "") << r.what;
            EXPECT_EQ(read_file(lock), r.before) << r.what;
        }
    }
    // A file put under the lock's name while the run held it is not the
    // run's to remove.
    std::filesystem::remove(lock);
    std::string name;
    ASSERT_EQ(run_files::try_lock(path, name), run_files::hold::taken);
    write_file(dir + "/theirs", "their data\n");
    ASSERT_EQ(std::rename((dir + "/theirs").c_str(), lock.c_str()), 0);
    run_files::unlock(name);
    EXPECT_EQ(read_file(lock), "their data\n");
}

TEST(ResultFiles, ASecondRunOnAFileAnotherRunWritesEndsAtOnce) {
    auto const busy = [](std::string const& path, std::string const& option) {
        return "ERROR: another run is writing \"" + path + "\" (" + option +
               "); wait for it to end or give this run another path.\n";
    };
    struct row {
        const char* what;
        std::vector<std::string> first, second;  // options after "-f case.cap3d"
        std::string message;                     // of the second run
        bool second_log_open;                    // the second run failed after opening its own log
        std::set<std::string> files;             // once the first run has been ended
        // Run as the unprivileged user (see `hand_over`), in a working
        // directory `prepare` has laid out, and `restore` makes removable.
        void (*prepare)(std::string const& dir) = nullptr;
        void (*restore)(std::string const& dir) = nullptr;
        bool root_only = false;  // `prepare` makes a file of a third user
    };
    // A folder that takes no new file holding a writable out file: the
    // result is written in place, and no lock file can be made beside it.
    auto const fixed_folder = [](std::string const& dir) {
        std::filesystem::create_directories(dir + "/fixed");
        write_file(dir + "/fixed/x.out", "an earlier result\n");
        ::chmod((dir + "/fixed").c_str(), 0555);
        hand_over(dir);
    };
    auto const writable_folder = [](std::string const& dir) { ::chmod((dir + "/fixed").c_str(), 0755); };
    // A folder of mode 1777 holding the empty lock file of a third user's
    // killed run, which the run may neither write nor remove.
    auto const others_stale_lock = [](std::string const& dir) {
        hand_over(dir);
        std::string const shared = dir + "/shared";
        ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        write_file(shared + "/x.out.tolvar-lock", "");
        ASSERT_EQ(::chown((shared + "/x.out.tolvar-lock").c_str(), 12345, 12345), 0);
        ASSERT_EQ(::chmod((shared + "/x.out.tolvar-lock").c_str(), 0644), 0);
    };
    // Two hard links of one out file, whose lock files differ by name.
    auto const two_names = [](std::string const& dir) {
        write_file(dir + "/a.out", "an earlier result\n");
        ASSERT_EQ(::link((dir + "/a.out").c_str(), (dir + "/b.out").c_str()), 0);
        hand_over(dir);
    };
    const row rows[] = {
        {"one out file",
         {"--out-file", "shared.out", "--log-file", "a.log"},
         {"--out-file", "shared.out", "--log-file", "b.log"},
         busy("shared.out", "--out-file"),
         false,
         {"case.cap3d", "a.log", "tolvar.log"}},
        {"one log file",
         {"--out-file", "a.out", "--log-file", "shared.log"},
         {"--out-file", "b.out", "--log-file", "shared.log"},
         busy("shared.log", "--log-file"),
         false,
         {"case.cap3d", "shared.log", "tolvar.log"}},
        {"the same out file by another name",
         {"--out-file", "shared.out", "--log-file", "a.log"},
         {"--out-file", "./shared.out", "--log-file", "b.log"},
         busy("./shared.out", "--out-file"),
         false,
         {"case.cap3d", "a.log", "tolvar.log"}},
        // The early-error log of the second run would be the first run's log.
        {"one log file called tolvar.log",
         {"--out-file", "a.out", "--log-file", "tolvar.log"},
         {"--out-file", "b.out", "--log-file", "tolvar.log"},
         busy("tolvar.log", "--log-file"),
         false,
         {"case.cap3d", "tolvar.log"}},
        {"one SPICE file",
         {"--out-file", "s.out", "--log-file", "a.log", "-spice"},
         {"--out-file", "s.txt", "--log-file", "b.log", "-spice"},
         busy("s_c_self.net", "-spice"),
         true,
         {"case.cap3d", "a.log", "b.log"}},
        // A run of its own files ends well, and takes the first run's log
        // for no stale early-error log.
        {"other files, the first log called tolvar.log",
         {"--out-file", "a.out", "--log-file", "tolvar.log"},
         {"--out-file", "b.out", "--log-file", "b.log"},
         "",
         true,
         {"case.cap3d", "tolvar.log", "b.out", "b.log"}},
        {"one out file in a folder that takes no new file",
         {"--out-file", "fixed/x.out", "--log-file", "a.log"},
         {"--out-file", "fixed/x.out", "--log-file", "b.log"},
         busy("fixed/x.out", "--out-file"),
         false,
         {"case.cap3d", "a.log", "tolvar.log", "fixed"},
         fixed_folder,
         writable_folder},
        {"one out file beside a third user's stale lock",
         {"--out-file", "shared/x.out", "--log-file", "a.log"},
         {"--out-file", "shared/x.out", "--log-file", "b.log"},
         busy("shared/x.out", "--out-file"),
         false,
         {"case.cap3d", "a.log", "tolvar.log", "shared"},
         others_stale_lock,
         nullptr,
         true},
        {"two hard links of one out file",
         {"--out-file", "a.out", "--log-file", "a.log"},
         {"--out-file", "b.out", "--log-file", "b.log"},
         busy("b.out", "--out-file"),
         false,
         {"case.cap3d", "a.out", "b.out", "a.log", "tolvar.log"},
         two_names},
    };
    for (const row& r : rows) {
        if (r.root_only && ::geteuid() != 0) continue;
        std::string const dir = make_scratch();
        write_example(dir);
        bool const unprivileged = r.prepare != nullptr;
        if (unprivileged) r.prepare(dir);
        std::vector<std::string> args = {"-f", "case.cap3d", "-p", "0.000000000001"};
        args.insert(args.end(), r.first.begin(), r.first.end());
        background_run first(args, dir, unprivileged);
        bool const walking = first.wait_for("Task (1/2):");
        if (!walking && unprivileged && first.finish() == 127)
            GTEST_SKIP() << "the program is out of the unprivileged user's reach";
        ASSERT_TRUE(walking) << r.what << "\n" << first.output;
        std::string const first_log = r.first[3];
        std::string const log_so_far = read_file(dir + "/" + first_log);

        std::vector<std::string> second_args = {"-f", "case.cap3d"};
        second_args.insert(second_args.end(), r.second.begin(), r.second.end());
        const outcome second = run(second_args, dir, false, 0, unprivileged);
        EXPECT_EQ(second.status, r.message.empty() ? 0 : 1) << r.what << "\n" << second.out << second.err;
        if (r.message.empty())
            EXPECT_EQ(second.err, "") << r.what;
        else if (r.second_log_open)
            EXPECT_EQ(second.err, r.message) << r.what;
        else
            EXPECT_EQ(second.out, r.message + "\n") << r.what;
        // The first run's log goes on from where it was, with nothing of the
        // second run in it.
        std::string const log_now = read_file(dir + "/" + first_log);
        EXPECT_EQ(log_now.substr(0, log_so_far.size()), log_so_far) << r.what;
        EXPECT_EQ(log_now.find("another run"), std::string::npos) << r.what;

        first.signal(SIGTERM);
        EXPECT_EQ(first.finish(), 1) << r.what;
        EXPECT_EQ(files_in(dir), r.files) << r.what;
        if (r.restore != nullptr) r.restore(dir);
    }
}

TEST(ResultFiles, ARunThatCanHaveNoLockOnItsFileSaysSo) {
    // A folder of mode 1777 holding a third user's lock file that the run
    // may neither open nor remove, and no out file yet to hold instead.
    if (::geteuid() != 0) GTEST_SKIP() << "the lock file must be a third user's";
    std::string const dir = make_scratch();
    write_example(dir);
    hand_over(dir);
    std::string const shared = dir + "/shared", lock = shared + "/x.out.tolvar-lock";
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    write_file(lock, "");
    ASSERT_EQ(::chown(lock.c_str(), 12345, 12345), 0);
    ASSERT_EQ(::chmod(lock.c_str(), 0), 0);
    const outcome o = run({"-f", "case.cap3d", "--out-file", "shared/x.out"}, dir, false, 0, true);
    if (o.status == 127) GTEST_SKIP() << "the program is out of the unprivileged user's reach";
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(
        o.err.find("WARNING: no lock can be had on \"shared/x.out\" (--out-file): neither its lock file "
                   "\"shared/x.out.tolvar-lock\" nor the file itself can be locked here, so nothing keeps a "
                   "second run from writing it at the same time.\n"),
        std::string::npos)
        << o.err;
    EXPECT_FALSE(capacitance_lines(shared + "/x.out").empty());
    EXPECT_EQ(files_in(shared), (std::set<std::string>{"x.out", "x.out.tolvar-lock"}));
}

// Makes `depth` nested directories of the name `part` below `top`, or
// removes them; paths longer than a path may be are reached step by step.
void nest_directories(std::string const& top, std::string const& part, int depth, bool make) {
    std::vector<int> fds = {::open(top.c_str(), O_DIRECTORY | O_CLOEXEC)};
    for (int i = 0; i < depth && fds.back() >= 0; ++i) {
        if (make) ::mkdirat(fds.back(), part.c_str(), 0755);
        fds.push_back(::openat(fds.back(), part.c_str(), O_DIRECTORY | O_CLOEXEC));
    }
    for (std::size_t i = fds.size(); i-- > 0;) {
        if (!make && i + 1 < fds.size()) ::unlinkat(fds[i], part.c_str(), AT_REMOVEDIR);
        if (fds[i] >= 0) ::close(fds[i]);
    }
}

TEST(ResultFiles, ANameTooLongForTheFilesARunMakesBesideItIsRefusedBeforeAnyWalk) {
    // Beside a file it writes the run makes its lock "<name>.tolvar-lock",
    // and beside a result file a temporary "<name>.tolvar-<pid>-<n>.tmp" of at
    // most 22 characters more; a file name may have 255.
    auto const too_long = [](std::string const& path, std::string const& option, bool staged) {
        std::size_t const room = staged ? 233 : 243;
        return "ERROR: the name of \"" + path + "\" (" + option +
               ") is too long: beside it the run makes its lock \"<name>.tolvar-lock\"" +
               (staged ? " and its temporary file \"<name>.tolvar-<pid>.tmp\"" : "") +
               ", whose names would exceed the 255 characters a file name may have there. Give a file name "
               "of at most " +
               std::to_string(room) + " characters.\n";
    };
    // Sixteen directories of 250 characters: a path of 4,080 characters has
    // room for the lock, not for the temporary file.
    std::string const part(250, 'd');
    std::string deep;
    for (int i = 0; i < 16; ++i) deep += part + "/";
    deep += std::string(60, 'p') + ".out";
    std::string const out_233 = std::string(229, 'r') + ".out", out_234 = std::string(230, 'r') + ".out";
    std::string const log_243 = std::string(239, 'l') + ".log", log_244 = std::string(240, 'l') + ".log";
    std::string const spice_out = std::string(224, 's') + ".out";
    struct row {
        const char* what;
        std::vector<std::string> options;
        std::string message;  // empty: the run ends well
        bool log_open;        // the run is refused after its log opened
    };
    const row rows[] = {
        {"the longest out file name", {"--out-file", out_233}, "", false},
        {"an out file name one longer",
         {"--out-file", out_234},
         too_long(out_234, "--out-file", true),
         false},
        {"the longest log file name", {"--log-file", log_243}, "", false},
        {"a log file name one longer",
         {"--log-file", log_244},
         too_long(log_244, "--log-file", false),
         false},
        {"a SPICE file name",
         {"--out-file", spice_out, "-spice"},
         too_long(std::string(224, 's') + "_c_self.net", "-spice", true),
         true},
        {"an out file path",
         {"--out-file", deep},
         "ERROR: the path given with --out-file is too long: beside its file the run makes its lock "
         "\"<name>.tolvar-lock\" and its temporary file \"<name>.tolvar-<pid>.tmp\", whose paths would "
         "exceed "
         "the 4095 characters a path may have. Give a path of at most 4073 characters.\n",
         false},
    };
    std::string const earlier = "an earlier result\n";
    for (const row& r : rows) {
        std::string const dir = make_scratch();
        write_example(dir);
        nest_directories(dir, part, 16, true);
        std::string const out = r.options[0] == "--out-file" ? r.options[1] : "case.cap3d.out";
        std::vector<std::string> args = {"-f", "case.cap3d"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        if (out != deep) write_file(dir + "/" + out, earlier);
        const outcome o = run(args, dir);
        std::set<std::string> files = o.files;
        nest_directories(dir, part, 16, false);
        if (r.message.empty()) {
            EXPECT_EQ(o.status, 0) << r.what << "\n" << o.out << o.err;
            EXPECT_FALSE(capacitance_lines(dir + "/" + out).empty()) << r.what;
            continue;
        }
        // Refused before any walk, with the earlier result whole and no lock
        // or temporary file left.
        EXPECT_EQ(o.status, 1) << r.what;
        EXPECT_EQ(r.log_open ? o.err : o.out, r.log_open ? r.message : r.message + "\n") << r.what << "\n"
                                                                                         << o.err;
        EXPECT_EQ((o.out + o.err).find("Task ("), std::string::npos) << r.what;
        std::set<std::string> expected = {"case.cap3d", part, r.log_open ? "case.cap3d.log" : "tolvar.log"};
        if (out != deep) {
            expected.insert(out);
            EXPECT_EQ(read_file(dir + "/" + out), earlier) << r.what;
        }
        EXPECT_EQ(files, expected) << r.what;
    }
}

TEST(ResultFiles, ALockFileThatIsNoPlainFileIsRefusedAndNeverFollowed) {
    struct row {
        const char* what;
        std::vector<std::string> options;
        std::string lock;    // the planted lock, in the working directory
        std::string target;  // where it points, relative to the working directory
        std::string message;
    };
    const row rows[] = {
        {"the out file's lock, to a file not made yet",
         {"--out-file", "x.out"},
         "x.out.tolvar-lock",
         "../elsewhere",
         "ERROR: the lock file \"x.out.tolvar-lock\" of \"x.out\" (--out-file) is no plain file (a symbolic "
         "link, "
         "a device or a pipe), which no run makes; remove it and run again.\n"},
        {"the log's lock, to an existing file",
         {"--log-file", "x.log"},
         "x.log.tolvar-lock",
         "notes.txt",
         "ERROR: the lock file \"x.log.tolvar-lock\" of \"x.log\" (--log-file) is no plain file (a symbolic "
         "link, "
         "a device or a pipe), which no run makes; remove it and run again.\n"},
    };
    for (const row& r : rows) {
        std::string const top = make_scratch();
        std::string const dir = top + "/work";
        std::filesystem::create_directories(dir);
        write_example(dir);
        write_file(dir + "/notes.txt", "notes\n");
        ASSERT_EQ(::symlink(r.target.c_str(), (dir + "/" + r.lock).c_str()), 0);
        std::vector<std::string> args = {"-f", "case.cap3d"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const outcome o = run(args, dir);
        EXPECT_EQ(o.status, 1) << r.what;
        EXPECT_EQ(o.out, r.message + "\n") << r.what << "\n" << o.err;
        EXPECT_FALSE(std::filesystem::exists(top + "/elsewhere")) << r.what;
        EXPECT_EQ(read_file(dir + "/notes.txt"), "notes\n") << r.what;
        EXPECT_TRUE(links_to(dir + "/" + r.lock, r.target)) << r.what;
        EXPECT_EQ(files_in(dir), (std::set<std::string>{"case.cap3d", "notes.txt", r.lock, "tolvar.log"}))
            << r.what;
    }
}

TEST(ResultFiles, ALockFileThatHoldsDataIsRefusedAndKept) {
    // A file named like the lock of a file the run would write, holding
    // someone's data: the run takes no such file for its lock, and neither
    // writes nor removes it.
    auto const refusal = [](std::string const& lock, std::string const& path, std::string const& option) {
        return "ERROR: the lock file \"" + lock + "\" of \"" + path + "\" (" + option +
               ") holds data, which no run's lock does; it is left as it is: move it away and run again.\n";
    };
    struct row {
        const char* what;
        std::vector<std::string> options;
        std::string lock;
        std::string message;
        bool log_open;  // refused once the run's log is open: on the error channel
    };
    const row rows[] = {
        {"the out file's",
         {"--out-file", "b.out"},
         "b.out.tolvar-lock",
         refusal("b.out.tolvar-lock", "b.out", "--out-file"),
         false},
        {"the log's",
         {"--out-file", "b.out", "--log-file", "b.log"},
         "b.log.tolvar-lock",
         refusal("b.log.tolvar-lock", "b.log", "--log-file"),
         false},
        {"a SPICE file's",
         {"--out-file", "b.out", "-spice"},
         "b_c_self.net.tolvar-lock",
         refusal("b_c_self.net.tolvar-lock", "b_c_self.net", "-spice"),
         true},
    };
    for (const row& r : rows) {
        std::string const dir = make_scratch();
        write_example(dir);
        write_file(dir + "/b.out", "an earlier result\n");
        write_file(dir + "/" + r.lock, "user data\n");
        std::vector<std::string> args = {"-f", "case.cap3d"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const outcome o = run(args, dir);
        EXPECT_EQ(o.status, 1) << r.what;
        if (r.log_open) {
            EXPECT_EQ(o.err, r.message) << r.what;
        } else {
            EXPECT_EQ(o.out, r.message + "\n") << r.what << "\n" << o.err;
        }
        EXPECT_EQ(read_file(dir + "/" + r.lock), "user data\n") << r.what;
        EXPECT_EQ(read_file(dir + "/b.out"), "an earlier result\n") << r.what;
        std::set<std::string> expected = {"case.cap3d", "b.out", r.lock};
        expected.insert(r.log_open ? "case.cap3d.log" : "tolvar.log");
        EXPECT_EQ(files_in(dir), expected) << r.what;
    }
}

TEST(ResultFiles, AFileNamedLikeALockOrATemporaryFileIsRefusedBeforeAnyFileIsWritten) {
    // The run that holds a lock removes it when it ends, and a later run
    // removes the temporary files of runs that have ended: a file of this
    // run under such a name would go with them.
    auto const refusal = [](std::string const& path, std::string const& option) {
        return "ERROR: \"" + path + "\" (" + option +
               ") is named like the lock file of a run (\"<file>.tolvar-lock\"), which that run removes when "
               "it ends; give this run another path.\n\n";
    };
    auto const temporary = [](std::string const& path, std::string const& option) {
        return "ERROR: \"" + path + "\" (" + option +
               ") is named like the temporary file of a run (\"<file>.tolvar-<pid>.tmp\"), which a later run "
               "removes once that run has ended; give this run another path.\n\n";
    };
    struct row {
        const char* what;
        std::vector<std::string> options;
        std::string out;
    };
    const row rows[] = {
        {"the log, called as the out file's lock",
         {"--out-file", "a.out", "--log-file", "a.out.tolvar-lock"},
         refusal("a.out.tolvar-lock", "--log-file")},
        {"the log, called as a lock of someone's",
         {"--log-file", "b.out.tolvar-lock"},
         refusal("b.out.tolvar-lock", "--log-file")},
        {"the out file", {"--out-file", "./x.tolvar-lock"}, refusal("./x.tolvar-lock", "--out-file")},
        {"a link to a lock", {"--out-file", "link.out"}, refusal("link.out", "--out-file")},
        {"the log, called as a dead run's temporary file of the out file",
         {"--out-file", "r.out", "--log-file", "r.out.tolvar-999999.tmp"},
         temporary("r.out.tolvar-999999.tmp", "--log-file")},
        {"the out file, called as a temporary file of another",
         {"--out-file", "q.out.tolvar-12-3.tmp"},
         temporary("q.out.tolvar-12-3.tmp", "--out-file")},
    };
    for (const row& r : rows) {
        std::string const dir = make_scratch();
        write_example(dir);
        write_file(dir + "/b.out.tolvar-lock", "user data\n");
        ASSERT_EQ(::symlink("b.out.tolvar-lock", (dir + "/link.out").c_str()), 0);
        std::vector<std::string> args = {"-f", "case.cap3d"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const outcome o = run(args, dir);
        EXPECT_EQ(o.status, 1) << r.what;
        EXPECT_EQ(o.out, r.out) << r.what << "\n" << o.err;
        EXPECT_EQ(read_file(dir + "/b.out.tolvar-lock"), "user data\n") << r.what;
        EXPECT_EQ(files_in(dir),
                  (std::set<std::string>{"case.cap3d", "b.out.tolvar-lock", "link.out", "tolvar.log"}))
            << r.what;
    }
}

}  // namespace
}  // namespace tolvar
