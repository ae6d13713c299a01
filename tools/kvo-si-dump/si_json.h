// JSON form of decoded SI table records, one object per section.
#pragma once

#include <string>

#include "si/si_tables.h"

namespace kvo::si_dump {

// text_country selects the conversion of broadcast text to UTF-8 (8 Japanese).
std::string table_to_json(const ISDBT_SI_TABLE& t, int text_country);

}  // namespace kvo::si_dump
