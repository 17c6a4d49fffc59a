#pragma once
// The hand-written CAP3D reader. It fills the raw store of a layout from a
// CAP3D file: the tagged text form is read in chunks of at most 0xFFFFF
// bytes, split into words in place and interpreted element by element; the
// binary form (cap3d_binary.cpp) is read record by record and may be
// translated into the text form on the way. `parse` is the one entry point;
// the reader is built, used once and dropped by the layout load step.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "geometry/shapes.h"
#include "layout/circuit_layout.h"

namespace tolvar {

namespace sea {
class writer;
}

class Cap3dParser {
public:
    // Signature of the binary form, its first 12 bytes.
    static const std::string BIN_FLAG;
    // The word separators of the text form: space, tab, '(', ',', ')', CR, LF.
    static const std::string SEPARATOR;
    // Largest chunk of text read at once.
    static constexpr std::size_t CHUNK_SIZE = 0xFFFFF;

    Cap3dParser(struct circuit_layout::raw& raw, int ncuts, bool enable_floating, bool manhattan_approximation);
    ~Cap3dParser();
    Cap3dParser(const Cap3dParser&) = delete;
    Cap3dParser& operator=(const Cap3dParser&) = delete;

    // Reads the file at `path` into the raw store; `ascii_path`, when not
    // empty, receives the text translation of a binary file. True when the
    // layout was read completely. A syntax error is written on the error
    // channel and gives false; a geometry error in a polygon throws
    // sea::input_error (a sea::fatal_error) with the file and line where the
    // read stopped. Records appended before a failure stay in the store.
    bool parse(std::string path, std::string ascii_path);

    // Where a failed `parse` stopped: the file and, in the text form, the
    // 1-based line of the word being read (of the file's end when the file
    // ended too soon). Line 0 when the failure has no place in the text: a
    // binary file, a file that cannot be opened, a layer id found wrong
    // after the whole file was read.
    const std::string& error_file() const { return error_file_; }
    long error_line() const { return error_line_; }

    // Reads the text in chunks of `bytes` (2 up to CHUNK_SIZE) instead of
    // CHUNK_SIZE. The layout read does not depend on it; small chunks let
    // tests and the fuzzer put chunk boundaries anywhere in a small file.
    void set_chunk_size(std::size_t bytes);

    bool binary() const { return binary_; }
    bool result() const { return result_; }

    static bool isSeparator(char c);
    // A word written like a tag: '<', at least one character, '>'.
    static bool isTag(const char* word);

private:
    // Outcome of splitting one chunk into words.
    enum class split_outcome { closed, open, failed };

    // Bits of state_. Closing an element clears every bit below inside_bit.
    static constexpr std::uint32_t inside_bit = 0x1000000;
    static constexpr std::uint32_t medium_bit = 0x20000;
    static constexpr std::uint32_t conductor_bit = 0x40000;

    bool parseText(std::FILE* file);
    bool parseBinary(std::FILE* file, const std::string& ascii_path);

    // Binary form. A record is its kind byte and payload; `length` is the
    // record's whole length L, its two length bytes included. Each handler
    // reads the payload of one kind (1 to 11 in order) from `cursor`; the
    // dispatcher has checked that the payload holds the kind's fixed fields.
    bool parseBinRecord(const char* record, short length);
    bool parseBinPlateMedium(const char*& cursor, short payload_length);
    bool parseBinLayer(const char*& cursor, short payload_length);
    bool parseBinWindow(const char*& cursor, short payload_length);
    bool parseBinParam(const char*& cursor, short payload_length);
    bool parseBinTask(const char*& cursor, short payload_length);
    bool parseBinMediumBegin(const char*& cursor, short payload_length);
    bool parseBinMediumEnd(const char*& cursor, short payload_length);
    bool parseBinConductorBegin(const char*& cursor, short payload_length);
    bool parseBinConductorEnd(const char*& cursor, short payload_length);
    bool parseBinBlock(const char*& cursor, short payload_length);
    bool parseBinPoly(const char*& cursor, short payload_length);
    // The string field that fills the rest of a record: empty when `length`
    // is below 1, else the bytes up to the first zero byte among the next
    // `length`. False (after an error) when the field is longer than a
    // string may be.
    bool readString(const char*& cursor, short length, std::string& text);
    // Puts one binary block shape where the state sends it: into the open
    // medium or conductor at once, else into the pending lists.
    // A convex piece of a polygon is marked, so that its Gaussian surface is
    // built for the piece alone and never merged with its siblings'.
    void placeBinShape(shape_t shape, const std::string& name, std::int16_t layer, bool polygon_piece = false);
    // "ERROR: Syntax error in cap3d file." with what is wrong with the record
    // that starts at record_offset_; always false.
    bool recordError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Refuses a number that is not finite and a layer id outside -1 up to
    // the largest 16-bit id, as the text form does.
    bool checkFinite(double value);
    bool layerInRange(std::int16_t layer);

    // Removes comments from the chunk, appends its words to the word list and
    // sets `cut` to the offset at which the next read starts (length when the
    // whole chunk is used). `closed` when the list now ends with a closing tag.
    split_outcome removeCommentsAndDivideWords(char* buffer, std::size_t length, bool chunk_full,
                                               std::size_t& cut);
    bool parseBuffWords();
    bool parseWord(unsigned& index);
    // Keeps the words from `start` on for the next chunk, copied out of the
    // chunk buffer.
    void keepWordsFrom(unsigned start);
    // At the end of the file: judges the words that no closing tag followed.
    bool finishText(bool parsed_any);

    bool parseWindow(unsigned& index);
    bool parsePlateMedium(unsigned& index);
    bool parseLayer(unsigned& index);
    bool parseParam(unsigned& index);
    bool parseTask(unsigned& index);
    bool parseBlock(unsigned& index);
    bool parsePoly(unsigned& index);

    // The words <block> and <poly> share.
    struct shape_words {
        std::string name;
        double x0 = 0.0, y0 = 0.0, z0 = 0.0;  // "basepoint"
        double side_tan = 0.0;
        long layer = -1;
    };
    // Reads a shape element's words up to `closing`: the shared ones into
    // `common`, any other through `own_word(word)`, which reads that word's
    // values and gives false on an error (an unknown word included). True
    // once `closing` is reached; running out of words ends as endOfWords().
    template <class OwnWord>
    bool parseShapeWords(unsigned& index, const char* closing, shape_words& common, OwnWord&& own_word);

    void openElement(std::uint32_t bit);
    void closeMedium();
    void closeConductor();
    // Refuses conductor blocks whose layer id names no layer once the layout
    // pipeline has settled the layer-name list.
    bool checkLayerIds();

    // Value readers: each moves `index` to the value word it reads. Running
    // out of words, a word that is no number, a number that is not finite or
    // does not fit its field all end in a syntax error.
    bool nextWord(unsigned& index, const char*& word);
    bool nextNumber(unsigned& index, double& value);
    bool toNumber(const char* word, double& value);
    bool nextInteger(unsigned& index, long lowest, long highest, long& value);
    bool skipWords(unsigned& index, unsigned count);

    // "ERROR: (Syntax) "word"." on the error channel; always false.
    bool syntaxError(const char* word);
    bool syntaxError(const char* word, const char* detail);
    // "ERROR: (Syntax) "word". The <element> before it has no </element>.";
    // always false.
    bool unclosedError(const char* word, const char* element);
    // A word that is no keyword of `element`: a tag there means the element
    // was never closed; any other word is a plain syntax error. Always false.
    bool unknownWord(const char* word, const char* element);
    // "medium" or "conductor" while one is open, else null.
    const char* openContainer() const;
    // Marks that the word list ended inside an element; always false.
    bool endOfWords();

    // Adds a shape to the pending lists, which hold it until the closing tag
    // of the medium or conductor moves it into the raw store.
    // `polygon_piece` marks a convex piece of a split conductor polygon: its
    // block gets a Gaussian box of its own, whatever its name.
    void pend(shape_t shape, const std::string& name, std::int16_t layer, double value,
              bool polygon_piece = false);
    void clearPending();

    std::uint32_t state_ = 0;
    struct circuit_layout::raw& raw_;
    std::vector<shape_t> pending_shapes_;
    std::vector<std::string> pending_names_;
    std::vector<std::int16_t> pending_layers_;
    std::unique_ptr<sea::writer> translation_;
    unsigned char byte_order_ = 0;
    std::vector<const char*> words_;
    int comment_state_ = 0;  // 0 outside comments, 1 in a "//" comment, 2 in a "/*" comment
    char previous_ = 0;      // the character before the next chunk, for comment openers and closers
    int ncuts_;
    std::vector<double> pending_values_;
    std::vector<bool> pending_pieces_;
    std::string medium_name_;
    std::string conductor_name_;
    double medium_permittivity_ = 1.0;  // vacuum for a first medium without "diel"
    bool conductor_floating_ = false;
    bool enable_floating_;
    bool manhattan_approximation_;
    bool binary_ = false;
    bool translating_ = false;
    bool result_ = false;
    bool closed_ = false;  // "</cap3d>" has been read
    bool out_of_words_ = false;  // an element ran past the last word of the list

    std::size_t chunk_size_ = CHUNK_SIZE;
    long long record_offset_ = 0;  // file offset of the binary record being read

    // Words of chunks that held no closing tag, kept until one arrives.
    std::deque<std::string> carried_;
    // End offsets (just after the separator) of the words of the current chunk.
    std::vector<std::size_t> word_ends_;

    // Where the text read is, for the place of an error. `at_` is the word
    // read last; it lies in the current chunk or is one of the carried words,
    // whose file offsets `carried_offsets_` holds. The line itself is counted
    // only once a read has failed.
    const char* at_ = nullptr;
    bool at_end_ = false;       // the failure is that the file ended
    bool no_position_ = false;  // the failure has no place in the text
    const char* chunk_ = nullptr;
    std::size_t chunk_length_ = 0;
    long long chunk_offset_ = 0;
    std::deque<long long> carried_offsets_;
    std::string error_file_;
    long error_line_ = 0;
    // File offset of the word at `word`, -1 when it is not a word of the text.
    long long offsetOf(const char* word) const;
    // Settles error_file_ and error_line_ after a failed text read.
    void locateError(const std::string& path);
};

}  // namespace tolvar
