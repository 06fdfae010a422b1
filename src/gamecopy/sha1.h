#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "gamecopy/disc_image.h"

namespace gamecopy {

// SHA-1 as 40 lower-case hexadecimal digits, through Windows CNG. Empty when the file cannot be read.
std::string Sha1OfFile(const std::filesystem::path& path);

// SHA-256 as 64 lower-case hexadecimal digits, through Windows CNG. Empty when the file cannot be read.
std::string Sha256OfFile(const std::filesystem::path& path);

// SHA-256 of the next `size` bytes of an open file (a HANDLE), from its current position. Empty when
// a read fails or the file ends before.
std::string Sha256OfOpenFile(void* file, uint64_t size);

// SHA-256 of a text.
std::string Sha256OfText(const std::string& text);

// The digest of one file inside a disc image; empty unless the whole entry could be read.
std::string Sha1OfEntry(const DiscImage& image, const DiscEntry& entry);

}  // namespace gamecopy
