#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace builder {

// 64-bit FNV-1a of the bytes; the empty text hashes to the offset basis.
uint64_t Fnv1a64(const std::string& bytes);

// The text of translated.ok: the Default.xex digest, the package version and the FNV-1a hash of the
// translator configuration, one per line. A build whose stamp matches skips the translator.
std::string TranslationStamp(const std::string& xex_sha1, const std::string& package_version,
                             const std::string& config_bytes);

// The translator's project file kvr_manifest.toml for a game folder.
std::string ProjectFileText(const std::filesystem::path& game_dir);

// "<sdk>\bin\orboglue.exe" codegen "<build>\kvr_manifest.toml"
std::wstring TranslatorCommandLine(const std::filesystem::path& sdk_dir, const std::filesystem::path& build_dir);

// The translator reports nothing itself: the bar moves over an expected 150 s and stops short of the end.
float TranslationTickerFraction(double seconds);

// The translated parts: files directly in `folder` whose extension is exactly ".cpp", sorted by path.
std::vector<std::filesystem::path> ListParts(const std::filesystem::path& folder);

}  // namespace builder
