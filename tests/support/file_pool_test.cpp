/*
 * Tests file_pool, the singleton that turns a name and a stdio mode into a FILE*, and tests
 * file_deleter. The names stdin, stdout and stderr map to those streams whatever the mode. "-"
 * maps to stdin or stdout by mode, but with "r+" it names an ordinary file. A null or empty name
 * and "/dev/null" share one discarding stream. Opening an already pooled file again with the same
 * mode returns the same stream without truncating it, even through a hard link or a path
 * containing "./". Any other mode is refused with file_error. Files are told apart by device and
 * inode together, and the tests write into a private scratch directory.
 */
#include "support/file_pool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common/scratch_dirs.h"

namespace tolvar::sea {
namespace {

// A file name in this program's scratch directory, which goes when it ends.
std::string scratch(const char* name) {
    // Being static, the directory is made once and shared by every test in this program.
    static const std::string dir = tolvar::testing::make_scratch_dir("file_pool_test_") + "/";
    return dir + name;
}

std::string contents(std::string const& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(FilePool, SpecialNames) {
    file_pool& pool = file_pool::instance();
    struct row {
        const char* name;
        const char* mode;
        FILE* expected;
    };
    const row rows[] = {
        {"stdin", "w", stdin}, {"stdout", "r", stdout}, {"stderr", "a", stderr}, {"-", "r", stdin},
        {"-", "rb", stdin},    {"-", "w", stdout},      {"-", "wb", stdout},     {"-", "a", stdout},
    };
    for (auto const& r : rows)
        EXPECT_EQ(pool.open_impl(r.name, r.mode), r.expected) << r.name << " " << r.mode;
}

TEST(FilePool, NullNamesDiscardAndShareOneStream) {
    file_pool& pool = file_pool::instance();
    FILE* a = pool.open_impl("null", "w");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(pool.open_impl(nullptr, "w"), a);
    EXPECT_EQ(pool.open_impl("", "w"), a);
    EXPECT_EQ(pool.open_impl("/dev/null", "w"), a);
    // A positive result shows the null stream accepts writes.
    EXPECT_GT(std::fputs("discarded", a), 0);
}

TEST(FilePool, DashWithUpdateModeIsAnOrdinaryFile) {
    std::string const dir = scratch("");
    char old[4096];
    // The working directory changes so that the relative name "-" resolves to the file created
    // next.
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    { std::ofstream("-") << "dash"; }
    FILE* f = file_pool::instance().open_impl("-", "r+");
    // The old directory is restored before any check that could end the test early, so a failure
    // cannot leave later tests in the scratch directory.
    ASSERT_EQ(::chdir(old), 0);
    ASSERT_NE(f, nullptr);
    EXPECT_NE(f, stdin);
    EXPECT_NE(f, stdout);
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, 4, f), 4u);
    EXPECT_STREQ(buf, "dash");
}

TEST(FilePool, SameFileSameModeSharesAStreamWithoutTruncating) {
    file_pool& pool = file_pool::instance();
    std::string const path = scratch("shared.txt");
    FILE* first = pool.open_impl(path.c_str(), "w");
    std::fputs("kept", first);
    // The flush puts "kept" on disk, so the content check after the second open can show no
    // truncation happened.
    std::fflush(first);
    FILE* second = pool.open_impl(path.c_str(), "w");
    EXPECT_EQ(first, second);
    EXPECT_EQ(contents(path), "kept");

    // Another name of the same file: a relative path and a hard link.
    std::string const link = scratch("hard_link.txt");
    // A hard link gives the same file a second name with the same device and inode.
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    EXPECT_EQ(pool.open_impl(link.c_str(), "w"), first);
    std::string const dotted = scratch("./shared.txt");
    EXPECT_EQ(pool.open_impl(dotted.c_str(), "w"), first);
}

TEST(FilePool, OtherModeOnAnOpenFileIsRefused) {
    file_pool& pool = file_pool::instance();
    std::string const path = scratch("conflict.txt");
    pool.open_impl(path.c_str(), "w");
    try {
        pool.open_impl(path.c_str(), "a");
        FAIL() << "expected file_error";
    } catch (file_error const& e) {
        // The message quotes the path and the refused mode and ends with a newline.
        EXPECT_EQ(std::string(e.what()), "cannot open file \"" + path + "\" with flag \"a\"\n");
    }
    // The table is unchanged: the first mode still shares.
    EXPECT_NE(pool.open_impl(path.c_str(), "w"), nullptr);
}

TEST(FilePool, MissingFileRaisesFileError) {
    file_pool& pool = file_pool::instance();
    std::string const path = scratch("no/such/dir/x.txt");
    EXPECT_THROW(pool.open_impl(path.c_str(), "r"), file_error);
    // Because file_error derives from basic_error, catching the base also works.
    EXPECT_THROW(pool.open_impl(path.c_str(), "w"), basic_error);
}

TEST(FilePool, EqualInodesOnTwoFileSystemsAreTwoFiles) {
    // Roots of pseudo file systems commonly share inode 1; find two such directories.
    const char* candidates[] = {"/proc", "/sys", "/dev", "/dev/shm", "/run", "/"};
    const char *first = nullptr, *second = nullptr;
    for (const char* a : candidates)
        for (const char* b : candidates) {
            struct stat sa, sb;
            // Once a pair is found, every remaining combination is skipped.
            if (first || a == b || ::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) continue;
            // The same inode on a different device is the case of interest: two distinct files
            // that an inode-only key would merge.
            if (sa.st_ino == sb.st_ino && sa.st_dev != sb.st_dev) first = a, second = b;
        }
    if (!first) GTEST_SKIP() << "no two file systems with a shared inode number here";
    file_pool& pool = file_pool::instance();
    FILE* a = pool.open_impl(first, "r");
    FILE* b = pool.open_impl(second, "r");
    EXPECT_NE(a, b) << first << " and " << second;
    // Reopening the first name still finds its own stream, so the two entries stay separate.
    EXPECT_EQ(pool.open_impl(first, "r"), a);
}

TEST(FilePool, ModeFlags) {
    // Each mode letter sets one flag, and the flags are OR-ed together; "r+b" gives read, update
    // and binary.
    EXPECT_EQ(file_pool::mode_flags("r"), file_pool::read);
    EXPECT_EQ(file_pool::mode_flags("wb"), file_pool::write | file_pool::binary);
    EXPECT_EQ(file_pool::mode_flags("a+"), file_pool::append | file_pool::update);
    EXPECT_EQ(file_pool::mode_flags("r+b"), file_pool::read | file_pool::update | file_pool::binary);
}

TEST(FileDeleter, LeavesStandardStreamsOpen) {
    file_deleter d;
    // A null pointer, stdout and stderr are all left open; the fputs on stdout below shows it is
    // still usable.
    d(nullptr);
    d(stdout);
    d(stderr);
    EXPECT_GE(std::fputs("", stdout), 0);
    std::FILE* f = std::tmpfile();
    d(f);  // closed; nothing left to check but that it does not crash
}

}  // namespace
}  // namespace tolvar::sea
