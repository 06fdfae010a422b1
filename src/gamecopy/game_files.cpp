#include "gamecopy/game_files.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include <windows.h>

#include "gamecopy/disc_image.h"
#include "gamecopy/identify.h"
#include "gamecopy/setup_package.h"
#include "gamecopy/sha1.h"
#include "util/disk_space.h"
#include "util/file_system.h"
#include "util/files.h"
#include "util/text.h"

namespace gamecopy {
namespace {

namespace fs = std::filesystem;

constexpr size_t kCopyBuffer = 8 << 20;
constexpr uint64_t kSpaceReserve = 500ull << 20;

constexpr int kRejected = 2;
constexpr int kFailed = 4;

std::string FirstComponent(const std::string& path) {
  return util::AsciiLower(path.substr(0, path.find('\\')));
}

// True when the entry, or a folder it lies in, is something only the setup or the game puts into a
// game folder; the folder copy does not descend into such folders either.
bool IsSetupEntry(const std::string& path) {
  for (size_t end = path.find('\\');; end = path.find('\\', end + 1)) {
    if (IsSetupItem(fs::path(util::Utf8ToWide(path.substr(0, end))))) return true;
    if (end == std::string::npos) return false;
  }
}

// Entries are written below the destination by name, so every component must be one Windows takes
// as a plain file name, whoever filled the list.
bool AllNamesSafe(const std::vector<DiscEntry>& entries) {
  for (const DiscEntry& entry : entries) {
    for (size_t start = 0;;) {
      size_t end = entry.path.find('\\', start);
      if (!IsSafeEntryName(std::string_view(entry.path).substr(start, end - start))) return false;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return true;
}

// The path Windows resolves `path` to, links followed, in the \\?\ form; the path itself when it
// cannot be opened.
std::wstring ResolvedPath(const fs::path& path) {
  HANDLE handle = CreateFileW(util::LongPath(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return util::LongPath(path);
  std::wstring buffer(32768, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(handle);
  return length > 0 && length < 32768 ? buffer.substr(0, length) : util::LongPath(path);
}

// True when a folder above `inner` is `outer`, by identity, along the path as written and along the
// path Windows resolves it to (links in between followed).
bool LiesInside(const fs::path& inner, const fs::path& outer) {
  for (const std::wstring& path : {util::LongPath(inner), ResolvedPath(inner)}) {
    // Past "\\?\" every backslash ends a folder above; a drive's root keeps its own.
    for (size_t cut = path.rfind(L'\\'); cut != std::wstring::npos && cut > 4; cut = path.rfind(L'\\', cut - 1)) {
      std::wstring folder = path.substr(0, cut);
      if (folder.back() == L':') folder += L'\\';
      if (util::SameFile(folder, outer)) return true;
    }
  }
  return false;
}

// Copies the folder's game files; empty on success, otherwise the failure sentence.
std::string CopyFolder(const fs::path& from, const fs::path& to, const builder::BuildLog& log, std::string& file_list) {
  builder::Progress& progress = log.progress;
  uint64_t done = 0;
  std::string failure;
  std::vector<util::FsResult> errors = util::WalkTree(from, [&](const util::FileEntry& entry) {
    if (progress.cancel) {
      failure = "Cancelled.";
      return util::WalkStep::Stop;
    }
    fs::path relative = entry.path.lexically_relative(from);
    if (IsSetupItem(relative)) return util::WalkStep::SkipFolder;
    std::string relative_text = util::WideToUtf8(relative.wstring());
    if (entry.is_link) {
      log.Line("not following the link " + relative_text);
      return util::WalkStep::SkipFolder;
    }
    file_list += relative_text + "\n";
    fs::path target = to / relative;
    if (entry.is_folder) {
      util::MakeFolders(target);
      return util::WalkStep::Continue;
    }
    std::optional<util::FileEntry> present = util::ReadEntry(target);
    if (!present || present->is_folder || present->size != entry.size) {
      // Through "<target>.part": a copy cut short never sits under the final name, and the copy
      // does not carry the read-only attribute that would keep uninstall from removing it.
      if (!util::CopyFileAtomic(entry.path, target).ok) {
        failure = "Could not copy " + relative_text + " (is the disk full?)";
        return util::WalkStep::Stop;
      }
    } else if (present->attributes & FILE_ATTRIBUTE_READONLY) {
      SetFileAttributesW(util::LongPath(target).c_str(), present->attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    done += entry.size;
    builder::SetByteProgress(progress, done, progress.bytes_total);
    return util::WalkStep::Continue;
  });
  return failure.empty() ? FolderWalkFailure(errors) : failure;
}

// Fills `file_list` with the image's entries and extracts them. Returns 0 or a result code.
int ExtractImage(const builder::Paths& paths, const builder::BuildLog& log, std::string& file_list) {
  DiscImage image;
  std::string message;
  if (!image.Open(paths.source, message)) {
    log.Fail(message);
    return kRejected;
  }
  for (const DiscEntry& entry : image.entries) {
    if (!IsSetupEntry(entry.path)) file_list += entry.path + "\n";
  }
  builder::Progress& progress = log.progress;
  auto report = [&progress](uint64_t done, uint64_t total) { builder::SetByteProgress(progress, done, total); };
  if (!image.ExtractTo(paths.game_dir, {}, report, progress.cancel, message)) {
    log.Fail(message);
    return kFailed;
  }
  return 0;
}

// Streams one entry into `<target>.part` and gives it its final name once it is complete.
bool ExtractFile(std::ifstream& in, const DiscEntry& entry, const fs::path& target, std::vector<char>& buffer,
                 uint64_t& done, uint64_t total, const std::function<void(uint64_t, uint64_t)>& on_progress,
                 const std::atomic<bool>& cancel, std::string& message) {
  fs::path part = target;
  part += L".part";
  std::string disk_full = "Could not write " + util::WideToUtf8(target.wstring()) + " (is the disk full?)";
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  in.clear();
  in.seekg(static_cast<std::streamoff>(entry.offset));
  for (uint64_t remaining = entry.size; remaining > 0;) {
    if (cancel) {
      out.close();
      std::error_code ignored;
      fs::remove(part, ignored);
      message = "Cancelled.";
      return false;
    }
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(remaining, kCopyBuffer));
    in.read(buffer.data(), static_cast<std::streamsize>(chunk));
    if (static_cast<size_t>(in.gcount()) < chunk) {
      message = "The disc image is cut short: " + entry.path + " could not be read.";
      return false;
    }
    out.write(buffer.data(), static_cast<std::streamsize>(chunk));
    if (!out.flush()) {
      message = disk_full;
      return false;
    }
    done += chunk;
    on_progress(done, total);
    remaining -= chunk;
  }
  // A small file may sit in the stream's buffer until here, and a full disk must not be renamed as
  // a finished file.
  out.close();
  if (out.fail()) {
    message = disk_full;
    return false;
  }
  // Replacing in one call saves a file system round trip per file, which thousands of small files feel.
  if (!MoveFileExW(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    message = "Could not write " + util::WideToUtf8(target.wstring());
    return false;
  }
  return true;
}

}  // namespace

std::string FolderWalkFailure(const std::vector<util::FsResult>& errors) {
  for (const util::FsResult& error : errors) {
    // A folder the user may not read is left out, as Explorer would; any other error leaves a gap.
    if (error.error != ERROR_ACCESS_DENIED) return "Could not read the game copy's folder " + error.message;
  }
  return {};
}

std::string NestingFailure(const fs::path& source, const fs::path& game_dir) {
  if (LiesInside(game_dir, source)) {
    return "The game folder " + util::WideToUtf8(game_dir.wstring()) +
           " lies inside the game copy's folder: choose a game folder outside it.";
  }
  if (LiesInside(source, game_dir)) {
    return "The game copy's folder " + util::WideToUtf8(source.wstring()) +
           " lies inside the game folder: choose a game folder that does not hold the copy.";
  }
  return {};
}

bool DiscImage::ExtractTo(const fs::path& destination, const std::vector<std::string>& leave_out,
                          const std::function<void(uint64_t, uint64_t)>& on_progress, const std::atomic<bool>& cancel,
                          std::string& message) const {
  std::ifstream in(path, std::ios::binary);
  std::error_code size_ec;
  uint64_t image_size = fs::file_size(path, size_ec);
  if (!in || size_ec) {
    message = "The disc image could not be opened.";
    return false;
  }
  if (!AllNamesSafe(entries)) {
    message = "The disc image is damaged (its file table could not be read).";
    return false;
  }
  auto left_out = [&leave_out](const DiscEntry& entry) {
    return util::FindNoCase(leave_out, FirstComponent(entry.path)).has_value() || IsSetupEntry(entry.path);
  };
  uint64_t total = 0;
  for (const DiscEntry& entry : entries) {
    if (!entry.is_directory && !left_out(entry)) total += entry.size;
  }
  std::error_code ignored;
  fs::create_directories(destination, ignored);
  std::vector<char> buffer(kCopyBuffer);
  uint64_t done = 0;
  fs::path last_parent;
  for (const DiscEntry& entry : entries) {
    if (cancel) {
      message = "Cancelled.";
      return false;
    }
    if (left_out(entry)) continue;
    fs::path target = destination / util::Utf8ToWide(entry.path);
    if (entry.is_directory) {
      fs::create_directories(target, ignored);
      continue;
    }
    // Folders come before their files in the table, so the parent usually exists already.
    if (target.parent_path() != last_parent) {
      last_parent = target.parent_path();
      fs::create_directories(last_parent, ignored);
    }
    std::error_code target_ec;
    uint64_t present_size = fs::file_size(target, target_ec);
    if (!target_ec && present_size == entry.size) {
      done += entry.size;
      on_progress(done, total);
      continue;
    }
    // Checked before anything is written, so a short image never leaves even a partial file behind.
    if (entry.offset > image_size || entry.size > image_size - entry.offset) {
      message = "The disc image is cut short: " + entry.path + " could not be read.";
      return false;
    }
    if (!ExtractFile(in, entry, target, buffer, done, total, on_progress, cancel, message)) return false;
  }
  return true;
}

int PrepareGameFiles(const builder::Paths& paths, const builder::BuildLog& log, std::string& placed_digest) {
  builder::Progress& progress = log.progress;
  GameCheck check = IdentifyGameCopy(paths.source, paths.sdk_dir);
  if (check.verdict != Supported) {
    std::string text = VerdictLabel(check) + ": " + util::WideToUtf8(paths.source.wstring());
    if (!check.message.empty()) text += " - " + check.message;
    log.Fail(text);
    return kRejected;
  }
  util::DiskSpaceInfo space = util::DiskSpace(paths.game_dir);
  uint64_t available = space.free + util::FolderSize(paths.game_dir);
  uint64_t needed = check.size + kSpaceReserve;
  if (available < needed) {
    log.Fail("Not enough free space on " + space.drive + " (" + util::SizeText(needed) + " needed).");
    return kFailed;
  }
  progress.bytes_total = check.size;
  std::string file_list;
  if (check.is_image) {
    if (int code = ExtractImage(paths, log, file_list)) return code;
  } else if (!util::SameFile(paths.source, paths.game_dir)) {
    std::string failure = NestingFailure(paths.source, paths.game_dir);
    if (failure.empty()) failure = CopyFolder(paths.source, paths.game_dir, log, file_list);
    if (!failure.empty()) {
      log.Fail(failure);
      return kFailed;
    }
  }
  // The uninstaller removes exactly what this list names, so a list that did not reach the disk fails
  // the stage rather than leave files nobody will remove.
  fs::path list_file = paths.game_dir / L"setup_files.txt";
  if (!file_list.empty() && !util::WriteFileAtomic(list_file, file_list).ok) {
    log.Fail("Could not write " + util::WideToUtf8(list_file.wstring()) + " (is the disk full?)");
    return kFailed;
  }
  std::vector<std::string> accepted = LoadSetupPackage(paths.sdk_dir).xex_digests;
  placed_digest = Sha1OfFile(paths.game_dir / L"Default.xex");
  if (std::find(accepted.begin(), accepted.end(), placed_digest) == accepted.end()) {
    log.Fail("The installed Default.xex is not the version this port was made for (the copy is damaged?).");
    return kRejected;
  }
  log.Line("game files ready: " + util::SizeText(check.size));
  if (progress.cancel) {
    log.Fail("Cancelled.");
    return kFailed;
  }
  return 0;
}

}  // namespace gamecopy
