// Extraction and hashing throughput against the host's own dd and sha1sum on the same files.
// Usage: bench_extract.exe [work folder on Z:, default Z:\tmp\kvr_bench_extract]. Prints the median of five runs of each, warm page cache.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "../tests/gamecopy/host_drive.h"
#include "gamecopy/disc_image.h"
#include "gamecopy/sha1.h"
#include "lib/disc_image_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 5;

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

}  // namespace

int main(int argc, char** argv) {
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

  std::vector<double> extract;
  std::vector<double> dd;
  fs::path destination = work / L"out";
  for (int run = 0; run < kRuns; ++run) {
    std::error_code ignored;
    fs::remove_all(destination, ignored);
    fs::remove(work / L"dd.out", ignored);
    std::atomic<bool> cancel{false};
    extract.push_back(Seconds([&] { image.ExtractTo(destination, {}, [](uint64_t, uint64_t) {}, cancel, message); }));
    dd.push_back(HostSeconds("dd if=" + HostPath(image_file) + " of=" + HostPath(work / L"dd.out") +
                                 " bs=8M iflag=count_bytes count=" + std::to_string(bytes),
                             work));
  }
  // Where the time goes: the few large files against the thousands of small ones.
  std::atomic<bool> no_cancel{false};
  auto part = [&](const std::vector<std::string>& leave_out) {
    std::error_code ignored;
    fs::remove_all(destination, ignored);
    return Seconds([&] { image.ExtractTo(destination, leave_out, [](uint64_t, uint64_t) {}, no_cancel, message); });
  };
  std::printf("large files only: %.2f s; small files only: %.2f s\n", part({"small"}),
              part({"big0.bin", "big1.bin", "big2.bin", "big3.bin"}));
  PROCESS_MEMORY_COUNTERS memory{};
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory));
  double extract_rate = bytes / mib / Median(extract);
  double dd_rate = bytes / mib / Median(dd);
  std::printf("extract: median %.2f s, %.0f MiB/s\n", Median(extract), extract_rate);
  std::printf("dd bs=8M: median %.2f s, %.0f MiB/s\n", Median(dd), dd_rate);
  std::printf("extract / dd throughput: %.2f (target >= 0.95)\n", extract_rate / dd_rate);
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
