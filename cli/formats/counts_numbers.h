#pragma once

#include <string>

namespace solvane {

// Numbers as a counts file's keywords and messages write them.

// "-0xc.ccccccccccccccdp-4": the exact value, readable by strtold, std::from_chars after the prefix and
// Python's float.fromhex (which rounds it to a double).
std::string HexFloat(long double Value);

// The inverse of HexFloat; false unless the whole text is a finite hexadecimal number.
bool ParseHexFloat(const std::string& Text, long double& Value);

// Twelve significant digits, for the readable comments beside the exact keywords.
std::string Decimal(long double Value);

// The shortest text that reads back as Value, for messages.
std::string Shortest(long double Value);

} // namespace solvane
