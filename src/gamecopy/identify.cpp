#include "gamecopy/identify.h"

#include <algorithm>

#include "gamecopy/disc_image.h"
#include "gamecopy/setup_package.h"
#include "gamecopy/sha1.h"
#include "util/files.h"
#include "util/text.h"

namespace gamecopy {
namespace {

namespace fs = std::filesystem;

const char* const kSetupFolders[] = {"logs", "cmdbuf", "native_shaders", "cache", "crashes", "userdata", "captures"};
const char* const kSetupExtensions[] = {".toml", ".exe", ".dll", ".pdb", ".log", ".dmp", ".ini", ".lnk", ".ico"};
const char* const kVerdictLabels[] = {"Supported version", "Wrong version", "Not this game", "Cannot be read"};

bool StatusReadable(const fs::path& path) {
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  return !ec && fs::exists(status);
}

bool IsFolder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::status(path, ec)) && !ec;
}

bool InList(const std::string& lower, const char* const* begin, const char* const* end) {
  return std::find_if(begin, end, [&](const char* item) { return lower == item; }) != end;
}

// The game data a folder holds: its top level without what the setup or the game added.
uint64_t FolderCopySize(const fs::path& folder) {
  uint64_t size = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (IsSetupItem(it->path().filename())) continue;
    std::error_code entry_ec;
    if (it->is_directory(entry_ec)) {
      size += util::FolderSize(it->path());
    } else {
      uint64_t file_size = it->file_size(entry_ec);
      if (!entry_ec) size += file_size;
    }
  }
  return size;
}

// Fills the digest and whether the game's sound bank is there; false when the check is already decided.
bool ReadImage(GameCheck& check, std::string& digest, bool& has_bank) {
  check.is_image = true;
  DiscImage image;
  if (!image.Open(check.path, check.message)) {
    check.verdict = StatusReadable(check.path) ? NotThisGame : CannotBeRead;
    return false;
  }
  check.size = image.total_size;
  const DiscEntry* xex = image.Find("Default.xex");
  if (!xex) {
    check.verdict = NotThisGame;
    check.message = "This disc image has no Default.xex.";
    return false;
  }
  digest = Sha1OfEntry(image, *xex);
  has_bank = image.Find("kvr_common.bnk") != nullptr;
  return true;
}

bool ReadFolder(GameCheck& check, std::string& digest, bool& has_bank) {
  if (!StatusReadable(check.path / L"Default.xex")) {
    check.verdict = NotThisGame;
    check.message = "This folder has no Default.xex: choose the folder the disc was extracted to.";
    return false;
  }
  digest = Sha1OfFile(check.path / L"Default.xex");
  has_bank = StatusReadable(check.path / L"kvr_common.bnk");
  check.size = FolderCopySize(check.path);
  return true;
}

}  // namespace

GameCheck IdentifyGameCopy(const fs::path& path, const fs::path& sdk_folder) {
  GameCheck check;
  check.path = path;
  std::vector<std::string> accepted = LoadSetupPackage(sdk_folder).xex_digests;
  std::string digest;
  bool has_bank = false;
  bool read = IsFolder(path) ? ReadFolder(check, digest, has_bank) : ReadImage(check, digest, has_bank);
  if (!read) return check;
  if (digest.empty()) {
    check.verdict = CannotBeRead;
    check.message = "Default.xex could not be read.";
  } else if (std::find(accepted.begin(), accepted.end(), digest) != accepted.end()) {
    check.verdict = Supported;
  } else if (has_bank) {
    check.verdict = WrongVersion;
    check.message =
        "This is Korvath: Eldrune, but another version of it (another region, or a changed Default.xex) than the one "
        "this port was made for.";
  } else {
    check.verdict = NotThisGame;
    check.message = "This is another game.";
  }
  return check;
}

bool IsSetupItem(const fs::path& relative_path) {
  if (relative_path.empty()) return false;
  std::string first = util::AsciiLower(util::WideToUtf8(relative_path.begin()->wstring()));
  return InList(first, std::begin(kSetupFolders), std::end(kSetupFolders)) || IsSetupName(relative_path.filename());
}

bool IsSetupName(const fs::path& name) {
  std::string extension = util::AsciiLower(util::WideToUtf8(name.extension().wstring()));
  if (InList(extension, std::begin(kSetupExtensions), std::end(kSetupExtensions))) return true;
  return util::AsciiLower(util::WideToUtf8(name.filename().wstring())).rfind("unins", 0) == 0;
}

std::string VerdictLabel(const GameCheck& check) {
  int32_t verdict = check.verdict;
  return kVerdictLabels[verdict >= 0 && verdict <= 2 ? verdict : 3];
}

std::string KindAndSize(const GameCheck& check) {
  std::string text = check.is_image ? "Disc image" : "Game folder";
  if (check.size > 0) text += "  \xC2\xB7  " + util::SizeText(check.size);
  return text;
}

}  // namespace gamecopy
