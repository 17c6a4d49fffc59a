#pragma once
// The RFC 1321 message digest, written out as 32 lowercase hexadecimal
// characters. It keys a stored result to the exact bytes of the input it was
// computed from; it is not used for anything that needs a secure hash.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace tolvar {

class MD5 {
public:
    // Initialised and empty.
    MD5();
    // Digests the whole text and finalizes.
    explicit MD5(std::string const& text);

    // Appends bytes. A long input is fed in pieces; the bit count carries
    // into its high word, so the digest stays standard past 512 MiB.
    void update(unsigned char const* input, std::uint32_t length);
    void update(char const* input, std::uint32_t length);
    // Pads, appends the bit count and stores the digest; once only.
    void finalize();

    // The digest as text, or an empty string before `finalize`.
    std::string hexdigest() const;
    std::string md5() const { return hexdigest(); }

private:
    void transform(unsigned char const block[64]);

    bool finalized = false;
    unsigned char buffer[64] = {};
    std::uint32_t count[2] = {0, 0};  // bits so far: low word, high word
    std::uint32_t state[4];
    unsigned char digest[16] = {};
};

std::ostream& operator<<(std::ostream& out, MD5 const& md5);

// The digest of a file's bytes, read in pieces so that inputs of any size
// work; nothing when the file cannot be opened or read.
std::optional<std::string> file_md5(std::string const& path);

}  // namespace tolvar
