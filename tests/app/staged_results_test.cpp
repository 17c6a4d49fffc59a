// Results that take a file's place only once complete: held in memory, or
// staged beside the file and renamed into place, or written in place where no
// rename may replace it, the file keeping its owner, mode and names; where no
// file can take them, or a name no longer holds what the run found there, no
// file changes and the results reach the console and the log.

#include "app/staged_results.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/entry.h"
#include "app/problem_manager.h"
#include "master_or_ground_walker.h"
#include "replacement_calls.h"
#include "result_file_fixtures.h"
#include "run_harness.h"
#include "support/errors.h"
#include "support/logger.h"

namespace tolvar {
namespace {

using namespace testing;

TEST(RunFiles, AHeldResultLeavesItsFileAloneUntilItIsCommitted) {
    std::string const dir = make_scratch();
    std::string const path = dir + "/x.out";
    // Longer and shorter than the earlier content, then none at all.
    for (std::string const& results :
         {std::string(100000, 'r') + "\n", std::string("short\n"), std::string()}) {
        write_file(path, "an earlier result that is longer than a short one\n");
        {
            run_files::held_result held(path, "x.out");
            std::fputs(results.c_str(), held.stream());
            std::fflush(held.stream());
            EXPECT_EQ(read_file(path), "an earlier result that is longer than a short one\n");
            held.commit();
        }
        EXPECT_EQ(read_file(path), results);
    }
    // A file made for the results goes again when they never come.
    std::string const made = dir + "/new.out";
    {
        run_files::held_result held(made, "new.out");
        std::fputs("partial", held.stream());
        EXPECT_TRUE(std::filesystem::exists(made));
    }
    EXPECT_FALSE(std::filesystem::exists(made));
    // A file that cannot be opened is named as given, with the reason.
    try {
        run_files::held_result held(dir + "/missing/x.out", "missing/x.out");
        ADD_FAILURE() << "opened";
    } catch (sea::file_error const& e) {
        EXPECT_STREQ(e.what(),
                     "cannot open file \"missing/x.out\" with flag \"w\"\n"
                     "ERROR: The system's reason: No such file or directory.\n");
    }
}

using test_support::fills_the_disk;
using test_support::make_renames_fail;
using test_support::replaced_calls;
using test_support::reserves_nothing;

// Runs `commit` with the file size limit at `limit` bytes (0: none), so that
// a write beyond it fails as on a full disk.
template <class F>
void with_file_size_limit(rlim_t limit, F const& commit) {
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Past the limit the system sends SIGXFSZ, which would end the test.
    auto const handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit bound = saved;
    if (limit > 0) bound.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &bound), 0);
    commit();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, handler);
}

TEST(RunFiles, AResultThatCannotBeWrittenLeavesTheEarlierFileExactlyAsItWas) {
    // Results far longer than the earlier content; held in memory, or staged
    // beside a file that the rename cannot replace.
    std::string const earlier = "earlier res\n", results = std::string(1024, 'r');
    struct row {
        const char* what;
        bool staged;
        int (*reserve)(int, off_t, off_t);
        rlim_t limit;  // of the file size; 0: none
    };
    const row rows[] = {
        {"held, the reservation fails on a full disk", false, fills_the_disk, 0},
        {"held, a write fails half way", false, reserves_nothing, 20},
        {"staged, the reservation fails on a full disk", true, fills_the_disk, 0},
        {"staged, a write fails half way", true, reserves_nothing, 20},
    };
    for (const row& r : rows) {
        std::string const dir = make_scratch();
        std::string const path = dir + "/x.out";
        write_file(path, earlier);
        replaced_calls restore;
        run_files::replacement.reserve = r.reserve;
        make_renames_fail();
        std::string what;
        if (r.staged) {
            run_files::staged_result staged(path);
            ASSERT_NE(staged.stream(), nullptr) << r.what;
            std::fputs(results.c_str(), staged.stream());
            ASSERT_EQ(std::fflush(staged.stream()), 0) << r.what;
            with_file_size_limit(r.limit, [&] {
                try {
                    staged.commit();
                } catch (sea::file_error const& e) {
                    what = e.what();
                }
            });
        } else {
            run_files::held_result held(path, "x.out");
            std::fputs(results.c_str(), held.stream());
            with_file_size_limit(r.limit, [&] {
                try {
                    held.commit();
                } catch (sea::file_error const& e) {
                    what = e.what();
                }
            });
        }
        std::string const named = r.staged ? path : "x.out";
        std::string const reason = r.limit > 0 ? "File too large" : "No space left on device";
        EXPECT_EQ(what, "ERROR: results could not be written to \"" + named + "\": " + reason + ".\n")
            << r.what;
        EXPECT_EQ(read_file(path), earlier) << r.what;
        EXPECT_EQ(std::filesystem::file_size(path), earlier.size()) << r.what;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << r.what;
    }
}

TEST(RunFiles, AStagedResultThatCannotReplaceItsFileByRenameIsWrittenInPlace) {
    // A rename that fails (a single-file mount point), and a file of two
    // links, which a rename would split: the file itself takes the results,
    // under each of its names.
    std::string const results = "the results\n";
    for (bool const linked : {false, true}) {
        std::string const dir = make_scratch();
        std::string const path = dir + "/x.out";
        write_file(path, "an earlier result that is longer than the new one\n");
        ::chmod(path.c_str(), 0604);
        if (linked) {
            ASSERT_EQ(::link(path.c_str(), (dir + "/y.out").c_str()), 0);
        }
        struct stat before, after;
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        replaced_calls restore;
        if (!linked) make_renames_fail();
        run_files::staged_result staged(path);
        ASSERT_NE(staged.stream(), nullptr);
        std::fputs(results.c_str(), staged.stream());
        staged.commit();
        EXPECT_EQ(read_file(path), results) << linked;
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << linked;
        EXPECT_EQ(after.st_mode & 07777, 0604u) << linked;
        if (linked) {
            EXPECT_EQ(read_file(dir + "/y.out"), results);
            EXPECT_EQ(after.st_nlink, 2u);
        }
        // The temporary file is gone.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), linked ? 2 : 1) << linked;
    }
}

// A file system that refuses renameat2's flags with `refusal`, and the plain
// renames made after it.
int refusal = 0;
int plain_renames = 0;

int refuses_the_flags(const char*, const char*, unsigned) {
    errno = refusal;
    return -1;
}
int counts_plain_renames(const char* from, const char* to) {
    ++plain_renames;
    return std::rename(from, to);
}

TEST(RunFiles, AFileSystemThatRefusesTheRenameFlagsTakesTheResultsByAPlainRename) {
    struct row {
        const char* what;
        bool earlier;  // a file under the name at the start (else it was free)
        int refusal;
    };
    const row rows[] = {
        {"a file to replace, flags not supported", true, EINVAL},
        {"a free name, no such call", false, ENOSYS},
        {"a file to replace, the operation not supported", true, EOPNOTSUPP},
    };
    std::string const results = "the results\n";
    for (const row& r : rows) {
        std::string const dir = make_scratch();
        std::string const path = dir + "/x.out";
        if (r.earlier) write_file(path, "an earlier result\n");
        struct stat before {};
        if (r.earlier) {
            ASSERT_EQ(::stat(path.c_str(), &before), 0);
        }
        replaced_calls restore;
        refusal = r.refusal;
        plain_renames = 0;
        run_files::replacement.rename_with_flags = refuses_the_flags;
        run_files::replacement.rename = counts_plain_renames;
        run_files::staged_result staged(path);
        ASSERT_NE(staged.stream(), nullptr) << r.what;
        std::fputs(results.c_str(), staged.stream());
        staged.commit();
        EXPECT_EQ(plain_renames, 1) << r.what;
        EXPECT_EQ(read_file(path), results) << r.what;
        struct stat after;
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        if (r.earlier) {
            EXPECT_NE(after.st_ino, before.st_ino) << r.what;
        }
        // The temporary file is gone.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << r.what;
    }
}

TEST(ResultFiles, AnOutFileInADirectoryThatTakesNoNewFileIsWrittenOnlyWhenComplete) {
    // A directory the program may not write, holding an out file it may.
    std::string const earlier = "an earlier result\n";
    for (bool const interrupted : {true, false}) {
        std::string const dir = make_scratch();
        write_example(dir);
        std::filesystem::create_directories(dir + "/fixed");
        write_file(dir + "/fixed/x.out", earlier);
        ::chmod((dir + "/fixed").c_str(), 0555);
        hand_over(dir);
        std::vector<std::string> args = {"-f", "case.cap3d", "--out-file", "fixed/x.out"};
        int status = 0;
        std::string said;
        if (interrupted) {
            args.insert(args.end(), {"-p", "0.000000000001"});
            background_run b(args, dir, true);
            if (b.wait_for("Task (1/2):")) b.signal(SIGTERM);
            status = b.finish();
            said = b.output;
        } else {
            const outcome o = run(args, dir, false, 0, true);
            status = o.status;
            said = o.out + o.err;
        }
        ::chmod((dir + "/fixed").c_str(), 0755);
        if (status == 127) GTEST_SKIP() << "the program is out of the unprivileged user's reach";
        EXPECT_EQ(status, interrupted ? 1 : 0) << said;
        if (interrupted) {
            EXPECT_EQ(read_file(dir + "/fixed/x.out"), earlier);
        } else {
            EXPECT_FALSE(capacitance_lines(dir + "/fixed/x.out").empty());
        }
        EXPECT_EQ(files_in(dir + "/fixed"), (std::set<std::string>{"x.out"})) << interrupted;
    }
}

TEST(ResultFiles, AFileThatCannotBeOpenedIsNamedAsGivenWithTheSystemsReason) {
    // A read-only out file: the run may not replace it, whatever its
    // directory allows, and says so of the file the user named.
    std::string const dir = make_scratch();
    write_example(dir);
    write_file(dir + "/x.out", "an earlier result\n");
    ::chmod((dir + "/x.out").c_str(), 0444);
    hand_over(dir);
    const outcome o = run({"-f", "case.cap3d", "--out-file", "x.out"}, dir, false, 0, true);
    if (o.status == 127) GTEST_SKIP() << "the program is out of the unprivileged user's reach";
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err,
              "cannot open file \"x.out\" with flag \"w\"\nERROR: The system's reason: Permission denied.\n");
    EXPECT_EQ(read_file(dir + "/x.out"), "an earlier result\n");
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"case.cap3d", "case.cap3d.log", "x.out"}));
}

TEST(ResultFiles, AnOutFileThatNoRenameMayReplaceTakesTheResultsInPlace) {
    // A folder of mode 1777, as /tmp, holding another user's out file that
    // the run may write: the system refuses to rename over it.
    if (!runs_as_other_user()) GTEST_SKIP() << "the out file must be another user's than the run's";
    std::string const dir = make_scratch();
    write_example(dir);
    hand_over(dir);
    std::string const shared = dir + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    write_file(shared + "/x.out", "an earlier result\n");
    ASSERT_EQ(::chmod((shared + "/x.out").c_str(), 0666), 0);
    struct stat before, after;
    ASSERT_EQ(::stat((shared + "/x.out").c_str(), &before), 0);
    const outcome o = run({"-f", "case.cap3d", "--out-file", "shared/x.out"}, dir, false, 0, true);
    if (o.status == 127) GTEST_SKIP() << "the program is out of the unprivileged user's reach";
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_FALSE(capacitance_lines(shared + "/x.out").empty());
    ASSERT_EQ(::stat((shared + "/x.out").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_EQ(files_in(shared), (std::set<std::string>{"x.out"}));
}

TEST(ResultFiles, AResultFileKeepsItsOwnerGroupModeAndEveryName) {
    // The out file and a SPICE file, each another user's, or with a second
    // name, or both.
    constexpr uid_t other = 12345;
    struct row {
        const char* what;
        bool others;  // given to `other` (by a run as root)
        bool linked;  // with a second name, "<file>.link"
    };
    const row rows[] = {
        {"another user's files, replaced by root", true, false},
        {"files of two names", false, true},
        {"another user's files of two names", true, true},
    };
    for (const row& r : rows) {
        if (r.others && ::geteuid() != 0) continue;  // only root may give a file away
        std::string const dir = make_scratch();
        write_example(dir);
        struct stat before[2];
        std::string const files[2] = {"x.out", "x_c_self.net"};
        for (int i = 0; i < 2; ++i) {
            std::string const path = dir + "/" + files[i];
            write_file(path, "an earlier result\n");
            if (r.linked) {
                ASSERT_EQ(::link(path.c_str(), (path + ".link").c_str()), 0);
            }
            if (r.others) {
                ASSERT_EQ(::chown(path.c_str(), other, other + i), 0);
            }
            ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
            ASSERT_EQ(::stat(path.c_str(), &before[i]), 0);
        }
        const outcome o = run({"-f", "case.cap3d", "--out-file", "x.out", "-spice"}, dir);
        ASSERT_EQ(o.status, 0) << r.what << "\n" << o.out << o.err;
        for (int i = 0; i < 2; ++i) {
            std::string const path = dir + "/" + files[i];
            std::string const results = read_file(path);
            EXPECT_NE(results.find(i == 0 ? "Capacitance on " : "GND"), std::string::npos) << r.what;
            struct stat after;
            ASSERT_EQ(::stat(path.c_str(), &after), 0);
            EXPECT_EQ(after.st_uid, before[i].st_uid) << r.what << " " << files[i];
            EXPECT_EQ(after.st_gid, before[i].st_gid) << r.what << " " << files[i];
            EXPECT_EQ(after.st_mode & 07777, 0640u) << r.what << " " << files[i];
            if (r.linked) {
                EXPECT_EQ(after.st_ino, before[i].st_ino) << r.what << " " << files[i];
                EXPECT_EQ(read_file(path + ".link"), results) << r.what << " " << files[i];
            }
        }
    }
}

// The lines of `text` that begin with "Capacitance on ".
std::string capacitances_in(std::string const& text) {
    std::string lines;
    for (std::size_t at = text.find("Capacitance on "); at != std::string::npos;
         at = text.find("Capacitance on ", at + 1))
        if (at == 0 || text[at - 1] == '\n') lines += text.substr(at, text.find('\n', at) - at + 1);
    return lines;
}

TEST(ResultFiles, ResultsThatNoFileCanTakeReachTheConsoleAndTheLog) {
    // Out and SPICE files at single-file mount points, which no rename may
    // replace: written in place; on a full disk as well: the earlier files
    // stay as they were, and the error that ends the run carries the results.
    std::string const earlier = "an earlier result\n";
    std::string written;  // the capacitance lines of the run that could write them
    for (bool const full : {false, true}) {
        std::string const dir = make_scratch();
        configure c;
        c.input.input_name = std::string(TOLVAR_TEST_DATA) + "/extraction_three_nets.cap3d";
        c.output.out_file = dir + "/run.out";
        c.output.spice = 1;
        c.logging.log_file = dir + "/run.log";
        c.output.std_output = false;
        c.self_precision = 0.05;
        c.start_sampling = false;
        std::string const results[3] = {"/run.out", "/run_c_self.net", "/run_c_couple.net"};
        ino_t inodes[3];
        for (int i = 0; i < 3; ++i) {
            write_file(dir + results[i], earlier);
            struct stat s;
            ASSERT_EQ(::stat((dir + results[i]).c_str(), &s), 0);
            inodes[i] = s.st_ino;
        }
        std::string said, console;
        {
            problem_manager_impl m(c);
            ASSERT_TRUE(m.initialize()) << full;
            m.walker_builder = testing::master_or_ground(4, 4);
            m.extract_all();
            replaced_calls restore;
            make_renames_fail();
            if (full) run_files::replacement.reserve = fills_the_disk;
            try {
                m.close_outputs();
            } catch (sea::file_error const& e) {
                said = e.what();
                ::testing::internal::CaptureStderr();
                EXPECT_EQ(report_error(e), 1);
                console = ::testing::internal::GetCapturedStderr();
            }
        }
        for (int i = 0; i < 3; ++i) {
            struct stat s;
            ASSERT_EQ(::stat((dir + results[i]).c_str(), &s), 0);
            EXPECT_EQ(s.st_ino, inodes[i]) << full << results[i];
            if (full) {
                EXPECT_EQ(read_file(dir + results[i]), earlier) << results[i];
            }
        }
        EXPECT_EQ(files_in(dir),
                  (std::set<std::string>{"run.out", "run_c_self.net", "run_c_couple.net", "run.log"}))
            << full;
        if (!full) {
            EXPECT_EQ(said, "");
            written = capacitance_lines(dir + "/run.out");
            EXPECT_NE(read_file(dir + "/run_c_self.net"), earlier);
            continue;
        }
        std::string const reason = "\": No space left on device.\n";
        EXPECT_EQ(
            said.rfind("ERROR: results could not be written to \"" + dir + "/run.out" + reason +
                           "ERROR: "
                           "results could not be written to \"" +
                           dir + "/run_c_self.net" + reason + "ERROR: results could not be written to \"" +
                           dir + "/run_c_couple.net" + reason + "The results of this run follow.\n\nTask ",
                       0),
            0u)
            << said;
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(capacitances_in(said), written);
        EXPECT_EQ(capacitances_in(console), written);
        EXPECT_EQ(capacitances_in(read_file(dir + "/run.log")), written);
    }
    // The rest of the program's tests run without a log file.
    logger::instance().ready = false;
    logger::instance().initialize(logger::info, stdout);
}

// A change made by someone who may write the folder just before the first
// call that would put results in place, whichever it is: after the commit's
// checks, before its rename.
std::function<void()> change_at_rename;

void change_once() {
    if (auto const change = std::exchange(change_at_rename, nullptr)) change();
}
int changes_then_renames(const char* from, const char* to) {
    change_once();
    return std::rename(from, to);
}
int changes_then_renames_with_flags(const char* from, const char* to, unsigned flags) {
    change_once();
    return test_support::system_rename_with_flags(from, to, flags);
}

// Makes `change` at the rename of the next commit; the calls are put back
// by a `replaced_calls`.
void make_at_rename(std::function<void()> change) {
    change_at_rename = std::move(change);
    run_files::replacement.rename = changes_then_renames;
    run_files::replacement.rename_with_flags = changes_then_renames_with_flags;
}

// Whether the file system of `dir` swaps two names and refuses to rename
// over a taken one when asked, which is what keeps a name changed at the
// rename from being replaced.
bool renames_with_flags(std::string const& dir) {
    std::string const a = dir + "/probe-a", b = dir + "/probe-b";
    write_file(a, "a");
    write_file(b, "b");
    bool const swapped = test_support::system_rename_with_flags(a.c_str(), b.c_str(), RENAME_EXCHANGE) == 0;
    bool const kept = test_support::system_rename_with_flags(a.c_str(), b.c_str(), RENAME_NOREPLACE) != 0 &&
                      errno == EEXIST;
    ::unlink(a.c_str());
    ::unlink(b.c_str());
    return swapped && kept;
}

// The temporary name of a result file and the file put in its place by
// someone who may write the folder, for a rename that meets the change.
std::string replaced_temp, replacement_file;

void replace_temp() {
    ASSERT_EQ(::unlink(replaced_temp.c_str()), 0);
    ASSERT_EQ(::link(replacement_file.c_str(), replaced_temp.c_str()), 0);
}

TEST(ResultFiles, AResultWhoseTemporaryNameWasReplacedChangesNoFileAndReachesTheConsoleAndTheLog) {
    // Between the write and the commit, the temporary file's name is made a
    // hard link to a third user's file: before the commit, at the rename,
    // or before a commit that must write in place.
    struct row {
        const char* what;
        bool at_rename;
        bool in_place;
    };
    const row rows[] = {
        {"replaced before the commit", false, false},
        {"replaced at the rename", true, false},
        {"replaced before a copy in place", false, true},
    };
    bool const root = ::geteuid() == 0;
    for (const row& r : rows) {
        std::string const dir = make_scratch();
        configure c;
        c.input.input_name = std::string(TOLVAR_TEST_DATA) + "/extraction_three_nets.cap3d";
        c.output.out_file = dir + "/run.out";
        c.logging.log_file = dir + "/run.log";
        c.output.std_output = false;
        c.self_precision = 0.05;
        c.start_sampling = false;
        std::string const out = dir + "/run.out", theirs = dir + "/theirs";
        write_file(out, "an earlier result\n");
        ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
        write_file(theirs, "their data\n");
        ASSERT_EQ(::chmod(theirs.c_str(), 0600), 0);
        if (root) {
            ASSERT_EQ(::chown(theirs.c_str(), 12345, 12345), 0);
        }
        struct stat out_before, theirs_before;
        ASSERT_EQ(::stat(out.c_str(), &out_before), 0);
        ASSERT_EQ(::stat(theirs.c_str(), &theirs_before), 0);
        std::string said, console, report;
        {
            problem_manager_impl m(c);
            ASSERT_TRUE(m.initialize()) << r.what;
            m.walker_builder = testing::master_or_ground(4, 4);
            m.extract_all();
            report = m.out_report;
            replaced_temp.clear();
            for (std::string const& name : files_in(dir))
                if (name.starts_with("run.out.tolvar-") && name.ends_with(".tmp"))
                    replaced_temp = dir + "/" + name;
            ASSERT_FALSE(replaced_temp.empty()) << r.what;
            replacement_file = theirs;
            replaced_calls restore;
            if (r.at_rename)
                make_at_rename(replace_temp);
            else
                replace_temp();
            if (r.in_place) make_renames_fail();
            try {
                m.close_outputs();
            } catch (sea::file_error const& e) {
                said = e.what();
                ::testing::internal::CaptureStderr();
                EXPECT_EQ(report_error(e), 1);
                console = ::testing::internal::GetCapturedStderr();
            }
        }
        // The third user's file is as it was, under its own name.
        struct stat theirs_after;
        ASSERT_EQ(::stat(theirs.c_str(), &theirs_after), 0);
        EXPECT_EQ(read_file(theirs), "their data\n") << r.what;
        EXPECT_EQ(theirs_after.st_uid, theirs_before.st_uid) << r.what;
        EXPECT_EQ(theirs_after.st_gid, theirs_before.st_gid) << r.what;
        EXPECT_EQ(theirs_after.st_mode & 07777, 0600u) << r.what;
        if (!r.at_rename) {
            // The out file too, and the name put in the temporary's place.
            EXPECT_EQ(read_file(out), "an earlier result\n") << r.what;
            struct stat out_after;
            ASSERT_EQ(::stat(out.c_str(), &out_after), 0);
            EXPECT_EQ(out_after.st_ino, out_before.st_ino) << r.what;
            EXPECT_TRUE(std::filesystem::exists(replaced_temp)) << r.what;
        }
        EXPECT_EQ(said.rfind("ERROR: results could not be written to \"" + out +
                                 "\": their temporary file \"" + replaced_temp +
                                 "\" was replaced by another file meanwhile, which the run leaves as it is.\n"
                                 "The results of this run follow.\n\nTask ",
                             0),
                  0u)
            << r.what << "\n"
            << said;
        ASSERT_FALSE(capacitances_in(report).empty());
        EXPECT_EQ(capacitances_in(said), capacitances_in(report)) << r.what;
        EXPECT_EQ(capacitances_in(console), capacitances_in(report)) << r.what;
        EXPECT_EQ(capacitances_in(read_file(dir + "/run.log")), capacitances_in(report)) << r.what;
    }
    // The rest of the program's tests run without a log file.
    logger::instance().ready = false;
    logger::instance().initialize(logger::info, stdout);
}

// What the error that ends a run whose results could not take their names
// said, the console's report of it and the run's capacitance lines; `change`
// happens between the walks and the commit (and may replace the calls that
// put results in place), with renames made to fail as at a mount point where
// `in_place`.
struct commit_outcome {
    std::string said, console, report;
};
template <class change_t>
commit_outcome commit_after(configure const& c, change_t const& change, bool in_place = false) {
    commit_outcome o;
    problem_manager_impl m(c);
    if (!m.initialize()) return o;
    m.walker_builder = testing::master_or_ground(4, 4);
    m.extract_all();
    o.report = m.out_report;
    replaced_calls restore;
    change();
    if (in_place) make_renames_fail();
    try {
        m.close_outputs();
    } catch (sea::file_error const& e) {
        o.said = e.what();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(report_error(e), 1);
        o.console = ::testing::internal::GetCapturedStderr();
    }
    return o;
}

TEST(ResultFiles, AnOutNameThatNoLongerHoldsTheFileTheRunFoundChangesNoFileAndReachesTheConsoleAndTheLog) {
    // While the walks run, or between the commit's checks and its rename,
    // someone who may write the folder moves the out file away and puts a
    // link to a third user's private file in its place (a symbolic link, or
    // a hard one), or nothing: the run would write that file, give the
    // results its owner and mode, replace the link, or write the moved file.
    enum class put { symbolic_link, hard_link, nothing };
    struct row {
        const char* what;
        bool earlier;  // an out file at the start (else the name was free)
        int links;     // of the third user's file
        bool in_place;
        bool at_rename;  // else before the commit
        put instead;
        const char* said;
    };
    const char* const link_instead =
        "the name was made a symbolic link meanwhile, in place of the file the run opened there at its "
        "start; the run leaves the link and what it reaches as they are.\n";
    const char* const link_where_free =
        "a symbolic link was made under that name meanwhile, which was free when the run began; the run "
        "leaves the link and what it reaches as they are.\n";
    const char* const moved =
        "the file the run opened there at its start was moved or removed meanwhile; the run leaves the name "
        "free.\n";
    put const link = put::symbolic_link, hard = put::hard_link;
    const row rows[] = {
        {"a link to a file of one link", true, 1, false, false, link, link_instead},
        {"a link to a file of two links", true, 2, false, false, link, link_instead},
        {"a link to a file of one link, where no rename may replace", true, 1, true, false, link,
         link_instead},
        {"a link where the name was free", false, 1, false, false, link, link_where_free},
        {"moved away", true, 1, false, false, put::nothing, moved},
        {"a link, at the rename", true, 1, false, true, link, link_instead},
        {"a hard link, at the rename", true, 1, false, true, hard,
         "the name was given to another file meanwhile, in place of the file the run opened there at its "
         "start; the run leaves that file as it is.\n"},
        {"a link where the name was free, at the rename", false, 1, false, true, link, link_where_free},
        {"a hard link where the name was free, at the rename", false, 1, false, true, hard,
         "a file was made under that name meanwhile, which was free when the run began; the run leaves it "
         "as it is.\n"},
        {"moved away at the rename", true, 1, false, true, put::nothing, moved},
    };
    bool const root = ::geteuid() == 0;
    for (const row& r : rows) {
        std::string const dir = make_scratch();
        // Where the file system cannot swap names, nothing closes the gap
        // between the checks and the rename.
        if (r.at_rename && !renames_with_flags(dir)) continue;
        std::string const out = dir + "/run.out", theirs = dir + "/third/private";
        ASSERT_EQ(::mkdir((dir + "/third").c_str(), 0700), 0);
        write_file(theirs, "their data\n");
        ASSERT_EQ(::chmod(theirs.c_str(), 0600), 0);
        if (r.links == 2) {
            ASSERT_EQ(::link(theirs.c_str(), (theirs + ".2").c_str()), 0);
        }
        if (root) {
            ASSERT_EQ(::chown(theirs.c_str(), 12345, 12345), 0);
        }
        if (r.earlier) write_file(out, "an earlier result\n");
        struct stat before;
        ASSERT_EQ(::stat(theirs.c_str(), &before), 0);
        auto const replace_out = [&] {
            if (r.earlier) {
                ASSERT_EQ(::rename(out.c_str(), (dir + "/moved.out").c_str()), 0);
            }
            if (r.instead == put::hard_link) {
                ASSERT_EQ(::link(theirs.c_str(), out.c_str()), 0);
            } else if (r.instead == put::symbolic_link) {
                ASSERT_EQ(::symlink(theirs.c_str(), out.c_str()), 0);
            }
        };
        commit_outcome const o = commit_after(
            small_run(out),
            [&] {
                if (r.at_rename)
                    make_at_rename(replace_out);
                else
                    replace_out();
            },
            r.in_place);
        // The third user's file, the link and the moved file are as they were,
        // and the run left nothing of its own.
        struct stat after, named;
        ASSERT_EQ(::stat(theirs.c_str(), &after), 0);
        EXPECT_EQ(read_file(theirs), "their data\n") << r.what;
        EXPECT_EQ(after.st_uid, before.st_uid) << r.what;
        EXPECT_EQ(after.st_gid, before.st_gid) << r.what;
        EXPECT_EQ(after.st_mode & 07777, 0600u) << r.what;
        EXPECT_EQ(after.st_nlink, static_cast<nlink_t>(r.links + (r.instead == put::hard_link ? 1 : 0)))
            << r.what;
        if (r.instead == put::hard_link) {
            ASSERT_EQ(::lstat(out.c_str(), &named), 0) << r.what;
            EXPECT_EQ(named.st_ino, after.st_ino) << r.what;
        } else if (r.instead == put::symbolic_link) {
            EXPECT_TRUE(links_to(out, theirs)) << r.what;
        }
        std::set<std::string> expected = {"run.out", "run.log", "third"};
        if (r.instead == put::nothing) expected.erase("run.out");
        if (r.earlier) {
            expected.insert("moved.out");
            EXPECT_EQ(read_file(dir + "/moved.out"), "an earlier result\n") << r.what;
        }
        EXPECT_EQ(files_in(dir), expected) << r.what;
        EXPECT_EQ(o.said.rfind("ERROR: results could not be written to \"" + out + "\": " + r.said +
                                   "The results of this run follow.\n\nTask ",
                               0),
                  0u)
            << r.what << "\n"
            << o.said;
        ASSERT_FALSE(capacitances_in(o.report).empty()) << r.what;
        EXPECT_EQ(capacitances_in(o.said), capacitances_in(o.report)) << r.what;
        EXPECT_EQ(capacitances_in(o.console), capacitances_in(o.report)) << r.what;
        EXPECT_EQ(capacitances_in(read_file(dir + "/run.log")), capacitances_in(o.report)) << r.what;
    }
    logger::instance().ready = false;
    logger::instance().initialize(logger::info, stdout);
}

TEST(ResultFiles, AnOutFileWhoseFolderWasRenamedIsLeftThereAndTheErrorSaysSo) {
    // The folder of the out file is renamed while the walks run, and another
    // made under its name or not: the path no longer reaches the file the
    // run opened, and nothing is written through it.
    for (bool const remade : {false, true}) {
        std::string const dir = make_scratch();
        ASSERT_EQ(::mkdir((dir + "/results").c_str(), 0755), 0);
        std::string const out = dir + "/results/run.out";
        write_file(out, "an earlier result\n");
        configure c = small_run(out);
        c.logging.log_file = dir + "/run.log";
        commit_outcome const o = commit_after(c, [&] {
            ASSERT_EQ(::rename((dir + "/results").c_str(), (dir + "/moved").c_str()), 0);
            if (remade) {
                ASSERT_EQ(::mkdir((dir + "/results").c_str(), 0755), 0);
            }
        });
        EXPECT_EQ(read_file(dir + "/moved/run.out"), "an earlier result\n") << remade;
        for (std::string const& name : files_in(dir + "/moved")) EXPECT_FALSE(name.ends_with(".tmp")) << name;
        if (remade) {
            EXPECT_EQ(files_in(dir + "/results"), std::set<std::string>{});
        }
        EXPECT_EQ(
            o.said.rfind("ERROR: results could not be written to \"" + out + "\": its folder \"" + dir +
                             "/results\" is no longer the folder the run began in: it was renamed, moved or "
                             "removed meanwhile; the run writes nothing there, and takes its temporary file "
                             "out of the folder it began in.\nThe results of this run follow.\n\nTask ",
                         0),
            0u)
            << remade << "\n"
            << o.said;
        ASSERT_FALSE(capacitances_in(o.report).empty());
        EXPECT_EQ(capacitances_in(o.console), capacitances_in(o.report)) << remade;
        EXPECT_EQ(capacitances_in(read_file(dir + "/run.log")), capacitances_in(o.report)) << remade;
    }
    logger::instance().ready = false;
    logger::instance().initialize(logger::info, stdout);
}

}  // namespace
}  // namespace tolvar
