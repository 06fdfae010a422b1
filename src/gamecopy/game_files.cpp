#include "gamecopy/game_files.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <windows.h>

#include "gamecopy/disc_image.h"
#include "gamecopy/file_reader.h"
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

std::string CouldNotWrite(const fs::path& target, uint32_t error) {
  return "Could not write " + util::WideToUtf8(target.wstring()) + ": " + util::ErrorText(error);
}

// Which entries stay out of the game folder: those under a first component in `leave_out`, what only
// the setup or the game make, and everything inside such a folder. A folder comes before its content,
// so one pass decides them all.
std::vector<bool> LeftOut(const DiscImage& image, const std::vector<std::string>& leave_out) {
  std::vector<bool> left(image.entries.size());
  for (size_t i = 0; i < image.entries.size(); ++i) {
    const DiscEntry& entry = image.entries[i];
    std::string name(image.Name(entry));
    fs::path wide = util::Utf8ToWide(name);
    left[i] = entry.parent == kTopLevel ? IsSetupItem(wide) || util::FindNoCase(leave_out, name).has_value()
                                        : left[entry.parent] || IsSetupName(wide);
  }
  return left;
}

// Every path the extraction placed, one a line, in table order. The list is made once at its full
// size: a large table's list is as large as all its paths together.
std::string FileList(const DiscImage& image) {
  std::vector<bool> left = LeftOut(image, {});
  std::vector<uint64_t> lengths(image.entries.size());
  uint64_t total = 0;
  for (size_t i = 0; i < image.entries.size(); ++i) {
    const DiscEntry& entry = image.entries[i];
    lengths[i] = (entry.parent == kTopLevel ? 0 : lengths[entry.parent] + 1) + entry.name_length;
    if (!left[i]) total += lengths[i] + 1;
  }
  std::string list;
  list.reserve(static_cast<size_t>(total));
  for (size_t i = 0; i < image.entries.size(); ++i) {
    if (!left[i]) list += image.PathOf(image.entries[i]) + "\n";
  }
  return list;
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

// Copies one file of the copy folder, reporting inside it so that a large file moves the bar and a
// stop ends it. Empty on success, else the failure sentence.
std::string CopyOneFile(const util::FileEntry& entry, const fs::path& target, const std::string& relative_text,
                        uint64_t done_before, builder::Progress& progress) {
  auto report = [&](uint64_t copied, uint64_t) {
    builder::SetByteProgress(progress, done_before + copied, progress.bytes_total);
    return !progress.cancel;
  };
  // Through its part file: a copy cut short never sits under the final name, and the copy does not
  // carry the read-only attribute that would keep uninstall from removing it.
  util::FsResult copied = util::CopyFileAtomic(entry.path, target, report);
  if (copied.ok) return {};
  return copied.error == ERROR_REQUEST_ABORTED ? "Cancelled." : "Could not copy " + relative_text + ": " + copied.message;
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
      util::FsResult made = util::MakeFolders(target);
      if (!made.ok) failure = "Could not copy " + relative_text + ": " + made.message;
      return made.ok ? util::WalkStep::Continue : util::WalkStep::Stop;
    }
    std::optional<util::FileEntry> present = util::ReadEntry(target);
    if (!present || present->is_folder || present->size != entry.size) {
      failure = CopyOneFile(entry, target, relative_text, done, progress);
      if (!failure.empty()) return util::WalkStep::Stop;
    } else if (present->attributes & FILE_ATTRIBUTE_READONLY) {
      SetFileAttributesW(util::LongPath(target).c_str(), present->attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    done += entry.size;
    builder::SetByteProgress(progress, done, progress.bytes_total);
    return util::WalkStep::Continue;
  });
  return failure.empty() ? FolderWalkFailure(errors) : failure;
}

// Extracts the image and fills `file_list` with what it placed. Returns 0 or a result code.
int ExtractImage(const builder::Paths& paths, const builder::BuildLog& log, std::string& file_list) {
  DiscImage image;
  std::string message;
  if (!image.Open(paths.source, message)) {
    log.Fail(message);
    return kRejected;
  }
  builder::Progress& progress = log.progress;
  auto report = [&progress](uint64_t done, uint64_t total) { builder::SetByteProgress(progress, done, total); };
  if (!image.ExtractTo(paths.game_dir, {}, report, progress.cancel, message)) {
    log.Fail(message);
    return kFailed;
  }
  file_list = FileList(image);
  return 0;
}

// Files below this size are written by the writer pool; larger ones stream through the one buffer.
constexpr uint64_t kSmallFile = 4 << 20;
constexpr int kWriters = 3;
// Bytes of small files read from the image but not yet written, at most; with the 8 MiB buffer the
// extraction stays well within 32 MiB.
constexpr uint64_t kQueuedBytes = 16 << 20;
// Files queued at most: an empty file costs no bytes, but it holds its path and a place in the queue.
constexpr size_t kQueuedFiles = 256;

// A file being written under its part name; it takes the target's name only once complete.
struct PartFile {
  fs::path target;
  fs::path part;
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool large = false;
};

// Creates the part file. A large file gets its final size at once, so the disk refuses it before
// any byte is written when it has no room, and the file grows no further. 0 or the system's error.
DWORD OpenPart(PartFile& file, const fs::path& target, uint64_t size) {
  file.target = target;
  file.part = util::PartPath(target);
  file.large = size >= kSmallFile;
  file.handle = CreateFileW(util::LongPath(file.part).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file.handle == INVALID_HANDLE_VALUE) return GetLastError();
  if (!file.large) return 0;
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return SetFileInformationByHandle(file.handle, FileEndOfFileInfo, &end, sizeof(end)) ? 0 : GetLastError();
}

// Writes all of `bytes`. 0 or the system's error: a write cut short is tried on, so that the one
// after it tells why (a full disk takes what fits first).
DWORD WritePart(PartFile& file, const char* bytes, size_t count) {
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(file.handle, bytes, static_cast<DWORD>(count), &written, nullptr)) return GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    bytes += written;
    count -= written;
  }
  return 0;
}

// Closes the part file and deletes it: what a stop or a failure leaves behind.
void DropPart(PartFile& file) {
  if (file.handle != INVALID_HANDLE_VALUE) CloseHandle(file.handle);
  file.handle = INVALID_HANDLE_VALUE;
  util::RemoveOne(file.part);
}

// Closes the complete part file and gives it the final name, replacing an older file. A large file
// reaches the disk first: after a power cut the file system could keep the renamed file at its full
// size with zeros inside, which a resumed run would keep. Empty on success, else the failure sentence.
std::string FinishPart(PartFile& file) {
  DWORD error = file.large && !FlushFileBuffers(file.handle) ? GetLastError() : 0;
  if (!CloseHandle(file.handle) && error == 0) error = GetLastError();
  file.handle = INVALID_HANDLE_VALUE;
  if (error != 0) {
    util::RemoveOne(file.part);
    return CouldNotWrite(file.target, error);
  }
  // Replacing in one call saves a file system round trip per file, which thousands of small files
  // feel; a read-only file in the way takes the layer's slower move, which clears the attribute.
  if (MoveFileExW(util::LongPath(file.part).c_str(), util::LongPath(file.target).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return {};
  }
  util::FsResult moved = util::MovePartOver(file.part, file.target);
  return moved.ok ? std::string() : "Could not write " + moved.message;
}

struct SmallFile {
  fs::path target;
  std::vector<char> bytes;
};

// Writes a whole small file. Empty on success, else the failure sentence.
std::string WriteWhole(const SmallFile& small) {
  PartFile file;
  DWORD error = OpenPart(file, small.target, small.bytes.size());
  if (error == 0 && !small.bytes.empty()) error = WritePart(file, small.bytes.data(), small.bytes.size());
  if (error == 0) return FinishPart(file);
  DropPart(file);
  return CouldNotWrite(small.target, error);
}

// A few threads that write the small files while the image is read on, so that the time the file
// system takes to create, close and rename each file (and, on Windows, the scan of each new file)
// overlaps.
struct WriterPool {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<SmallFile> queue;
  uint64_t pending_bytes = 0;  // of the files queued or being written
  size_t pending_files = 0;
  bool closing = false;
  std::string error;  // the first failure
  std::vector<std::thread> threads;
};

// Takes a file queued or written off the pool's count; the caller holds the lock.
void Release(WriterPool& pool, const SmallFile& file) {
  pool.pending_bytes -= file.bytes.size();
  --pool.pending_files;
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
    Release(pool, file);
    pool.changed.notify_all();
  }
}

// Waits until every queued file is written; with `drop`, those not yet started are dropped instead.
// Returns the first failure of a writer.
std::string Settle(WriterPool& pool, bool drop) {
  std::unique_lock<std::mutex> lock(pool.mutex);
  if (drop) {
    for (const SmallFile& file : pool.queue) Release(pool, file);
    pool.queue.clear();
  }
  pool.changed.wait(lock, [&] { return pool.pending_files == 0; });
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

// Hands a file to the writers, waiting while too many files or bytes are queued. False when a writer
// failed.
bool Submit(WriterPool& pool, SmallFile file) {
  uint64_t size = file.bytes.size();
  std::unique_lock<std::mutex> lock(pool.mutex);
  pool.changed.wait(lock, [&] {
    return !pool.error.empty() || (pool.pending_files < kQueuedFiles && pool.pending_bytes + size <= kQueuedBytes);
  });
  if (!pool.error.empty()) return false;
  pool.pending_bytes += size;
  ++pool.pending_files;
  pool.queue.push_back(std::move(file));
  pool.changed.notify_all();
  return true;
}

// The files already in the game folder, for a resumed extraction to keep: one listing of each folder
// on the way down to the current entry, each file as the hash of its folded name and its size, so a
// folder of any size costs 16 bytes a file. Depth first, a folder's content ends before the next
// folder's begins, so each folder is listed once. (A file would be kept wrongly only where two names
// in one folder share a 64-bit hash and the size.)
struct PresentFiles {
  struct Listing {
    uint32_t folder = kTopLevel;  // the entry listed; kTopLevel for the destination
    std::vector<std::pair<size_t, uint64_t>> files;  // sorted
  };
  std::vector<Listing> chain;
};

size_t NameHash(const std::wstring& name) {
  return std::hash<std::wstring>()(FoldedName(name));
}

// The plain files in `folder` (no folders, no links), as PresentFiles keeps them; none when it cannot
// be listed.
std::vector<std::pair<size_t, uint64_t>> ListPresent(const fs::path& folder) {
  std::vector<std::pair<size_t, uint64_t>> files;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW((util::LongPath(folder) + L"\\*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return files;
  do {
    bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && util::IsLinkTag(found.dwReserved0);
    if (link || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    uint64_t size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    files.emplace_back(NameHash(found.cFileName), size);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(files.begin(), files.end());
  return files;
}

// The size of the file already at `target`, an entry of the folder `parent`; none when there is none.
std::optional<uint64_t> PresentSize(PresentFiles& present, const DiscImage& image, uint32_t parent,
                                    const fs::path& target) {
  auto on_the_way = [&](uint32_t folder) {
    for (uint32_t at = parent;; at = image.entries[at].parent) {
      if (at == folder) return true;
      if (at == kTopLevel) return false;
    }
  };
  while (!present.chain.empty() && !on_the_way(present.chain.back().folder)) present.chain.pop_back();
  if (present.chain.empty() || present.chain.back().folder != parent) {
    present.chain.push_back({parent, ListPresent(target.parent_path())});
  }
  const auto& files = present.chain.back().files;
  size_t key = NameHash(target.filename().wstring());
  auto found = std::lower_bound(files.begin(), files.end(), std::make_pair(key, uint64_t{0}));
  if (found == files.end() || found->first != key) return std::nullopt;
  return found->second;
}

// Creates a folder of the image. Its parent was made just before (a folder comes before its
// content), so one call mostly does where the layer would try every step of the path.
util::FsResult MakeFolder(const fs::path& folder) {
  std::wstring path = util::LongPath(folder);
  if (CreateDirectoryW(path.c_str(), nullptr)) return {};
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return util::MakeFolders(folder);
}

// Where the extraction reads, reports and stops.
struct ExtractRun {
  const DiscImage& image;
  const FileReader& file;
  std::vector<char> buffer;  // for large files, made when the first one comes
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
  std::string CutShort(const DiscEntry& entry) const {
    return "The disc image is cut short: " + image.PathOf(entry) + " could not be read.";
  }
  // Reads `count` bytes of the entry's data from `at` on. Empty, or the failure sentence.
  std::string Read(const DiscEntry& entry, uint64_t at, char* bytes, size_t count) const {
    size_t read = 0;
    uint32_t error = ReadAt(file, entry.offset + at, bytes, count, read);
    if (error != 0) return "Could not read " + image.PathOf(entry) + " from the disc image: " + util::ErrorText(error);
    return read < count ? CutShort(entry) : std::string();
  }
};

// Streams one large entry into its part file and gives it its final name once it is complete.
bool ExtractLargeFile(ExtractRun& run, const DiscEntry& entry, const fs::path& target) {
  if (run.buffer.empty()) run.buffer.resize(kCopyBuffer);
  PartFile file;
  if (DWORD error = OpenPart(file, target, entry.size); error != 0) {
    DropPart(file);
    return run.Fail(CouldNotWrite(target, error));
  }
  for (uint64_t offset = 0; offset < entry.size;) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(entry.size - offset, kCopyBuffer));
    std::string failure = run.cancel ? "Cancelled." : run.Read(entry, offset, run.buffer.data(), chunk);
    if (failure.empty()) {
      if (DWORD error = WritePart(file, run.buffer.data(), chunk); error != 0) failure = CouldNotWrite(target, error);
    }
    if (!failure.empty()) {
      DropPart(file);
      return run.Fail(failure);
    }
    offset += chunk;
    run.Add(chunk);
  }
  std::string failure = FinishPart(file);
  return failure.empty() || run.Fail(failure);
}

// Reads one small entry and hands it to the writers.
bool ExtractSmallFile(ExtractRun& run, WriterPool& pool, const DiscEntry& entry, const fs::path& target) {
  SmallFile file{target, std::vector<char>(static_cast<size_t>(entry.size))};
  if (entry.size > 0) {
    std::string failure = run.Read(entry, 0, file.bytes.data(), file.bytes.size());
    if (!failure.empty()) return run.Fail(failure);
  }
  if (!StartWriters(pool)) return run.Fail(util::kThreadStartFailed);
  if (!Submit(pool, std::move(file))) return false;
  if (entry.size > 0) run.Add(entry.size);
  return true;
}

// The extraction loop, with the writer pool running. False with the message set on failure (a
// writer's failure is taken from the pool afterwards).
bool ExtractEntries(ExtractRun& run, WriterPool& pool, const fs::path& destination, const std::vector<bool>& left_out) {
  const DiscImage& image = run.image;
  PresentFiles present;
  for (size_t i = 0; i < image.entries.size(); ++i) {
    const DiscEntry& entry = image.entries[i];
    if (run.cancel) return run.Fail("Cancelled.");
    if (left_out[i]) continue;
    fs::path target = destination / util::Utf8ToWide(image.PathOf(entry));
    if (entry.is_directory) {
      util::FsResult made = MakeFolder(target);
      if (!made.ok) return run.Fail("Could not create the folder " + made.message);
      continue;
    }
    std::optional<uint64_t> present_size = PresentSize(present, image, entry.parent, target);
    if (present_size == entry.size) {
      run.Add(entry.size);
      continue;
    }
    // Checked before anything is written, so a short image never leaves even a partial file behind.
    // An empty file reads nothing, wherever its record points.
    uint64_t image_size = run.file.size;
    if (entry.size > 0 && (entry.offset > image_size || entry.size > image_size - entry.offset)) {
      return run.Fail(run.CutShort(entry));
    }
    if (entry.size < kSmallFile) {
      if (!ExtractSmallFile(run, pool, entry, target)) return false;
      continue;
    }
    // A large file keeps the sequential stream, once the small files before it are on the disk.
    if (!Settle(pool, false).empty() || !ExtractLargeFile(run, entry, target)) return false;
  }
  return true;
}

// A Default.xex already in the game folder is kept only when the package accepts it: one of the right
// size but other bytes would be kept by its size and rejected on every run. Empty, or the failure.
std::string DropRejectedXex(const fs::path& game_dir, const std::vector<std::string>& accepted) {
  fs::path xex = game_dir / L"Default.xex";
  std::optional<util::FileEntry> present = util::ReadEntry(xex);
  if (!present || present->is_folder) return {};
  std::string digest = Sha1OfFile(xex);
  if (std::find(accepted.begin(), accepted.end(), digest) != accepted.end()) return {};
  util::FsResult removed = util::RemoveOne(xex);
  return removed.ok ? std::string() : "Could not replace " + removed.message;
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
  FileReader file;
  if (uint32_t error = OpenForReading(file, path); error != 0) {
    message = "The disc image could not be opened: " + util::ErrorText(error);
    return false;
  }
  // Entries are written below the destination by name, so every name must become a file of its own
  // there, whoever filled the list.
  if (!IsSoundTable(*this)) {
    message = "The disc image is damaged (its file table could not be read).";
    return false;
  }
  std::vector<bool> left_out = LeftOut(*this, leave_out);
  ExtractRun run{*this, file, {}, 0, 0, on_progress, cancel, message};
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].is_directory && !left_out[i]) run.total += entries[i].size;
  }
  if (util::FsResult made = util::MakeFolders(destination); !made.ok) {
    message = "Could not create the folder " + made.message;
    return false;
  }
  message.clear();
  WriterPool pool;
  bool ok = ExtractEntries(run, pool, destination, left_out);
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
  std::vector<std::string> accepted = LoadSetupPackage(paths.sdk_dir).xex_digests;
  bool same_folder = !check.is_image && util::SameFile(paths.source, paths.game_dir);
  std::string failure = check.is_image || same_folder ? std::string() : NestingFailure(paths.source, paths.game_dir);
  if (failure.empty() && !same_folder) failure = DropRejectedXex(paths.game_dir, accepted);
  std::string file_list;
  if (failure.empty() && check.is_image) {
    if (int code = ExtractImage(paths, log, file_list)) return code;
  } else if (failure.empty() && !same_folder) {
    failure = CopyFolder(paths.source, paths.game_dir, log, file_list);
  }
  if (!failure.empty()) {
    log.Fail(failure);
    return kFailed;
  }
  // The uninstaller removes exactly what this list names, so a list that did not reach the disk fails
  // the stage rather than leave files nobody will remove.
  if (!file_list.empty()) {
    util::FsResult listed = util::WriteFileAtomic(paths.game_dir / L"setup_files.txt", file_list);
    if (!listed.ok) {
      log.Fail("Could not write " + listed.message);
      return kFailed;
    }
  }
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
