// Strict parsers for numbers written as text: the whole text must be the number, with no
// white space around it (callers trim first where their format allows blanks).
//
// Integers: an optional "+" (and "-" for the signed ones), then one or more ASCII digits;
// leading zeros are fine; a value out of the type's range, an empty text or a lone sign is
// refused. Doubles: an optional sign, then digits with an optional "." and fraction (either
// side of the point may be empty, not both), then an optional exponent ("e" or "E", an
// optional sign, one or more digits); or "inf", "infinity" or "nan" in any letter case after
// an optional sign. The value is the correctly rounded double (huge exponents give infinity,
// tiny ones zero). Hexadecimal forms, "_" separators and "nan(...)" are refused.
// Independent of the C locale. Stateless and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::number_text {

std::optional<uint32_t> parse_u32(std::string_view text);
std::optional<uint64_t> parse_u64(std::string_view text);
std::optional<int64_t> parse_i64(std::string_view text);
std::optional<size_t> parse_usize(std::string_view text);
std::optional<double> parse_f64(std::string_view text);

}  // namespace platform::number_text
