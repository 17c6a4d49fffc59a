#pragma once
// The number at the head of a word of the text form, read as the C library's
// decimal conversion (strtod in the "C" locale) reads it: the longest prefix
// that converts counts and the rest of the word is ignored. Plain decimal
// words (an optional sign, a leading '+' included, digits, a point, an
// exponent), by far the most common, are converted here: short ones exactly
// by one multiplication or division, longer ones by std::from_chars, both
// rounding correctly as strtod does. Every other form (hexadecimal, infinity,
// not-a-number, leading white space, results out of range) goes to strtod
// itself, so that every word reads to the same value, bit for bit.

namespace tolvar {

// False when no prefix of `word` converts (the value is then untouched).
bool read_number_prefix(const char* word, double& value);

}  // namespace tolvar
