// A layout that arrives through a FIFO (or a pipe) cannot be read twice:
// it is read in one pass, to the layout, messages and error line of the
// same bytes read from a file, in any chunk size and in either form.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "cap3d/cap3d_parser.h"
#include "common/cap3d_binary_writer.h"
#include "layout/circuit_layout.h"
#include "reader_support.h"

namespace tolvar {
namespace {

using testing_support::cap3d_binary_writer;
using testing_support::channel_capture;
using testing_support::temp_file;

struct stream_read {
    bool ok = false;
    long line = 0;
    std::string errors;
    std::string listing;
};

stream_read read_path(const std::string& path, std::size_t chunk) {
    circuit_layout layout;
    stream_read r;
    {
        channel_capture errors(logger::error);
        channel_capture warnings(logger::warn);
        Cap3dParser parser(layout.raw, 1, true, false);
        parser.set_chunk_size(chunk);
        r.ok = parser.parse(path, "");
        r.line = parser.error_line();
        r.errors = errors.text;
    }
    channel_capture info(logger::info);
    circuit_layout::printRaw(layout.raw);
    r.listing = info.text;
    return r;
}

// Reads `bytes` through a FIFO in a folder of its own, removed again.
stream_read read_through_fifo(const std::string& bytes, std::size_t chunk) {
    const std::string dir = ::testing::TempDir() + "tolvar_fifo_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string fifo = dir + "/layout.cap3d";
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> written{false};
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        for (std::size_t at = 0; fd >= 0 && at < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
            if (n <= 0) break;  // the reader gave up early
            at += static_cast<std::size_t>(n);
        }
        if (fd >= 0) ::close(fd);
        written = true;
    });
    stream_read r = read_path(fifo, chunk);
    // A reader that stopped early may leave the writer waiting for a reader
    // or for room in the pipe: be that reader until it is done.
    const int drain = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    char sink[4096];
    while (!written) {
        if (drain < 0 || ::read(drain, sink, sizeof sink) <= 0) std::this_thread::yield();
    }
    writer.join();
    if (drain >= 0) ::close(drain);
    std::filesystem::remove_all(dir);
    return r;
}

TEST(Cap3dStreamInput, AFifoReadsLikeAFile) {
    // A reader that stops early closes the FIFO under the writer.
    struct ignore_broken_pipe {
        void (*saved)(int) = std::signal(SIGPIPE, SIG_IGN);
        ~ignore_broken_pipe() { std::signal(SIGPIPE, saved); }
    } ignore;
    const std::string head = "// one layout\n<cap3d>\n<window> name w v1(0, 0, 0) v2(9, 9, 9) </window>\n";
    std::string many = head;
    for (int k = 0; k < 40; ++k)
        many += "<conductor> name n" + std::to_string(k) + "\n  <block> name b basepoint(1, " +
                std::to_string(k % 7) + ", 1)\n  v1(1, 0, 0) v2(0, 0.5, 0) hvector(0, 0, 1) </block>\n" +
                "  /* a comment\n     over lines */ <poly> basepoint(0, 0, 2) hvector(0, 0, 1)\n" +
                "  <coord> (0, 0) (2, 0) (2, 1) (1, 1) (1, 2) (0, 2) </coord> </poly>\n</conductor>\n";
    many += "<task> <capacitance> n0 </capacitance> </task>\n</cap3d>\n";
    const std::string faulty = head + "<conductor> name a\n  <block> basepoint(0, 0, 1)\n  v1(1, 0, 0)\n" +
                               "  v2(0, 1, 0) hvector(0, 0, nope) </block>\n</conductor>\n</cap3d>\n";
    const std::string unclosed = head + "<conductor> name a\n</conductor>\n\n\n";
    cap3d_binary_writer binary;
    binary.layer(0, 1, 0, 0, 0, "M1")
        .conductor_begin(false, "n")
        .block(0, 0, 0, 1, 1, 1, 0, "b")
        .conductor_end(false, "n")
        .task("n");
    struct stream_case {
        const char* what;
        std::string bytes;
        bool ok;
    };
    const stream_case cases[] = {
        {"many elements", many, true},
        {"a word that is no number", faulty, false},
        {"a file cut short", unclosed, false},
        {"the binary form", binary.contents(), true},
        {"a binary record cut short", binary.contents().substr(0, 40), false},
        {"an empty stream", "", false},
        {"words shorter than the signature's 12 bytes", "<cap3d>\n<task> </task>\n</cap3d>\n", true},
    };
    for (const stream_case& c : cases) {
        temp_file file(c.bytes);
        // Chunks smaller than the 12 bytes read to tell the binary form too.
        for (std::size_t chunk :
             {std::size_t{10}, std::size_t{16}, std::size_t{61}, Cap3dParser::CHUNK_SIZE}) {
            SCOPED_TRACE(std::string(c.what) + ", chunks of " + std::to_string(chunk));
            const stream_read expected = read_path(file.path(), chunk);
            const stream_read r = read_through_fifo(c.bytes, chunk);
            if (chunk > 12) {
                EXPECT_EQ(expected.ok, c.ok) << expected.errors;
            }
            EXPECT_EQ(r.ok, expected.ok);
            EXPECT_EQ(r.errors, expected.errors);
            EXPECT_EQ(r.line, expected.line);
            EXPECT_EQ(r.listing, expected.listing);
        }
    }
}

}  // namespace
}  // namespace tolvar
