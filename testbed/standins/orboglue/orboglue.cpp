// The translator: `codegen <manifest>` reads the project file and the game executable it names and
// writes the shared header, the init source and the translated parts, all derived from that file.
#include <windows.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "standin.h"
#include "util/files.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;

struct Manifest {
  std::string file_path;
  std::string out_directory_path;
  std::vector<std::string> includes;
};

// The quoted value of `key = "..."`; a list value yields each quoted item.
std::vector<std::string> QuotedValues(const std::string& line, const std::string& key) {
  std::vector<std::string> values;
  if (line.rfind(key + " = ", 0) != 0) return values;
  for (size_t open = line.find('"'); open != std::string::npos; open = line.find('"', open + 1)) {
    size_t close = line.find('"', open + 1);
    if (close == std::string::npos) break;
    values.push_back(line.substr(open + 1, close - open - 1));
    open = close;
  }
  return values;
}

Manifest ReadManifest(const std::string& text) {
  Manifest manifest;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (auto v = QuotedValues(line, "file_path"); !v.empty()) manifest.file_path = v[0];
    if (auto v = QuotedValues(line, "out_directory_path"); !v.empty()) manifest.out_directory_path = v[0];
    if (auto v = QuotedValues(line, "includes"); !v.empty()) manifest.includes = v;
  }
  return manifest;
}

uint64_t Fnv1a(const std::string& bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// A part of `size` bytes: lines of code made from the executable's bytes, starting at part `index`'s
// own offset, so every part differs and changes with the executable.
std::string PartText(const std::string& xex, int index, uint64_t size) {
  std::string text = util::Format("// translated part %d\n#include \"kvr_pch.h\"\n", index);
  size_t offset = xex.empty() ? 0 : (static_cast<size_t>(index) * 4096) % xex.size();
  for (int line = 0; text.size() < size; ++line) {
    unsigned value = 0;
    for (int i = 0; i < 4 && !xex.empty(); ++i, offset = (offset + 1) % xex.size()) {
      value = value << 8 | static_cast<unsigned char>(xex[offset]);
    }
    text += util::Format("uint32_t kvr_%d_%d = 0x%08x;\n", index, line, value);
  }
  text.resize(size);
  if (size > 0) text.back() = '\n';
  return text;
}

// Part sizes: KVRTB_ORBOGLUE_PART_SIZES lists them; else KVRTB_ORBOGLUE_PARTS parts of
// KVRTB_ORBOGLUE_PART_BYTES each.
std::vector<uint64_t> PartSizes() {
  std::vector<uint64_t> sizes;
  std::istringstream list(util::WideToUtf8(standin::Setting(L"ORBOGLUE_PART_SIZES")));
  for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::strtoull(item.c_str(), nullptr, 10));
  if (!sizes.empty()) return sizes;
  sizes.assign(static_cast<size_t>(standin::SettingNumber(L"ORBOGLUE_PARTS", 4)),
               static_cast<uint64_t>(standin::SettingNumber(L"ORBOGLUE_PART_BYTES", 2000)));
  return sizes;
}

// Writes an output file. KVRTB_ORBOGLUE_FILE_TIME (a FILETIME value) dates it, as a PC whose clock
// was set back would.
void WriteOutput(const fs::path& file, const std::string& text) {
  util::WriteFileText(file, text);
  int64_t time = standin::SettingNumber(L"ORBOGLUE_FILE_TIME", 0);
  if (time <= 0) return;
  HANDLE handle = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  FILETIME value{static_cast<DWORD>(time), static_cast<DWORD>(static_cast<uint64_t>(time) >> 32)};
  SetFileTime(handle, nullptr, nullptr, &value);
  CloseHandle(handle);
}

int Fail(const std::string& message, int code) {
  standin::PrintError("orboglue: error: " + message + "\n");
  return code;
}

int Codegen(const fs::path& manifest_path) {
  std::wstring run_log = standin::Setting(L"ORBOGLUE_LOG");
  if (!run_log.empty()) standin::AppendLine(run_log, "codegen " + util::WideToUtf8(fs::current_path().wstring()));
  std::string manifest_text = util::ReadFileText(manifest_path);
  if (manifest_text.empty()) return Fail("cannot read the project file " + util::WideToUtf8(manifest_path.wstring()), 1);
  Manifest manifest = ReadManifest(manifest_text);
  if (manifest.file_path.empty() || manifest.out_directory_path.empty()) return Fail("the project file names no entry point", 1);
  // Relative names resolve against the current folder (the build folder when the setup runs us), so
  // a run from the wrong folder fails here.
  for (const std::string& include : manifest.includes) {
    if (!fs::exists(fs::path(util::Utf8ToWide(include)))) return Fail("cannot open the included file " + include, 1);
  }
  std::string xex = util::ReadFileText(util::Utf8ToWide(manifest.file_path));
  if (xex.empty()) return Fail("cannot read the executable " + manifest.file_path, 1);
  standin::Print("orboglue: translating " + manifest.file_path + "\n");

  standin::Wait(standin::SettingNumber(L"ORBOGLUE_MS", 0));
  int64_t code = standin::SettingNumber(L"ORBOGLUE_FAIL_CODE", 0);
  if (code != 0) return Fail("simulated failure", static_cast<int>(code));

  fs::path out = util::Utf8ToWide(manifest.out_directory_path);
  WriteOutput(out / L"kvr_pch.h", util::Format("#pragma once\n#include <cstdint>\n// executable: %llu bytes, fnv1a %llu\n",
                                                       static_cast<unsigned long long>(xex.size()),
                                                       static_cast<unsigned long long>(Fnv1a(xex))));
  if (standin::SettingNumber(L"ORBOGLUE_NO_CPP", 0) != 0) return 0;
  WriteOutput(out / L"kvr_init.cpp", "#include \"kvr_pch.h\"\nvoid kvr_init() {}\n");
  std::vector<uint64_t> sizes = PartSizes();
  for (size_t i = 0; i < sizes.size(); ++i) {
    WriteOutput(out / util::Utf8ToWide(util::Format("kvr_part_%03zu.cpp", i)), PartText(xex, static_cast<int>(i), sizes[i]));
  }
  standin::Print(util::Format("orboglue: wrote %zu parts\n", sizes.size()));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 || std::wstring(argv[1]) != L"codegen") return Fail("usage: orboglue codegen <manifest>", 2);
  return Codegen(argv[2]);
}
