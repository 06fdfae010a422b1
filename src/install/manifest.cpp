/*
 * Converts the install record to and from setup.ini, which is a header comment followed by
 * key=value lines. It also reads setup_files.txt, the list of game-folder entries the setup
 * placed. Writing builds the whole text first and hands it to an atomic file write. Both readers
 * pull lines through ReadBoundedLine, which caps how long a line may be, and they skip anything
 * they cannot use instead of failing.
 */
#include "install/manifest.h"

#include <fstream>

#include "util/file_system.h"
#include "util/files.h"
#include "util/text.h"

namespace install {
namespace {

// IsWrittenBySetup compares against this exact text, so if it changed, files written before the
// change would no longer count as this program's.
constexpr char kManifestHeader[] = "# Written by KVR Setup: what it installed (for repair, update and uninstall).\n";

std::string Flag(bool value) {
  return value ? "1" : "0";
}

void DropTrailingReturns(std::string& line) {
  while (!line.empty() && line.back() == '\r') line.pop_back();
}

// The next line without its line feed. A line past the longest Windows path names nothing and comes
// back empty, so that a hostile list cannot make one line take all memory.
bool ReadBoundedLine(std::istream& in, std::string& line) {
  // 4 × 32767 = 131068 bytes. Characters past that are still consumed, so the next call starts at
  // the next line.
  constexpr size_t kLongestLine = 4 * 32767;
  line.clear();
  bool too_long = false;
  char c = 0;
  bool any = false;
  while (in.get(c)) {
    any = true;
    if (c == '\n') break;
    if (line.size() < kLongestLine) {
      line += c;
    } else {
      too_long = true;
    }
  }
  // An overlong line comes back empty rather than cut short. Both callers skip empty lines, so a
  // truncated path is never acted on.
  if (too_long) line.clear();
  // True while any character was read, so a last line without a line feed is still returned.
  return any;
}

void TakeValue(InstallManifest& manifest, const std::string& key, const std::string& value) {
  if (key == "version") manifest.version = value;
  if (key == "build_dir") manifest.build_dir = util::Utf8ToWide(value);
  if (key == "source") manifest.source = util::Utf8ToWide(value);
  if (key == "package") manifest.package = util::Utf8ToWide(value);
  if (key == "desktop") manifest.desktop = value == "1";
  if (key == "start_menu") manifest.start_menu = value == "1";
  if (key == "by_launcher") manifest.by_launcher = value == "1";
}

}  // namespace

std::string InstallManifestText(const InstallManifest& manifest) {
  // Paths go out as UTF-8, which TakeValue turns back into wide text. The folder is not written
  // because the reader takes it from where the file lies.
  return kManifestHeader + ("version=" + manifest.version) + "\n"
         "build_dir=" + util::WideToUtf8(manifest.build_dir.wstring()) + "\n"
         "source=" + util::WideToUtf8(manifest.source.wstring()) + "\n"
         "package=" + util::WideToUtf8(manifest.package.wstring()) + "\n"
         "desktop=" + Flag(manifest.desktop) + "\n"
         "start_menu=" + Flag(manifest.start_menu) + "\n"
         "by_launcher=" + Flag(manifest.by_launcher) + "\n";
}

bool WriteInstallManifest(const InstallManifest& manifest) {
  // Repair, update and uninstall read it: a run ended while writing must leave the old one whole.
  std::error_code ignored;
  // The error is ignored: a folder that could not be made makes the write itself fail, and that
  // result is returned.
  std::filesystem::create_directories(manifest.folder, ignored);
  return util::WriteFileAtomic(manifest.folder / L"setup.ini", InstallManifestText(manifest)).ok;
}

bool IsWrittenBySetup(const std::filesystem::path& folder) {
  std::ifstream in(folder / L"setup.ini", std::ios::binary);
  // sizeof counts the terminating zero, hence the minus one.
  std::string head(sizeof(kManifestHeader) - 1, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A file shorter than the header fails the read and counts as not ours.
  return in && head == kManifestHeader;
}

std::optional<InstallManifest> ReadInstallManifest(const std::filesystem::path& folder) {
  std::ifstream in(folder / L"setup.ini");
  if (!in) return std::nullopt;
  InstallManifest manifest;
  manifest.folder = folder;
  std::string line;
  while (ReadBoundedLine(in, line)) {
    DropTrailingReturns(line);
    size_t equals = line.find('=');
    // Only the first '=' splits the line, so "source=D:\a=b" keeps "D:\a=b" as its value.
    if (line.empty() || equals == std::string::npos || line[0] == '#') continue;
    TakeValue(manifest, line.substr(0, equals), line.substr(equals + 1));
  }
  return manifest;
}

std::optional<std::filesystem::path> SetupFilesEntry(const std::filesystem::path& folder, std::string line) {
  DropTrailingReturns(line);
  // Any colon is refused, which covers drive prefixes and "name:stream" streams. Any "..", even
  // inside "a..b", is refused too.
  if (line.empty() || line.find("..") != std::string::npos || line.find(':') != std::string::npos) return std::nullopt;
  // A leading separator would make the join start at the drive's root (or name a server), not the folder.
  if (line[0] == '\\' || line[0] == '/') return std::nullopt;
  std::optional<std::filesystem::path> steps = util::StepsBelow(util::Utf8ToWide(line));
  if (!steps) return std::nullopt;
  return folder / *steps;
}

void ForEachSetupFile(const std::filesystem::path& folder, const std::function<void(const std::filesystem::path&)>& visit) {
  // A missing list leaves the stream failed, so the first read returns false and nothing is
  // visited.
  std::ifstream in(folder / L"setup_files.txt", std::ios::binary);
  std::string line;
  while (ReadBoundedLine(in, line)) {
    if (std::optional<std::filesystem::path> entry = SetupFilesEntry(folder, line)) visit(*entry);
  }
}

}  // namespace install
