// `tar.exe -xf archive.zip`: unpacks a zip archive's stored and deflated members into the current
// folder. A damaged archive, or a member named to land outside the current folder, fails the run.
// As Windows' own, it reads its command line in the ANSI code page.
#include <windows.h>
#include <shellapi.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "standin.h"
#include "util/files.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;

struct Member {
  std::string name;
  uint16_t flags = 0, method = 0;
  uint32_t crc = 0, packed_size = 0, size = 0, header_offset = 0;
};

uint32_t Read(const std::string& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Absolute names, drive letters and ".." components could reach outside the current folder.
bool SafeName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos) return false;
  size_t start = 0;
  for (size_t end = 0; end <= name.size(); ++end) {
    if (end < name.size() && name[end] != '/' && name[end] != '\\') continue;
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

// The central directory, or an error sentence.
std::string ReadDirectory(const std::string& zip, std::vector<Member>& members) {
  if (zip.size() < 22) return "not a zip archive";
  size_t end = std::string::npos;
  for (size_t at = zip.size() - 22;; --at) {
    if (Read(zip, at, 4) == 0x06054b50) {
      end = at;
      break;
    }
    if (at == 0 || zip.size() - at > 22 + 65535) break;
  }
  if (end == std::string::npos) return "not a zip archive";
  uint32_t count = Read(zip, end + 10, 2), offset = Read(zip, end + 16, 4);
  size_t at = offset;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 46 > end || Read(zip, at, 4) != 0x02014b50) return "damaged central directory";
    Member member;
    member.flags = static_cast<uint16_t>(Read(zip, at + 8, 2));
    member.method = static_cast<uint16_t>(Read(zip, at + 10, 2));
    member.crc = Read(zip, at + 16, 4);
    member.packed_size = Read(zip, at + 20, 4);
    member.size = Read(zip, at + 24, 4);
    size_t name_length = Read(zip, at + 28, 2);
    member.header_offset = Read(zip, at + 42, 4);
    if (at + 46 + name_length > end) return "damaged central directory";
    member.name = zip.substr(at + 46, name_length);
    if (!SafeName(member.name)) return "refusing a member outside the current folder: " + member.name;
    if (member.flags & 1) return "encrypted members are not supported: " + member.name;
    members.push_back(member);
    at += 46 + name_length + Read(zip, at + 30, 2) + Read(zip, at + 32, 2);
  }
  return {};
}

// The member's bytes, or an error sentence in `error`.
std::string Unpack(const std::string& zip, const Member& member, std::string& error) {
  size_t at = member.header_offset;
  if (at + 30 > zip.size() || Read(zip, at, 4) != 0x04034b50) {
    error = "damaged member " + member.name;
    return {};
  }
  size_t data = at + 30 + Read(zip, at + 26, 2) + Read(zip, at + 28, 2);
  if (data > zip.size() || zip.size() - data < member.packed_size) {
    error = "truncated member " + member.name;
    return {};
  }
  std::string bytes(member.size, '\0');
  if (member.method == 0 && member.packed_size == member.size) {
    std::memcpy(bytes.data(), zip.data() + data, member.size);
  } else if (member.method == 8) {
    z_stream stream{};
    inflateInit2(&stream, -MAX_WBITS);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
    stream.avail_in = member.packed_size;
    stream.next_out = reinterpret_cast<Bytef*>(bytes.data());
    stream.avail_out = member.size;
    int result = inflate(&stream, Z_FINISH);
    bool whole = result == Z_STREAM_END && stream.total_out == member.size;
    inflateEnd(&stream);
    if (!whole) error = "damaged member " + member.name;
  } else {
    error = util::Format("unsupported compression %u in %s", member.method, member.name.c_str());
  }
  if (error.empty() && crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), member.size) != member.crc) {
    error = "checksum mismatch in " + member.name;
  }
  return bytes;
}

int Extract(const fs::path& archive) {
  if (!fs::is_regular_file(archive)) {
    standin::PrintError("tar.exe: Error opening archive: Failed to open '" + util::WideToUtf8(archive.wstring()) + "'\n");
    return 1;
  }
  std::string zip = util::ReadFileText(archive);
  std::vector<Member> members;
  std::string error = ReadDirectory(zip, members);
  for (size_t i = 0; i < members.size() && error.empty(); ++i) {
    std::string bytes = Unpack(zip, members[i], error);
    if (!error.empty()) break;
    fs::path target = fs::current_path() / fs::path(util::Utf8ToWide(members[i].name)).make_preferred();
    std::error_code ignored;
    if (members[i].name.back() == '/' || members[i].name.back() == '\\') {
      fs::create_directories(target, ignored);
    } else if (!util::WriteFileText(target, bytes)) {
      error = "cannot write " + members[i].name;
    }
  }
  if (error.empty()) return 0;
  standin::PrintError("tar.exe: " + error + "\n");
  return 1;
}

// Windows' tar.exe is a program of the ANSI code page: its command line reaches it converted to that
// code page, where a character the code page lacks becomes another ('?' or a look-alike).
std::vector<std::wstring> AnsiArguments() {
  std::wstring line = GetCommandLineW();
  int size = WideCharToMultiByte(CP_ACP, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string ansi(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, line.c_str(), -1, ansi.data(), size, nullptr, nullptr);
  size = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, nullptr, 0);
  std::wstring seen(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, seen.data(), size);
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(seen.c_str(), &count);
  std::vector<std::wstring> arguments(argv + 1, argv + count);
  LocalFree(argv);
  return arguments;
}

}  // namespace

int wmain() {
  std::vector<std::wstring> args = AnsiArguments();
  std::wstring run_log = standin::Setting(L"TAR_LOG");
  if (!run_log.empty()) standin::AppendLine(run_log, util::WideToUtf8(GetCommandLineW()));
  if (args.size() == 2 && args[0] == L"-xf") return Extract(args[1]);
  if (args.size() == 3 && args[0] == L"-x" && args[1] == L"-f") return Extract(args[2]);
  standin::PrintError("usage: tar.exe -xf archive.zip\n");
  return 1;
}
