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

// Copies the folder's game files; empty on success, otherwise the failure sentence.
std::string CopyFolder(const fs::path& from, const fs::path& to, builder::Progress& progress, std::string& file_list) {
  uint64_t done = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(from, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (progress.cancel) return "Cancelled.";
    fs::path relative = it->path().lexically_relative(from);
    std::error_code entry_ec;
    bool is_folder = it->is_directory(entry_ec);
    if (IsSetupItem(relative)) {
      if (is_folder) it.disable_recursion_pending();
      continue;
    }
    std::string relative_text = util::WideToUtf8(relative.wstring());
    file_list += relative_text + "\n";
    fs::path target = to / relative;
    if (is_folder) {
      fs::create_directories(target, entry_ec);
      continue;
    }
    uint64_t size = it->file_size(entry_ec);
    std::error_code target_ec;
    if (!fs::exists(target, target_ec) || fs::file_size(target, target_ec) != size || target_ec) {
      fs::create_directories(target.parent_path(), target_ec);
      if (!CopyFileW(it->path().c_str(), target.c_str(), FALSE)) {
        return "Could not copy " + relative_text + " (is the disk full?)";
      }
    }
    done += size;
    builder::SetByteProgress(progress, done, progress.bytes_total);
  }
  return {};
}

// Fills `file_list` with the image's entries and extracts them. Returns 0 or a result code.
int ExtractImage(const builder::Paths& paths, const builder::BuildLog& log, std::string& file_list) {
  DiscImage image;
  std::string message;
  if (!image.Open(paths.source, message)) {
    log.Fail(message);
    return kRejected;
  }
  for (const DiscEntry& entry : image.entries) file_list += entry.path + "\n";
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
  auto left_out = [&leave_out](const DiscEntry& entry) {
    return util::FindNoCase(leave_out, FirstComponent(entry.path)).has_value();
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
    std::string failure = CopyFolder(paths.source, paths.game_dir, progress, file_list);
    if (!failure.empty()) {
      log.Fail(failure);
      return kFailed;
    }
  }
  if (!file_list.empty()) util::WriteFileText(paths.game_dir / L"setup_files.txt", file_list);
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
