#include "gamecopy/game_files.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>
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
#include "util/thread.h"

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

// Files below this size are written by the writer pool; larger ones stream through the one buffer.
constexpr uint64_t kSmallFile = 4 << 20;
constexpr int kWriters = 3;
// Bytes of small files read from the image but not yet written, at most; with the 8 MiB buffer the
// extraction stays well within 32 MiB.
constexpr uint64_t kQueuedBytes = 16 << 20;

std::string DiskFull(const fs::path& target) {
  return "Could not write " + util::WideToUtf8(target.wstring()) + " (is the disk full?)";
}

// A file being written under "<target>.part"; it takes the target's name only once complete.
struct PartFile {
  fs::path target;
  fs::path part;
  HANDLE handle = INVALID_HANDLE_VALUE;
};

// Creates the ".part" file. A large file gets its final size at once, so the disk refuses it before
// any byte is written when it has no room, and the file grows no further.
bool OpenPart(PartFile& file, const fs::path& target, uint64_t size) {
  file.target = target;
  file.part = target;
  file.part += L".part";
  file.handle = CreateFileW(util::LongPath(file.part).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file.handle == INVALID_HANDLE_VALUE) return false;
  if (size < kSmallFile) return true;
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return SetFileInformationByHandle(file.handle, FileEndOfFileInfo, &end, sizeof(end)) != FALSE;
}

bool WritePart(PartFile& file, const char* bytes, size_t count) {
  DWORD written = 0;
  return WriteFile(file.handle, bytes, static_cast<DWORD>(count), &written, nullptr) && written == count;
}

// Closes the ".part" file and, when it is complete, gives it the final name (replacing an older
// file); otherwise deletes it. Empty on success, else the failure sentence.
std::string FinishPart(PartFile& file, bool complete) {
  bool closed = file.handle == INVALID_HANDLE_VALUE || CloseHandle(file.handle);
  file.handle = INVALID_HANDLE_VALUE;
  if (!complete || !closed) {
    util::RemoveOne(file.part);
    return complete ? DiskFull(file.target) : std::string();
  }
  // Replacing in one call saves a file system round trip per file, which thousands of small files feel.
  std::wstring from = util::LongPath(file.part), to = util::LongPath(file.target);
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    util::RemoveOne(file.part);
    return "Could not write " + util::WideToUtf8(file.target.wstring());
  }
  return {};
}

struct SmallFile {
  fs::path target;
  std::vector<char> bytes;
};

// Writes a whole small file. Empty on success, else the failure sentence.
std::string WriteWhole(const SmallFile& small) {
  PartFile file;
  bool written = OpenPart(file, small.target, small.bytes.size()) &&
                 (small.bytes.empty() || WritePart(file, small.bytes.data(), small.bytes.size()));
  if (!written) {
    FinishPart(file, false);
    return DiskFull(small.target);
  }
  return FinishPart(file, true);
}

// A few threads that write the small files while the image is read on, so that the time the file
// system takes to create, close and rename each file (and, on Windows, the scan of each new file)
// overlaps.
struct WriterPool {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<SmallFile> queue;
  uint64_t pending_bytes = 0;  // queued or being written
  bool closing = false;
  std::string error;  // the first failure
  std::vector<std::thread> threads;
};

// Each file counts one byte more than its size, so that empty files are waited for too.
uint64_t Cost(const SmallFile& file) {
  return file.bytes.size() + 1;
}

void WriterLoop(WriterPool& pool) {
  std::unique_lock<std::mutex> lock(pool.mutex);
  for (;;) {
    pool.changed.wait(lock, [&] { return pool.closing || !pool.queue.empty(); });
    if (pool.queue.empty()) return;
    SmallFile file = std::move(pool.queue.front());
    pool.queue.pop_front();
    bool failed_before = !pool.error.empty();
    lock.unlock();
    std::string failure = failed_before ? std::string() : WriteWhole(file);
    lock.lock();
    if (pool.error.empty()) pool.error = failure;
    pool.pending_bytes -= Cost(file);
    pool.changed.notify_all();
  }
}

// Waits until every queued file is written; with `drop`, those not yet started are dropped instead.
// Returns the first failure of a writer.
std::string Settle(WriterPool& pool, bool drop) {
  std::unique_lock<std::mutex> lock(pool.mutex);
  if (drop) {
    for (const SmallFile& file : pool.queue) pool.pending_bytes -= Cost(file);
    pool.queue.clear();
  }
  pool.changed.wait(lock, [&] { return pool.pending_bytes == 0; });
  return pool.error;
}

void StopPool(WriterPool& pool) {
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.closing = true;
    pool.changed.notify_all();
  }
  for (std::thread& thread : pool.threads) thread.join();
}

// Starts the writers when the first small file comes, so that an image without any costs no threads.
// False when the system starts none.
bool StartWriters(WriterPool& pool) {
  if (!pool.threads.empty()) return true;
  for (int i = 0; i < kWriters; ++i) {
    std::thread thread;
    if (!util::StartThread(thread, [&pool] { WriterLoop(pool); })) break;
    pool.threads.push_back(std::move(thread));
  }
  return !pool.threads.empty();
}

// Hands a file to the writers, waiting while too many bytes are queued. False when a writer failed.
bool Submit(WriterPool& pool, SmallFile file) {
  uint64_t cost = Cost(file);
  std::unique_lock<std::mutex> lock(pool.mutex);
  pool.changed.wait(lock, [&] { return !pool.error.empty() || pool.pending_bytes + cost <= kQueuedBytes; });
  if (!pool.error.empty()) return false;
  pool.pending_bytes += cost;
  pool.queue.push_back(std::move(file));
  pool.changed.notify_all();
  return true;
}

// Reads `count` bytes at `offset` of the image. False when fewer arrive.
bool ReadAt(std::ifstream& in, uint64_t offset, char* bytes, size_t count) {
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(bytes, static_cast<std::streamsize>(count));
  return static_cast<size_t>(in.gcount()) == count;
}

std::string CutShort(const DiscEntry& entry) {
  return "The disc image is cut short: " + entry.path + " could not be read.";
}

// Where the extraction reads, reports and stops.
struct ExtractRun {
  std::ifstream& in;
  std::vector<char> buffer;
  uint64_t done = 0;
  uint64_t total = 0;
  const std::function<void(uint64_t, uint64_t)>& on_progress;
  const std::atomic<bool>& cancel;
  std::string& message;

  void Add(uint64_t bytes) {
    done += bytes;
    on_progress(done, total);
  }
  bool Fail(const std::string& text) {
    message = text;
    return false;
  }
};

// Streams one large entry into `<target>.part` and gives it its final name once it is complete.
bool ExtractLargeFile(ExtractRun& run, const DiscEntry& entry, const fs::path& target) {
  PartFile file;
  if (!OpenPart(file, target, entry.size)) {
    FinishPart(file, false);
    return run.Fail(DiskFull(target));
  }
  for (uint64_t offset = 0; offset < entry.size;) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(entry.size - offset, kCopyBuffer));
    std::string failure;
    if (run.cancel) {
      failure = "Cancelled.";
    } else if (!ReadAt(run.in, entry.offset + offset, run.buffer.data(), chunk)) {
      failure = CutShort(entry);
    } else if (!WritePart(file, run.buffer.data(), chunk)) {
      failure = DiskFull(target);
    }
    if (!failure.empty()) {
      FinishPart(file, false);
      return run.Fail(failure);
    }
    offset += chunk;
    run.Add(chunk);
  }
  std::string failure = FinishPart(file, true);
  return failure.empty() || run.Fail(failure);
}

// Reads one small entry and hands it to the writers.
bool ExtractSmallFile(ExtractRun& run, WriterPool& pool, const DiscEntry& entry, const fs::path& target) {
  SmallFile file{target, std::vector<char>(static_cast<size_t>(entry.size))};
  if (entry.size > 0 && !ReadAt(run.in, entry.offset, file.bytes.data(), file.bytes.size())) {
    return run.Fail(CutShort(entry));
  }
  if (!StartWriters(pool)) return run.Fail(util::kThreadStartFailed);
  if (!Submit(pool, std::move(file))) return false;
  if (entry.size > 0) run.Add(entry.size);
  return true;
}

// The extraction loop, with the writer pool running. False with the message set on failure (a
// writer's failure is taken from the pool afterwards).
bool ExtractEntries(ExtractRun& run, WriterPool& pool, const std::vector<DiscEntry>& entries, uint64_t image_size,
                    const fs::path& destination, const std::function<bool(const DiscEntry&)>& left_out) {
  std::error_code ignored;
  fs::path last_parent;
  // The files already there, one listing per folder: what lets a resumed extraction skip them.
  util::FolderListings present;
  for (const DiscEntry& entry : entries) {
    if (run.cancel) return run.Fail("Cancelled.");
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
    std::optional<util::FileFacts> facts = util::FactsOf(present, target);
    if (facts && facts->size == entry.size) {
      run.Add(entry.size);
      continue;
    }
    // Checked before anything is written, so a short image never leaves even a partial file behind.
    if (entry.offset > image_size || entry.size > image_size - entry.offset) return run.Fail(CutShort(entry));
    if (entry.size < kSmallFile) {
      if (!ExtractSmallFile(run, pool, entry, target)) return false;
      continue;
    }
    // A large file keeps the sequential stream, once the small files before it are on the disk.
    if (!Settle(pool, false).empty() || !ExtractLargeFile(run, entry, target)) return false;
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
  ExtractRun run{in, std::vector<char>(kCopyBuffer), 0, 0, on_progress, cancel, message};
  for (const DiscEntry& entry : entries) {
    if (!entry.is_directory && !left_out(entry)) run.total += entry.size;
  }
  std::error_code ignored;
  fs::create_directories(destination, ignored);
  message.clear();
  WriterPool pool;
  bool ok = ExtractEntries(run, pool, entries, image_size, destination, left_out);
  // After a failure or a stop the files not yet started are dropped; after success every queued file
  // is written before the extraction counts as done.
  std::string failure = Settle(pool, !ok);
  StopPool(pool);
  if (ok && failure.empty()) return true;
  // A writer's failure is reported when the reading side has none of its own to tell.
  if (!failure.empty() && (ok || message.empty())) message = failure;
  return false;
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
