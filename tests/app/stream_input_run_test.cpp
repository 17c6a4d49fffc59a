// A layout given through a FIFO or a pipe (as a shell's process
// substitution gives it, "-f <(cat layout)") runs as the same layout given
// as a file; a stream that is no layout ends with an error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "run_harness.h"

namespace {

using namespace tolvar::testing;

const std::string example = std::string(TOLVAR_SOURCE_DIR) + "/examples/two_nets_over_ground.cap3d";
const std::vector<std::string> quick = {"-n", "1", "-p", "0.05"};

// Writes `bytes` on a thread of its own to the descriptor `open` gives (which
// for a FIFO waits for a reader), and closes it.
class stream_writer {
public:
    stream_writer(std::function<int()> open, std::string bytes)
        : bytes_(std::move(bytes)), thread_([this, open] {
              const int fd = open();
              for (std::size_t at = 0; fd >= 0 && at < bytes_.size();) {
                  const ssize_t n = ::write(fd, bytes_.data() + at, bytes_.size() - at);
                  if (n <= 0) break;  // the reader gave up early
                  at += static_cast<std::size_t>(n);
              }
              if (fd >= 0) ::close(fd);
              done_ = true;
          }) {}
    // Reads what the program left unread from `drain` (a non-blocking read
    // end) until the writer is done.
    void finish(int drain) {
        char sink[4096];
        while (!done_)
            if (drain < 0 || ::read(drain, sink, sizeof sink) <= 0) std::this_thread::yield();
        thread_.join();
    }

private:
    std::string bytes_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST(StreamInputRun, AFifoAndAPipeRunAsTheFile) {
    // A program that stops reading early closes the stream under the writer.
    struct ignore_broken_pipe {
        void (*saved)(int) = std::signal(SIGPIPE, SIG_IGN);
        ~ignore_broken_pipe() { std::signal(SIGPIPE, saved); }
    } ignore;
    const std::string layout = read_file(example);

    const std::string file_dir = make_scratch();
    write_file(file_dir + "/layout.cap3d", layout);
    std::vector<std::string> args = {"-f", "layout.cap3d"};
    args.insert(args.end(), quick.begin(), quick.end());
    const outcome from_file = run(args, file_dir);
    ASSERT_EQ(from_file.status, 0) << from_file.out << from_file.err;
    const std::string expected = capacitance_lines(file_dir + "/layout.cap3d.out");
    ASSERT_NE(expected, "");

    {
        // A FIFO in a folder of the test's own.
        const std::string dir = make_scratch();
        const std::string fifo = dir + "/layout.cap3d";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        stream_writer writer([fifo] { return ::open(fifo.c_str(), O_WRONLY); }, layout);
        const outcome o = run(args, dir);
        // Also lets a writer still waiting for a reader go on.
        const int drain = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        writer.finish(drain);
        if (drain >= 0) ::close(drain);
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_EQ(capacitance_lines(dir + "/layout.cap3d.out"), expected) << o.out << o.err;
        std::filesystem::remove_all(dir);
    }
    {
        // A pipe named by its descriptor, as a process substitution is; only
        // the read end passes to the program.
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        ASSERT_EQ(::fcntl(ends[0], F_SETFD, 0), 0);
        const std::string dir = make_scratch();
        const int write_end = ends[1];
        stream_writer writer([write_end] { return write_end; }, layout);
        std::vector<std::string> pipe_args = {"-f", "/dev/fd/" + std::to_string(ends[0])};
        pipe_args.insert(pipe_args.end(), quick.begin(), quick.end());
        const outcome o = run(pipe_args, dir);
        ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
        writer.finish(ends[0]);
        ::close(ends[0]);
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_EQ(capacitance_lines(dir + "/" + std::to_string(ends[0]) + ".out"), expected)
            << o.out << o.err;
        std::filesystem::remove_all(dir);
    }
    std::filesystem::remove_all(file_dir);
}

TEST(StreamInputRun, AStreamOfNoLayoutEndsWithAnError) {
    // Random bytes never close an element: the first word is the fault.
    const std::string dir = make_scratch();
    const outcome o = run({"-f", "/dev/urandom", "-n", "1"}, dir);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err.rfind("ERROR: (Syntax) \"", 0), 0u) << o.err;
    EXPECT_NE(o.out.find("ERROR: The fault is in \"/dev/urandom\" at line "), std::string::npos) << o.out;
    std::filesystem::remove_all(dir);
}

}  // namespace
