#include "builder/translation_text.h"

#include <algorithm>

#include "builder/slash_path.h"
#include "util/text.h"

namespace builder {

uint64_t Fnv1a64(const std::string& bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string TranslationStamp(const std::string& xex_sha1, const std::string& package_version,
                             const std::string& config_bytes) {
  return xex_sha1 + "\n" + package_version + "\n" + std::to_string(Fnv1a64(config_bytes)) + "\n";
}

std::string ProjectFileText(const std::filesystem::path& game_dir) {
  const std::string game = SlashPath(game_dir);
  return "[project]\n"
         "name = \"kvr\"\n"
         "sdk_version = \"0.10.0\"\n"
         "game_root = \"" + game + "\"\n"
         "\n"
         "[entrypoint]\n"
         "file_path = \"" + game + "/Default.xex\"\n"
         "out_directory_path = \"generated/default\"\n"
         "includes = [\"kvr_config.toml\"]\n";
}

std::wstring TranslatorCommandLine(const std::filesystem::path& sdk_dir, const std::filesystem::path& build_dir) {
  return util::Quote((sdk_dir / L"bin" / L"orboglue.exe").wstring()) + L" codegen " +
         util::Quote((build_dir / L"kvr_manifest.toml").wstring());
}

float TranslationTickerFraction(double seconds) {
  return static_cast<float>(std::min(seconds / 150.0, 0.95));
}

std::vector<std::filesystem::path> ListParts(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> parts;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    if (it->path().extension().wstring() == L".cpp" && it->is_regular_file(kind_ec)) parts.push_back(it->path());
  }
  std::sort(parts.begin(), parts.end(),
            [](const std::filesystem::path& a, const std::filesystem::path& b) { return a.wstring() < b.wstring(); });
  return parts;
}

}  // namespace builder
