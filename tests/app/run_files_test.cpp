// The run's file guards on their own: which text is an early-error log of a
// run, which files are the run's locks, which paths reach one file, results
// held in memory until they are complete, and results that take a file's
// place in it, or leave it as it was.

#include "app/run_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>

#include "replacement_calls.h"
#include "run_harness.h"
#include "support/errors.h"

namespace tolvar {
namespace {

using namespace testing;

TEST(RunFiles, TellsAnEarlyErrorLogFromEveryOtherText) {
    struct row {
        const char* what;
        std::string text;
        bool early_log;
    };
    const row rows[] = {
        {"a refused option", "ERROR: (parameter) invalid value for parameter: -p: 5% .\n", true},
        {"warnings, then a reader's fault and its place",
         "WARNING: (parameter) thread-num 2000 is larger than 1024.\n"
         "ERROR: Failed to parse cap3d file.\nERROR: The fault is in \"x.cap3d\" at line 3.\n",
         true},
        {"a log file that cannot be opened", "cannot open file \"x/y.log\" with flag \"w\"\n", true},
        {"a layout the grammar reader refuses",
         "syntax error at 28 with id\nERROR: The fault is in \"a.cap3d\" at line 28.\n", true},
        {"a refused stratified stack, explained, then the error that ended the run",
         "ERROR: (Geometry) stratified dielectrics must be cuboid.\nmedium name: ild_plate\n"
         "medium shape: (-10.0, -10.0) (20.0, -10.0) (20.0, 20.0) (-10.0, 20.0) 0.0 10.0\nGEOMETRY ERROR.\n",
         true},
        {"warnings, then the text of a syntax error",
         "WARNING: (Syntax) task \"x\" names no conductor net.\n"
         "SYNTAX ERROR. \n",
         true},
        {"notes", "my notes\n", false},
        {"notes ending in an error line of their own", "note\nERROR: seen yesterday\n", false},
        {"an error line, then notes", "ERROR: seen yesterday\nfixed it with -n 2\n", false},
        {"notes between error lines", "ERROR: one\nmy notes\nERROR: two\n", false},
        {"an explanation before any diagnostic", "medium name: mine\nERROR: seen yesterday\n", false},
        {"warnings alone: no run ended", "WARNING: (parameter) thread-num 2000 is larger than 1024.\n",
         false},
        {"a blank line", "ERROR: one\n\nERROR: two\n", false},
        {"a line in capitals that is no error's text", "ERROR: one\nMY ERROR.\n", false},
        {"a run's own log that ended in an error",
         "\ntolvar: Mon Jan  1 00:00:00 2024\n\nERROR: no master conductor.\n", false},
        {"an out file", "Command:  tolvar -f x\n\nElapsed time: 0.10sec, CPU time: 0.10sec\n", false},
        {"a line cut short", "ERROR: (parameter) invalid value", false},
        {"nothing", "", false},
        {"binary", std::string("ERROR: \0x\n", 10), false},
    };
    for (const row& r : rows) EXPECT_EQ(run_files::is_early_log_text(r.text), r.early_log) << r.what;
}

TEST(RunFiles, TheEarlyErrorLogOfEveryKindOfEarlyFailureIsTakenForOne) {
    // Each run ends before its log opens, and leaves "tolvar.log".
    std::string const data = TOLVAR_TEST_DATA;
    std::string const example = std::string(TOLVAR_SOURCE_DIR) + "/examples/two_nets_over_ground.cap3d";
    struct row {
        const char* what;
        std::vector<std::string> args;
    };
    const row rows[] = {
        {"a refused option", {"-f", example, "-p", "5%"}},
        {"a log that cannot be opened", {"-f", example, "--log-file", "missing/x.log"}},
        {"a block without its end", {"-f", data + "/layout_unclosed_block.cap3d"}},
        {"the grammar reader's fault", {"-f", "garbage.cap3d", "--using-parser", "0"}},
        {"a character the grammar reader does not know", {"-f", "unknown.cap3d", "--using-parser", "0"}},
        {"a task that names no net", {"-f", data + "/layout_no_master.cap3d"}},
        {"warnings, then a task that names no net", {"-f", data + "/cap3d_every_element.cap3d"}},
        {"a conductor beneath the GROUND", {"-f", data + "/layout_beneath_ground.cap3d"}},
        {"a polygon rejected while reading", {"-f", data + "/layout_rejected_polygon.cap3d"}},
        {"a gap between stratified media", {"-f", data + "/layout_stratified_gap.cap3d"}},
        {"a stratified polygon", {"-f", data + "/layout_stratified_polygon.cap3d"}},
        {"a stratified medium short of the window", {"-f", data + "/layout_stratified_short_left.cap3d"}},
        {"a stack short of a generated window", {"-f", data + "/layout_dirichlet_stack.cap3d"}},
    };
    for (const row& r : rows) {
        std::string const dir = make_scratch();
        write_file(dir + "/garbage.cap3d", "garbage\n");
        write_file(dir + "/unknown.cap3d", "<cap3d> $\n");
        const outcome o = run(r.args, dir);
        ASSERT_EQ(o.status, 1) << r.what;
        ASSERT_TRUE(o.files.count("tolvar.log")) << r.what << "\n" << o.out << o.err;
        std::string const text = read_file(dir + "/tolvar.log");
        EXPECT_TRUE(run_files::is_early_log_text(text)) << r.what << "\n" << text;
    }
}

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

TEST(RunFiles, SameDestinationFindsEveryNameOfOneFile) {
    std::string const dir = make_scratch();
    std::filesystem::create_directories(dir + "/sub");
    write_file(dir + "/a.out", "a\n");
    write_file(dir + "/b.out", "b\n");
    ASSERT_EQ(::link((dir + "/a.out").c_str(), (dir + "/hard.out").c_str()), 0);
    ASSERT_EQ(::symlink("a.out", (dir + "/soft.out").c_str()), 0);
    ASSERT_EQ(::symlink("new.out", (dir + "/dangling.out").c_str()), 0);
    struct row {
        std::string a, b;
        bool same;
    };
    const row rows[] = {
        {dir + "/a.out", dir + "/./a.out", true},
        {dir + "/a.out", dir + "/sub/../a.out", true},
        {dir + "/a.out", dir + "/hard.out", true},
        {dir + "/soft.out", dir + "/a.out", true},
        {dir + "/a.out", dir + "/b.out", false},
        // Files not made yet: by the directory they would be made in.
        {dir + "/new.out", dir + "/sub/../new.out", true},
        {dir + "/dangling.out", dir + "/new.out", true},
        {dir + "/new.out", dir + "/sub/new.out", false},
        {dir + "/new.out", dir + "/a.out", false},
        // The pool's special names are no files to compare.
        {"stdout", "stdout", true},
        {"stdout", "/dev/stdout", false},
        {"null", "/dev/null", false},
    };
    for (const row& r : rows) EXPECT_EQ(run_files::same_destination(r.a, r.b), r.same) << r.a << " | " << r.b;
}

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

}  // namespace
}  // namespace tolvar
