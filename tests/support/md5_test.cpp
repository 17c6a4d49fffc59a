/*
 * Tests the MD5 class and file_md5 against known digests. A digest is built with update calls and
 * then finalize. hexdigest gives text only after finalize, which takes effect only once, and later
 * updates are ignored. The tests feed every two-piece split of the reference inputs, an input long
 * enough for the bit count to pass 32 bits, and a file larger than one read piece. file_md5
 * returns no value for a missing path or a directory.
 */
#include "support/md5.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/scratch_dir.h"

namespace tolvar {
namespace {

struct vector_case {
    const char* text;
    const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
constexpr vector_case rfc_vectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(MD5, RfcVectorsWholeAndInEveryTwoPieceSplit) {
    for (vector_case const& v : rfc_vectors) {
        std::string const text = v.text;
        EXPECT_EQ(MD5(text).hexdigest(), v.digest) << '"' << text << '"';
        EXPECT_EQ(MD5(text).md5(), v.digest);
        // Cuts run from 0 to the full length, so an empty first or second piece is included; "abc"
        // is tried as 4 splits.
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            MD5 md5;
            md5.update(text.data(), static_cast<std::uint32_t>(cut));
            md5.update(text.data() + cut, static_cast<std::uint32_t>(text.size() - cut));
            md5.finalize();
            EXPECT_EQ(md5.hexdigest(), v.digest) << '"' << text << "\" cut at " << cut;
        }
    }
}

TEST(MD5, TextOnlyOnceFinalizedAndFinalizeOnlyOnce) {
    MD5 md5;
    md5.update("abc", 3);
    // Before finalize, hexdigest returns an empty string.
    EXPECT_EQ(md5.hexdigest(), "");
    md5.finalize();
    md5.finalize();
    md5.update("more", 4);  // ignored once finalized
    EXPECT_EQ(md5.hexdigest(), "900150983cd24fb0d6963f7d28e17f72");
    std::ostringstream out;
    out << md5;
    EXPECT_EQ(out.str(), "900150983cd24fb0d6963f7d28e17f72");
}

// The bit count passes 2^32 at 512 MiB: its high word must carry.
TEST(MD5, InputsPast512MiBCarryTheBitCount) {
    // A 16 MiB buffer (2^24 bytes) of zeros is fed repeatedly instead of allocating the whole
    // input.
    std::vector<unsigned char> zeros(std::size_t{1} << 24, 0);
    struct length_case {
        std::size_t bytes;
        const char* digest;  // of that many zero bytes
    };
    for (length_case const& c :
         {length_case{(std::size_t{1} << 29) + 64, "86d6d3e2fba02caee5d80c9d0246acf5"}}) {
        MD5 md5;
        for (std::size_t done = 0; done < c.bytes;) {
            // Each piece is at most 2^24 bytes, which fits the 32-bit length that update takes: 32
            // full pieces, then a final 64.
            std::size_t const n = std::min(zeros.size(), c.bytes - done);
            md5.update(zeros.data(), static_cast<std::uint32_t>(n));
            done += n;
        }
        md5.finalize();
        EXPECT_EQ(md5.hexdigest(), c.digest) << c.bytes;
    }
}

TEST(MD5, FileDigestReadsInPieces) {
    test_support::scratch_dir dir;
    // Three pieces and a little more.
    std::string bytes((std::size_t{3} << 20) + 17, '\0');
    // A repeating byte pattern, for example 3 at i = 0 and 10 at i = 1, so an out-of-place piece
    // would change the digest.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 251);
    std::ofstream(dir / "input", std::ios::binary) << bytes;
    EXPECT_EQ(file_md5(dir / "input").value_or("none"), "4071dc4cc95a3657d1f18862d97456ea");
    // The file digest must equal the digest of the same bytes given in one update.
    EXPECT_EQ(file_md5(dir / "input").value_or("none"), MD5(bytes).hexdigest());
    std::ofstream(dir / "empty", std::ios::binary);
    // An empty file has the same digest as the empty string.
    EXPECT_EQ(file_md5(dir / "empty").value_or("none"), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_FALSE(file_md5(dir / "missing").has_value());
    EXPECT_FALSE(file_md5(dir.path).has_value());  // a directory reads as an error
}

}  // namespace
}  // namespace tolvar
