#include "cli/formats/counts_numbers.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace solvane {

std::string HexFloat(long double Value) {
    char Text[64];
    const bool Negative = std::signbit(Value);
    const auto Result = std::to_chars(Text, Text + sizeof Text, std::fabs(Value), std::chars_format::hex);
    return std::string(Negative ? "-0x" : "0x") + std::string(Text, Result.ptr);
}

bool ParseHexFloat(const std::string& Text, long double& Value) {
    std::size_t At = 0;
    const bool Negative = !Text.empty() && Text[0] == '-';
    if (!Text.empty() && (Text[0] == '-' || Text[0] == '+')) At = 1;
    if (Text.compare(At, 2, "0x") != 0 && Text.compare(At, 2, "0X") != 0) return false;
    At += 2;
    const char* End = Text.data() + Text.size();
    const auto Result = std::from_chars(Text.data() + At, End, Value, std::chars_format::hex);
    if (Result.ec != std::errc() || Result.ptr != End || !std::isfinite(Value)) return false;
    if (Negative) Value = -Value;
    return true;
}

std::string Decimal(long double Value) {
    char Text[64];
    const auto Result = std::to_chars(Text, Text + sizeof Text, Value, std::chars_format::general, 12);
    return std::string(Text, Result.ptr);
}

std::string Shortest(long double Value) {
    char Text[64];
    const auto Result = std::to_chars(Text, Text + sizeof Text, Value);
    return std::string(Text, Result.ptr);
}

} // namespace solvane
