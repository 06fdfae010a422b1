#pragma once

#include <string>

namespace testbed {

// SHA-1 of `bytes` as 40 lower-case hexadecimal digits, computed with Windows CNG; empty when CNG
// fails.
std::string Sha1Hex(const std::string& bytes);

}  // namespace testbed
