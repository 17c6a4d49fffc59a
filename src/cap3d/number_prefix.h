#pragma once
// The number at the head of a word of the text form, read as the C library's
// decimal conversion (strtod in the "C" locale) reads it: the longest prefix
// that converts counts and the rest of the word is ignored. Plain decimal
// words, by far the most common, are converted by std::from_chars, which
// rounds correctly as strtod does; every other form (a leading '+' is kept
// on the fast path; hexadecimal, infinity, not-a-number, leading white space
// and results out of range) goes to strtod itself, so that every word reads
// to the same value, bit for bit.

namespace tolvar {

// False when no prefix of `word` converts (the value is then untouched).
bool read_number_prefix(const char* word, double& value);

}  // namespace tolvar
