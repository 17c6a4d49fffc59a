#include "support/writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/stream_text.h"

namespace tolvar::sea {
namespace {

using tolvar::test_support::read_back;

TEST(StringWriter, AppendsExactlyTheFormattedTextAndChains) {
    std::string s = "head:";
    string_writer w(&s);
    w("%d-%s", 42, "x")("|%5.2f|", 3.14159).write('\n').write("tail", 2).write("!");
    EXPECT_EQ(s, "head:42-x| 3.14|\nta!");
    // A message longer than any fixed buffer is appended whole; the writers have no bound.
    std::string big(5000, 'z');
    w.format("%s", big.c_str());
    EXPECT_EQ(s.size(), std::string("head:42-x| 3.14|\nta!").size() + 5000);
    // Text that holds a percent sign goes through unchanged when written rather than formatted.
    w.write("100% done");
    EXPECT_EQ(s.substr(s.size() - 9), "100% done");
}

TEST(StringWriter, EmptyFormatAppendsNothing) {
    std::string s;
    string_writer w(&s);
    w("%s", "");
    EXPECT_TRUE(s.empty());
}

TEST(FileWriter, WritesToStreamAndNeverClosesIt) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        file_writer w(f);
        w("a=%d ", 1).write('b').write(" cd", 3).flush();
        EXPECT_EQ(w.stream(), f);
    }
    // Still open after the writer is gone.
    EXPECT_EQ(std::fputs("+", f), 1);
    EXPECT_EQ(read_back(f), "a=1 b cd+");
    std::fclose(f);
}

TEST(MultiWriter, ForwardsToEveryMemberInOrderAndLeavesThemUsable) {
    std::string a, b;
    auto* first = new string_writer(&a);
    string_writer second(&b);
    {
        multi_writer m{first, &second};
        m("%s=%d;", "k", 7).write('x').write("yz", 2).flush();
    }
    EXPECT_EQ(a, "k=7;xyz");
    EXPECT_EQ(b, "k=7;xyz");
    // Members are not owned by the multi writer.
    (*first)("!");
    second("?");
    EXPECT_EQ(a, "k=7;xyz!");
    EXPECT_EQ(b, "k=7;xyz?");
    delete first;
}

TEST(MultiWriter, EachMemberGetsItsOwnArgumentList) {
    // If the members shared one va_list the second would read past the arguments.
    std::string a, b, c;
    string_writer wa(&a), wb(&b), wc(&c);
    multi_writer m{&wa, &wb, &wc};
    m("%s %d %.1f", "p", 3, 2.5);
    EXPECT_EQ(a, "p 3 2.5");
    EXPECT_EQ(b, a);
    EXPECT_EQ(c, a);
}

TEST(MultiWriter, WithoutMembersAcceptsEverything) {
    multi_writer m;
    m("%d", 1).write('c').write("abc").flush();
    SUCCEED();
}

TEST(FileWriter, AWriteThatFailsKeepsTheSystemsReasonForTheCheck) {
    // Unbuffered, every write fails at once and the final flush has nothing
    // left to fail on: only the writer saw the reason. Buffered, the flush
    // meets it itself.
    for (bool const buffered : {false, true}) {
        FILE* full = std::fopen("/dev/full", "w");
        if (full == nullptr) GTEST_SKIP() << "no /dev/full here";
        if (!buffered) std::setvbuf(full, nullptr, _IONBF, 0);
        {
            file_writer w(full);
            w.write("results")("%d", 42).write('\n');
        }
        int reason = 0;
        EXPECT_FALSE(flush_and_check(full, reason)) << buffered;
        EXPECT_EQ(reason, ENOSPC) << buffered;
        std::fclose(full);
    }
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    file_writer(f).write("kept\n");
    int reason = -1;
    EXPECT_TRUE(flush_and_check(f, reason));
    EXPECT_EQ(reason, 0);
    std::fclose(f);
}

TEST(Writer, FormatSizeCountsWithoutWriting) {
    empty_writer e;
    auto size_of = [&](const char* fmt, ...) {
        va_list args;
        va_start(args, fmt);
        size_t n = e.vformat_size(fmt, args);
        va_end(args);
        return n;
    };
    EXPECT_EQ(size_of("%d:%s", 12345, "abc"), 9u);
    EXPECT_EQ(size_of(""), 0u);
}

}  // namespace
}  // namespace tolvar::sea
