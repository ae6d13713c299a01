// Caption characters and codes as text: UTF-8 of a graphic character, and the
// tagged text form of a statement (controls in angle brackets) that the dump
// tool prints and the tests compare.
#pragma once

#include <cstdint>
#include <string>

#include "captions/parser/ccpars.h"

namespace kvo::captions {

// The Unicode code point a character of a set draws as (0 when none), with
// the alphanumeric set in full width for isdbt_type 1 and 3.
uint32_t char_code_point(const CCPARS_Char& ch, int isdbt_type);

// UTF-8 of one code point; private-use additional symbols become the text
// they stand for.
std::string utf8(uint32_t code_point);

// The tagged text of one code as the interpreter handled it ("" for codes
// that print nothing). DRCS characters print as "<DRCS group N id: M>".
std::string code_text(const CCPARS_CodeInfo& info, int isdbt_type);

// Rows of a DRCS pattern: one line per row, "█" for a non-zero pixel and a
// blank for zero.
std::string drcs_rows(const CCPARS_DRCS_Font& font);

}  // namespace kvo::captions
