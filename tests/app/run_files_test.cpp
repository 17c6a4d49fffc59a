// The run's file guards on their own: which paths reach one file.

#include "app/run_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "run_harness.h"

namespace tolvar {
namespace {

using namespace testing;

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

}  // namespace
}  // namespace tolvar
