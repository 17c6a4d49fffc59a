/*
 * Computes the MD5 digest of a byte stream step by step. update collects bytes into a 64-byte
 * buffer, runs transform on each full block and keeps a 64-bit count of the bits seen. finalize
 * pads the input, appends that count and stores the digest, after which update and finalize do
 * nothing. hexdigest and operator<< turn the stored bytes into text. file_md5 feeds a regular file
 * through one MD5 in 1 MiB pieces.
 */
#include "support/md5.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

namespace tolvar {

namespace {

// floor(2^32 |sin(i + 1)|), one per step of the four rounds.
constexpr std::uint32_t sine_table[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Left rotations of each round, four per round.
constexpr int shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Each shift is defined only for 0 < n < 32, and every entry of shifts lies in that range.
constexpr std::uint32_t rotate_left(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Little-endian words in and out: the digest is defined on bytes, whatever
// the machine's order.
std::uint32_t load_word(unsigned char const* p) {
    // The first byte becomes the lowest byte of the word, so the bytes 01 02 03 04 load as
    // 0x04030201.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void store_word(std::uint32_t w, unsigned char* p) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(w >> (8 * i));
}

}  // namespace

// count, buffer and digest start at zero through their member initializers; only the chaining
// state needs the algorithm's fixed starting words.
MD5::MD5() : state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

MD5::MD5(std::string const& text) : MD5() {
    // Pieces below 4 GiB each, so that any string length works.
    constexpr std::size_t piece = std::size_t{1} << 30;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        std::size_t const n = text.size() - at < piece ? text.size() - at : piece;
        update(text.data() + at, static_cast<std::uint32_t>(n));
    }
    finalize();
}

void MD5::transform(unsigned char const block[64]) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load_word(block + 4 * i);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        int const round = i / 16;
        std::uint32_t f;
        int g;
        // Each round of 16 steps has its own mixing function f and its own order g for reading
        // message words; for example step 17 falls in round 1 and reads x[(5*17+1)%16], which is
        // x[6].
        switch (round) {
            case 0:
                f = (b & c) | (~b & d);
                g = i;
                break;
            case 1:
                f = (b & d) | (c & ~d);
                g = (5 * i + 1) % 16;
                break;
            case 2:
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
                break;
            default:
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
                break;
        }
        std::uint32_t const next = b + rotate_left(a + f + sine_table[i] + x[g], shifts[round][i % 4]);
        // The four words rotate so that each step's new value always lands in b.
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // The block's result is added to the running state rather than replacing it, which chains each
    // block to all the blocks before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD5::update(unsigned char const* input, std::uint32_t length) {
    // Once finalized, input is ignored, so the stored digest cannot change.
    if (finalized || length == 0) return;
    // The number of bytes already waiting in buffer, taken from the bit count before this input is
    // added.
    std::uint32_t index = count[0] / 8 % 64;
    // The 64-bit bit count of the input so far, as two words.
    std::uint32_t const low = count[0] + (length << 3);
    if (low < count[0]) ++count[1];
    count[0] = low;
    count[1] += length >> 29;

    std::uint32_t const room = 64 - index;
    std::uint32_t i = 0;
    // Tops up the buffered partial block and transforms it, then transforms each further whole
    // block straight from input; whatever is left over is copied below.
    if (length >= room) {
        std::memcpy(buffer + index, input, room);
        transform(buffer);
        for (i = room; i + 63 < length; i += 64) transform(input + i);
        index = 0;
    }
    // When the input does not fill the buffer, i stays 0 and the whole input is appended after the
    // bytes already there.
    std::memcpy(buffer + index, input + i, length - i);
}

void MD5::update(char const* input, std::uint32_t length) {
    update(reinterpret_cast<unsigned char const*>(input), length);
}

void MD5::finalize() {
    if (finalized) return;
    // The count is captured before padding, because the padding's own update calls advance it.
    unsigned char bits[8];
    store_word(count[0], bits);
    store_word(count[1], bits + 4);
    // A single 1 bit, zeros up to 56 bytes modulo 64, then the bit count.
    static constexpr unsigned char padding[64] = {0x80};
    std::uint32_t const index = count[0] / 8 % 64;
    // The padding always ends 8 bytes short of a block boundary; with 10 bytes buffered it is 46
    // bytes, and with 60 bytes buffered it is 60 bytes, reaching the 56th byte of the next block.
    std::uint32_t const pad = index < 56 ? 56 - index : 120 - index;
    update(padding, pad);
    update(bits, 8);
    for (int i = 0; i < 4; ++i) store_word(state[i], digest + 4 * i);
    finalized = true;
    std::memset(buffer, 0, sizeof buffer);
}

std::string MD5::hexdigest() const {
    if (!finalized) return {};
    char text[33];
    // Each call writes two hex digits and a terminator; the next call overwrites that terminator,
    // and the last one lands in the 33rd byte.
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return std::string(text, 32);
}

std::ostream& operator<<(std::ostream& out, MD5 const& md5) { return out << md5.hexdigest(); }

std::optional<std::string> file_md5(std::string const& path) {
    // A pipe or FIFO was read by the run already (and opening a FIFO again
    // waits for a writer that may never come): only a regular file has a
    // digest to key to.
    struct stat status;
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return std::nullopt;
    MD5 md5;
    std::vector<unsigned char> piece(std::size_t{1} << 20);
    for (;;) {
        // A short read ends the loop, and a read of 0 bytes is skipped by update. An empty file
        // therefore gives the digest of empty input.
        std::size_t const n = std::fread(piece.data(), 1, piece.size(), file.get());
        md5.update(piece.data(), static_cast<std::uint32_t>(n));
        if (n < piece.size()) break;
    }
    // Both end of file and a read error end the loop; ferror tells them apart, so a failed read
    // yields no digest rather than a partial one.
    if (std::ferror(file.get())) return std::nullopt;
    md5.finalize();
    return md5.hexdigest();
}

}  // namespace tolvar
