// KVRSetup.exe starts from folders that hold files the user did not choose: Downloads, and the game
// folder as the launcher. Windows maps a KnownDLL from the system folder whatever lies beside the
// program, but looks for any other DLL of the import table in the program's folder first.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/child_path.h"
#include "util/files.h"
#include "util/text.h"

namespace {

// The KnownDLLs of Windows 10 and 11 (the values under
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs), in lower case; ntdll.dll is
// mapped by the kernel before any search.
const std::set<std::string> kKnownDlls = {
    "advapi32.dll", "clbcatq.dll",  "combase.dll",  "comdlg32.dll", "coml2.dll",    "difxapi.dll",
    "gdi32.dll",    "gdiplus.dll",  "imagehlp.dll", "imm32.dll",    "kernel32.dll", "msctf.dll",
    "msvcrt.dll",   "normaliz.dll", "nsi.dll",      "ole32.dll",    "oleaut32.dll", "psapi.dll",
    "rpcrt4.dll",   "sechost.dll",  "setupapi.dll", "shcore.dll",   "shell32.dll",  "shlwapi.dll",
    "user32.dll",   "wldap32.dll",  "ws2_32.dll",   "ntdll.dll"};

template <typename Record>
bool ReadAt(const std::string& image, size_t offset, Record& record) {
  if (offset > image.size() || image.size() - offset < sizeof(Record)) return false;
  std::memcpy(&record, image.data() + offset, sizeof(Record));
  return true;
}

// The DLL names (lower case) of a 64-bit PE image's import table; `error` says why it cannot be read.
std::vector<std::string> ImportedDlls(const std::string& image, std::string& error) {
  IMAGE_DOS_HEADER dos;
  IMAGE_NT_HEADERS64 nt;
  if (!ReadAt(image, 0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || !ReadAt(image, dos.e_lfanew, nt) ||
      nt.Signature != IMAGE_NT_SIGNATURE || nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    error = "not a 64-bit PE image";
    return {};
  }
  size_t sections_at = dos.e_lfanew + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
  auto file_offset = [&](DWORD rva) -> size_t {
    for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
      IMAGE_SECTION_HEADER section;
      if (!ReadAt(image, sections_at + i * sizeof(section), section)) break;
      if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData) {
        return section.PointerToRawData + (rva - section.VirtualAddress);
      }
    }
    return std::string::npos;
  };
  std::vector<std::string> names;
  size_t at = file_offset(nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress);
  for (IMAGE_IMPORT_DESCRIPTOR entry; ReadAt(image, at, entry) && entry.Name != 0; at += sizeof(entry)) {
    size_t name_at = file_offset(entry.Name);
    size_t end = name_at == std::string::npos ? name_at : image.find('\0', name_at);
    if (end == std::string::npos) {
      error = "an import names no DLL";
      return {};
    }
    names.push_back(util::AsciiLower(image.substr(name_at, end - name_at)));
  }
  if (names.empty()) error = "no import table";
  return names;
}

TEST(ImportsTest, KVRSetupImportsOnlyKnownDlls) {
  std::string error;
  std::vector<std::string> imports = ImportedDlls(util::ReadFileText(KvrSetupPath()), error);
  ASSERT_EQ(error, "");
  // Every program imports kernel32: finding it shows the table was read.
  EXPECT_NE(std::find(imports.begin(), imports.end(), "kernel32.dll"), imports.end());
  for (const std::string& dll : imports) {
    EXPECT_TRUE(kKnownDlls.count(dll)) << dll << " is not a KnownDLL: Windows would look for it beside the program";
  }
}

TEST(ImportsTest, TheReaderSeesDllsOutsideTheTable) {
  std::string error;
  EXPECT_TRUE(ImportedDlls("MZ and nothing more", error).empty());
  EXPECT_EQ(error, "not a 64-bit PE image");
  // The system's own d3d11.dll builds on DLLs that are no KnownDLLs (dxgi.dll on Windows).
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  error.clear();
  std::vector<std::string> imports = ImportedDlls(util::ReadFileText(std::filesystem::path(system) / L"d3d11.dll"), error);
  ASSERT_EQ(error, "");
  EXPECT_TRUE(std::any_of(imports.begin(), imports.end(), [](const std::string& dll) { return !kKnownDlls.count(dll); }))
      << testing::PrintToString(imports);
}

}  // namespace
