// Extraction against its floor, measured in the same run: the host's dd for the bytes, plus a bare
// Win32 loop that creates, writes and closes the same small files under their final names on one
// thread (what no extractor can avoid). Beside it, the same floor with the flush the extraction must
// make for each large file before naming it: dd of each large file, then the host flushing it. Hashing
// against the host's sha1sum.
// Usage: bench_extract.exe [work folder on Z:, default Z:\tmp\kvr_bench_extract]. Prints each of
// three warm-cache runs and their medians.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bare_tree.h"
#include "gamecopy/disc_image.h"
#include "gamecopy/host_drive.h"
#include "gamecopy/sha1.h"
#include "lib/disc_image_writer.h"
#include "support/wine_host.h"
#include "util/file_system.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 3;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A path on Wine's Z: drive (the host's root) as the host sees it.
std::string HostPath(const fs::path& path) {
  wchar_t full[MAX_PATH];
  GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
  std::wstring text = full;
  std::replace(text.begin(), text.end(), L'\\', L'/');
  return util::WideToUtf8(text.substr(2));
}

// Seconds a host command takes, timed by the host shell itself; negative when it could not run.
double HostSeconds(const std::string& command, const fs::path& work) {
  std::string status = HostPath(work) + "/host.status";
  std::string text = RunHostShell("s=$(date +%s%N); " + command + " >/dev/null 2>&1; e=$(date +%s%N); echo $((e-s)) > " +
                                      status + ".ns; true",
                                  status);
  if (text != "0") return -1;
  std::string nanoseconds = util::ReadFileText(L"Z:" + util::Utf8ToWide(status + ".ns"));
  return std::atof(nanoseconds.c_str()) / 1e9;
}

template <typename Work>
double Seconds(Work work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string LoadAverage() {
  std::string text = util::ReadFileText(L"Z:\\proc\\loadavg");
  return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

}  // namespace

int main(int argc, char** argv) {
  if (!UnderWine()) {
    std::fprintf(stderr, "bench_extract runs under Wine only: its reference is the Linux host's dd and sha1sum\n");
    return 2;
  }
  fs::path work = argc > 1 ? fs::path(util::Utf8ToWide(argv[1])) : fs::path(L"Z:\\tmp\\kvr_bench_extract");
  fs::create_directories(work);
  const double mib = 1 << 20;

  testbed::DiscImageSpec spec;
  for (int i = 0; i < 4; ++i) spec.root.push_back(testbed::DiscGeneratedFile(util::Format("big%d.bin", i), 500ull << 20, i + 1));
  std::vector<testbed::DiscNode> small;
  for (int i = 0; i < 3000; ++i) small.push_back(testbed::DiscGeneratedFile(util::Format("s%04d.bin", i), 16384 + (i % 7) * 8192, 100 + i));
  spec.root.push_back(testbed::DiscFolder("small", small));
  fs::path image_file = work / L"bench.iso";
  std::printf("writing the image...\n");
  testbed::DiscImageResult written = testbed::WriteDiscImage(spec, image_file);
  if (!written.error.empty()) {
    std::printf("%s\n", written.error.c_str());
    return 1;
  }
  gamecopy::DiscImage image;
  std::string message;
  if (!image.Open(image_file, message)) {
    std::printf("%s\n", message.c_str());
    return 1;
  }
  uint64_t bytes = image.total_size;
  std::printf("image: %.0f MiB of files (%zu entries), %.0f MiB on disk\n", bytes / mib, image.entries.size(),
              written.image_size / mib);

  uint64_t large_bytes = 0;
  std::vector<std::string> large_names;
  std::vector<const gamecopy::DiscEntry*> large_entries;
  gamecopy::DiscImage small_only;  // the small folder's entries alone, for the bare loop
  for (const gamecopy::DiscEntry& entry : image.entries) {
    if (entry.parent == gamecopy::kTopLevel && !entry.is_directory) {
      large_bytes += entry.size;
      large_names.emplace_back(image.Name(entry));
      large_entries.push_back(&entry);
    }
  }
  small_only = image;
  std::erase_if(small_only.entries, [](const gamecopy::DiscEntry& entry) {
    return entry.parent == gamecopy::kTopLevel && !entry.is_directory;
  });
  for (gamecopy::DiscEntry& entry : small_only.entries) {
    if (entry.parent != gamecopy::kTopLevel) entry.parent = 0;  // the small folder is now the first entry
  }
  uint64_t small_bytes = bytes - large_bytes;
  uint64_t small_files = small_only.entries.size() - 1;

  fs::path destination = work / L"out";
  std::atomic<bool> cancel{false};
  // Every step starts with nothing waiting to be written to the disk, so that none pays for the
  // write-back of the one before it; the image stays in the page cache.
  auto settle = [&] { HostSeconds("sync", work); };
  auto extract = [&](const std::vector<std::string>& leave_out) {
    std::error_code ignored;
    fs::remove_all(destination, ignored);
    settle();
    bool ok = true;
    double seconds = Seconds([&] { ok = image.ExtractTo(destination, leave_out, [](uint64_t, uint64_t) {}, cancel, message); });
    if (!ok) std::printf("extraction failed: %s\n", message.c_str());
    return seconds;
  };
  auto dd_command = [&](uint64_t skip, uint64_t count, const std::string& out, const char* options) {
    return "dd if=" + HostPath(image_file) + " of=" + HostPath(work / util::Utf8ToWide(out)) +
           " bs=8M iflag=skip_bytes,count_bytes skip=" + std::to_string(skip) + " count=" + std::to_string(count) + options;
  };
  auto dd = [&](uint64_t count) {
    std::error_code ignored;
    fs::remove(work / L"dd.out", ignored);
    settle();
    return HostSeconds(dd_command(0, count, "dd.out", ""), work);
  };
  // The extraction flushes each large file before naming it, which plain dd never waits for. What
  // those flushes cost alone: each large file copied by dd, then flushed by the host's `sync <file>`,
  // only the flushes timed. (Timing dd conv=fsync whole instead mixed in how fast the guest's memory
  // took the written pages, which on this virtual machine varies several times over from step to
  // step, as the host takes back free memory.)
  auto flushes = [&] {
    std::error_code ignored;
    settle();
    double seconds = 0;
    for (size_t i = 0; i < large_entries.size(); ++i) {
      std::string out = util::Format("dd%zu.out", i);
      HostSeconds(dd_command(large_entries[i]->offset, large_entries[i]->size, out, ""), work);
      seconds += HostSeconds("sync " + HostPath(work / util::Utf8ToWide(out)), work);
    }
    for (size_t i = 0; i < large_entries.size(); ++i) fs::remove(work / util::Utf8ToWide(util::Format("dd%zu.out", i)), ignored);
    return seconds;
  };
  std::vector<double> whole, large, many, dd_all, dd_large, flush, bare;
  std::printf("load average before: %s\n", LoadAverage().c_str());
  for (int run = 0; run < kRuns; ++run) {
    whole.push_back(extract({}));
    large.push_back(extract({"small"}));
    many.push_back(extract(large_names));
    dd_all.push_back(dd(bytes));
    dd_large.push_back(dd(large_bytes));
    flush.push_back(flushes());
    std::error_code ignored;
    fs::remove_all(work / L"bare", ignored);
    fs::create_directories(work / L"bare");
    settle();
    bool bare_ok = true;
    bare.push_back(Seconds([&] { bare_ok = bench::WriteBareTree(small_only, work / L"bare"); }));
    if (!bare_ok) std::printf("the bare loop failed\n");
    double run_floor = dd_all.back() + bare.back();
    double run_fair = run_floor + flush.back();
    double run_large_fair = dd_large.back() + flush.back();
    std::printf("run %d: whole %.2f s against floor %.2f s (dd %.2f + bare loop %.2f), %.2f, against the floor with the flushes %.2f s, %.2f; "
                "large %.2f s against dd %.2f s, %.2f (dd + the flushes %.2f s, %.2f); "
                "small %.2f s against the bare loop %.2f s, %.2f; load %s\n",
                run + 1, whole.back(), run_floor, dd_all.back(), bare.back(), run_floor / whole.back(), run_fair, run_fair / whole.back(),
                large.back(), dd_large.back(), dd_large.back() / large.back(), run_large_fair, run_large_fair / large.back(),
                many.back(), bare.back(), bare.back() / many.back(), LoadAverage().c_str());
  }
  {
    std::error_code ignored;
    fs::remove_all(work / L"bare", ignored);
    fs::remove_all(destination, ignored);
    fs::remove(work / L"dd.out", ignored);
  }
  PROCESS_MEMORY_COUNTERS memory{};
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory));
  double floor = Median(dd_all) + Median(bare);
  // The floor with the flushes: the same floor plus the flush of each large file, which the
  // extraction must make before naming it.
  double flushed = Median(flush);
  std::printf("whole (%.0f MiB): median %.2f s against the floor %.2f s (dd %.2f s + bare loop %.2f s): %.2f (target >= 0.95)\n",
              bytes / mib, Median(whole), floor, Median(dd_all), Median(bare), floor / Median(whole));
  std::printf("whole against the floor with one flush a large file %.2f s (the floor + %.2f s of flushes): %.2f\n",
              floor + flushed, flushed, (floor + flushed) / Median(whole));
  std::printf("large files (%.0f MiB): median %.2f s against dd %.2f s: %.2f (target >= 0.95); against dd + the flushes %.2f s: %.2f\n",
              large_bytes / mib, Median(large), Median(dd_large), Median(dd_large) / Median(large), Median(dd_large) + flushed,
              (Median(dd_large) + flushed) / Median(large));
  std::printf("small files (%llu, %.0f MiB): median %.2f s against the bare loop %.2f s: %.2f (target >= 1.0); %.2f ms a file\n",
              static_cast<unsigned long long>(small_files), small_bytes / mib, Median(many), Median(bare),
              Median(bare) / Median(many), Median(many) * 1000 / small_files);
  std::printf("peak working set %.1f MiB, peak private %.1f MiB (target <= 32 MiB)\n", memory.PeakWorkingSetSize / mib,
              memory.PeakPagefileUsage / mib);

  fs::path xex = work / L"Default.xex";
  {
    std::vector<char> buffer(8 << 20);
    FILE* out = _wfopen(xex.c_str(), L"wb");
    for (uint64_t offset = 0; offset < (1ull << 30); offset += buffer.size()) {
      testbed::FillGenerated(42, offset, buffer.data(), buffer.size());
      fwrite(buffer.data(), 1, buffer.size(), out);
    }
    fclose(out);
  }
  std::vector<double> ours;
  std::vector<double> sha1sum;
  for (int run = 0; run < kRuns; ++run) {
    ours.push_back(Seconds([&] { gamecopy::Sha1OfFile(xex); }));
    sha1sum.push_back(HostSeconds("sha1sum " + HostPath(xex), work));
  }
  std::printf("Sha1OfFile 1 GiB: median %.2f s, %.0f MiB/s\n", Median(ours), 1024 / Median(ours));
  std::printf("sha1sum 1 GiB: median %.2f s, %.0f MiB/s\n", Median(sha1sum), 1024 / Median(sha1sum));
  std::printf("Sha1OfFile / sha1sum throughput: %.2f (target >= 0.9)\n", Median(sha1sum) / Median(ours));
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return 0;
}
