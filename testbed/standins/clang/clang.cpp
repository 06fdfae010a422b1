// The compiler driver: takes its arguments from the command line and @response files, checks its
// inputs and environment, and writes the precompiled header, object or linked program they ask for.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "standin.h"
#include "util/env.h"
#include "util/files.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;

enum class Mode { Header, Compile, Link };

struct Request {
  Mode mode = Mode::Link;
  std::vector<std::string> inputs;  // every file the run reads
  std::string source;               // the compiled source (empty for a link)
  std::string output;
  std::string dependency_file;      // -MF: where a make-style list of the files read goes
  bool user_dependencies = false;   // -MMD: the list leaves out system headers
  std::string precompiled_header;   // -include-pch: the header whose inputs must be unchanged
  bool debug_info = false;          // a link with /DEBUG also writes <output stem>.pdb
  bool crash_diagnostics = true;    // a crash writes a reproducer into %TEMP% unless -fno-crash-diagnostics
  std::vector<fs::path> include_folders;  // -I, searched before the system folders
  std::vector<fs::path> system_folders;   // -isystem, then %INCLUDE%
  std::vector<fs::path> library_folders;  // -L, searched after the current folder and before %LIB%
  std::vector<std::string> libraries;     // -lname and --dependent-lib=name, then the driver's own
  bool default_libraries = true;          // the driver adds libcmt and oldnames unless told not to
};

// What a header compile read: each file once, in the order met, and whether a system folder gave it.
struct FileRead {
  fs::path path;
  bool system = false;
};

std::vector<fs::path> Folders(const std::wstring& list) {
  std::vector<fs::path> folders;
  std::wistringstream items(list);
  for (std::wstring item; std::getline(items, item, L';');) {
    if (!item.empty()) folders.push_back(item);
  }
  return folders;
}

// Whitespace separates arguments; double quotes group without escapes, which is all our paths need.
void Tokenize(const std::string& text, std::vector<std::string>& out) {
  std::string current;
  bool quoted = false, any = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
      if (any) out.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) out.push_back(current);
}

std::vector<std::string> ExpandArguments(int argc, wchar_t** argv, std::string& missing) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string arg = util::WideToUtf8(argv[i]);
    if (arg.size() > 1 && arg[0] == '@') {
      fs::path file = util::Utf8ToWide(arg.substr(1));
      if (!fs::exists(file)) missing = arg.substr(1);
      Tokenize(util::ReadFileText(file), args);
    } else {
      args.push_back(arg);
    }
  }
  return args;
}

Request Parse(const std::vector<std::string>& args) {
  Request request;
  bool compile_only = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool has_next = i + 1 < args.size();
    if (arg == "-o" && has_next) {
      request.output = args[++i];
    } else if (arg == "-MF" && has_next) {
      request.dependency_file = args[++i];
    } else if (arg == "-MMD") {
      request.user_dependencies = true;
    } else if (arg.rfind("-I", 0) == 0 && arg.size() > 2) {
      request.include_folders.push_back(util::Utf8ToWide(arg.substr(2)));
    } else if (arg == "-isystem" && has_next) {
      request.system_folders.push_back(util::Utf8ToWide(args[++i]));
    } else if (arg.rfind("-L", 0) == 0 && arg.size() > 2) {
      request.library_folders.push_back(util::Utf8ToWide(arg.substr(2)));
    } else if (arg.rfind("-l", 0) == 0 && arg.size() > 2) {
      request.libraries.push_back(arg.substr(2) + ".lib");
    } else if (arg == "-nostdlib" || arg == "-nodefaultlibs") {
      request.default_libraries = false;
    } else if (arg == "-fno-crash-diagnostics") {
      request.crash_diagnostics = false;
    } else if (arg == "-c") {
      compile_only = true;
    } else if ((arg == "-x" || arg == "-Xlinker") && has_next) {
      ++i;
    } else if (arg == "-Xclang" && has_next) {
      const std::string& inner = args[++i];
      if (inner == "-emit-pch") request.mode = Mode::Header;
      if (inner.rfind("--dependent-lib=", 0) == 0) request.libraries.push_back(inner.substr(16) + ".lib");
      bool names_file = inner == "-include" || inner == "-include-pch";
      if (names_file && i + 2 < args.size() && args[i + 1] == "-Xclang") {
        if (inner == "-include-pch") request.precompiled_header = args[i + 2];
        request.inputs.push_back(args[i + 2]);
        i += 2;
      }
    } else if (arg.rfind("-Wl,", 0) == 0) {
      if (util::AsciiLower(arg) == "-wl,/debug") request.debug_info = true;
    } else if (!arg.empty() && arg[0] != '-') {
      request.inputs.push_back(arg);
      if (request.source.empty()) request.source = arg;
    }
  }
  if (request.mode != Mode::Header) request.mode = compile_only ? Mode::Compile : Mode::Link;
  if (request.mode == Mode::Link) request.source.clear();
  for (const fs::path& folder : Folders(util::GetEnv(L"INCLUDE"))) request.system_folders.push_back(folder);
  if (request.default_libraries) {
    request.libraries.push_back("libcmt.lib");
    request.libraries.push_back("oldnames.lib");
  }
  return request;
}

// The file an #include line names, as clang looks for it: a quoted name first beside the file that
// includes it, then in the -I folders, then in the system folders; a name in angle brackets from the
// -I folders on. False when no folder has it.
bool FindInclude(const Request& request, const fs::path& includer, const std::string& name, bool quoted,
                 FileRead& found) {
  fs::path wanted = util::Utf8ToWide(name);
  if (wanted.is_absolute()) {
    found = {wanted, false};
    return fs::exists(wanted);
  }
  std::vector<FileRead> candidates;
  if (quoted) candidates.push_back({includer.parent_path() / wanted, false});
  for (const fs::path& folder : request.include_folders) candidates.push_back({folder / wanted, false});
  for (const fs::path& folder : request.system_folders) candidates.push_back({folder / wanted, true});
  for (const FileRead& candidate : candidates) {
    if (!fs::is_regular_file(candidate.path)) continue;
    found = candidate;
    return true;
  }
  return false;
}

bool SameName(const fs::path& a, const fs::path& b) {
  auto name = [](const fs::path& path) { return util::AsciiLower(path.lexically_normal().make_preferred().wstring()); };
  return name(a) == name(b);
}

// The name of an #include line and whether it was quoted; empty for any other line.
std::string IncludedName(const std::string& line, bool& quoted) {
  size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos || line.compare(at, 8, "#include") != 0) return {};
  size_t open = line.find_first_not_of(" \t", at + 8);
  if (open == std::string::npos || (line[open] != '"' && line[open] != '<')) return {};
  quoted = line[open] == '"';
  size_t close = line.find(quoted ? '"' : '>', open + 1);
  return close == std::string::npos ? std::string() : line.substr(open + 1, close - open - 1);
}

// The files a header compile reads: its inputs, then every file their #include lines name, at any
// depth, each once, system headers included. Parts take the header precompiled, so for them only
// the inputs count. An #include no folder answers is clang's fatal error, in `error`.
std::vector<FileRead> FilesRead(const Request& request, std::string& error) {
  std::vector<FileRead> files;
  for (const std::string& input : request.inputs) files.push_back({util::Utf8ToWide(input), false});
  if (request.mode != Mode::Header) return files;
  for (size_t next = 0; next < files.size() && files.size() < 1000; ++next) {
    std::istringstream lines(util::ReadFileText(files[next].path));
    for (std::string line; std::getline(lines, line);) {
      bool quoted = false;
      std::string name = IncludedName(line, quoted);
      if (name.empty()) continue;
      FileRead found;
      if (!FindInclude(request, files[next].path, name, quoted, found)) {
        error = util::WideToUtf8(files[next].path.wstring()) + ": fatal error: '" + name + "' file not found";
        return files;
      }
      auto same = [&found](const FileRead& file) { return SameName(file.path, found.path); };
      if (std::find_if(files.begin(), files.end(), same) == files.end()) files.push_back(found);
    }
  }
  return files;
}

std::vector<fs::path> Paths(const std::vector<FileRead>& files, bool user_only) {
  std::vector<fs::path> paths;
  for (const FileRead& file : files) {
    if (!user_only || !file.system) paths.push_back(file.path);
  }
  return paths;
}

// The library lld-link cannot find, as it looks: the current folder, the -L folders, then %LIB%.
// Empty when it finds them all.
std::string MissingLibrary(const Request& request) {
  std::vector<fs::path> folders = {fs::current_path()};
  folders.insert(folders.end(), request.library_folders.begin(), request.library_folders.end());
  for (const fs::path& folder : Folders(util::GetEnv(L"LIB"))) folders.push_back(folder);
  for (const std::string& library : request.libraries) {
    auto has = [&library](const fs::path& folder) { return fs::is_regular_file(folder / util::Utf8ToWide(library)); };
    if (std::none_of(folders.begin(), folders.end(), has)) return library;
  }
  return {};
}

uint64_t InputBytes(const std::vector<fs::path>& files) {
  uint64_t total = 0;
  for (const fs::path& file : files) {
    std::error_code error;
    uint64_t size = fs::file_size(file, error);
    if (!error) total += size;
  }
  return total;
}

// Seconds since 1970, as clang keeps a file's time in a precompiled header.
int64_t ModifiedSeconds(const fs::path& file) {
  uint64_t time = util::LastWriteTime(file);
  return time == 0 ? 0 : static_cast<int64_t>(time / 10000000ull) - 11644473600ll;
}

// A precompiled header remembers the size and time of every file it read, as clang's does.
std::string HeaderInputLines(const std::vector<fs::path>& files) {
  std::string text;
  for (const fs::path& file : files) {
    std::error_code error;
    uint64_t size = fs::file_size(file, error);
    text += util::Format("input %llu %lld\t", static_cast<unsigned long long>(error ? 0 : size),
                         static_cast<long long>(ModifiedSeconds(file))) +
            util::WideToUtf8(file.wstring()) + "\n";
  }
  return text;
}

// Clang refuses a precompiled header once any file it read has another size or time. Empty when it
// is usable, else the diagnostic.
std::string StaleHeaderInput(const std::string& pch) {
  std::istringstream lines(util::ReadFileText(util::Utf8ToWide(pch)));
  for (std::string line; std::getline(lines, line);) {
    unsigned long long size = 0;
    long long seconds = 0;
    size_t tab = line.find('\t');
    if (line.rfind("input ", 0) != 0 || tab == std::string::npos ||
        std::sscanf(line.c_str(), "input %llu %lld", &size, &seconds) != 2) {
      continue;
    }
    fs::path file = util::Utf8ToWide(line.substr(tab + 1));
    std::error_code error;
    uint64_t now_size = fs::file_size(file, error);
    if (error) return "file '" + line.substr(tab + 1) + "' not found, referenced by precompiled header '" + pch + "'";
    if (now_size != size) return "file '" + line.substr(tab + 1) + "' has been modified since the precompiled header '" + pch + "' was built: size changed";
    if (ModifiedSeconds(file) != seconds) return "file '" + line.substr(tab + 1) + "' has been modified since the precompiled header '" + pch + "' was built: mtime changed";
  }
  return {};
}

// clang's -MD output: "target: input \\" lines, spaces in names escaped.
std::string DependencyText(const std::string& target, const std::vector<fs::path>& files) {
  auto escaped = [](const std::string& name) {
    std::string text;
    for (char c : name) text += c == ' ' ? std::string("\\ ") : c == '#' ? std::string("\\#") : std::string(1, c);
    return text;
  };
  std::string text = escaped(target) + ":";
  for (const fs::path& file : files) text += " \\\n  " + escaped(util::WideToUtf8(file.wstring()));
  return text + "\n";
}

// The linked game is a runnable program when a game stand-in can be found.
std::string LinkedProgram() {
  fs::path game = standin::Setting(L"CLANG_GAME", (util::ProgramFolder() / L"kvr.exe").wstring());
  std::string bytes = util::ReadFileText(game);
  return bytes.empty() ? std::string("KVRTB linked program\n") : bytes;
}

std::string OutputBytes(const Request& request, const std::vector<fs::path>& files) {
  const char* kinds[] = {"precompiled header", "object", "program"};
  if (request.mode == Mode::Link) return LinkedProgram();
  std::string text = util::Format("KVRTB %s of %s (%llu input bytes)\n", kinds[static_cast<int>(request.mode)],
                                  request.source.c_str(), static_cast<unsigned long long>(InputBytes(files)));
  return request.mode == Mode::Header ? text + HeaderInputLines(files) : text;
}

int PrintVersion() {
  std::wstring text = standin::Setting(L"CLANG_VERSION_OUTPUT");
  if (text.empty()) {
    text = L"clang version " + standin::Setting(L"CLANG_VERSION", L"19.1.5") +
           L"\nTarget: x86_64-pc-windows-msvc\nThread model: posix\nInstalledDir: " + util::ProgramFolder().wstring() + L"\n";
  }
  standin::Print(util::WideToUtf8(text));
  return 0;
}

uint64_t FileTimeValue(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// One line per run for timing measurements: the run's name, when the process was created and when
// its work ended, both in 100 ns units. Creation comes from the system, so starting the process
// counts as part of the run, as the program that started it sees it.
void RecordTimes(const std::string& name) {
  std::wstring times_file = standin::Setting(L"CLANG_TIMES");
  if (times_file.empty()) return;
  FILETIME created{}, exited{}, kernel{}, user{}, now{};
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  GetSystemTimePreciseAsFileTime(&now);
  standin::AppendLine(times_file, util::Format("%s %llu %llu", name.c_str(),
                                               static_cast<unsigned long long>(FileTimeValue(created)),
                                               static_cast<unsigned long long>(FileTimeValue(now))));
}

int Fail(const std::string& message, int code) {
  standin::PrintError("clang++: error: " + message + "\n");
  return code;
}

// A crash in clang's front end, as an out-of-memory part has one: the driver catches it, says so
// and, unless told not to, writes the source preprocessed and a script to run it again into %TEMP%,
// as big as everything the source read. On Windows it then ends with 1.
int Crash(const Request& request, const std::vector<fs::path>& files) {
  standin::PrintError("PLEASE submit a bug report to https://github.com/llvm/llvm-project/issues/ and include the "
                      "crash backtrace, preprocessed source, and associated run script.\nException Code: 0xC0000005\n");
  standin::PrintError("clang++: error: clang frontend command failed due to signal (use -v to see invocation)\n");
  if (!request.crash_diagnostics) return 1;
  wchar_t temp[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  fs::path stem = fs::path(std::wstring(temp, length)) /
                  (fs::path(util::Utf8ToWide(request.source)).stem().wstring() + L"-" + std::to_wstring(GetCurrentProcessId()));
  std::string preprocessed;
  for (const fs::path& file : files) preprocessed += util::ReadFileText(file);
  fs::path source = stem;
  fs::path script = stem;
  source += L".cpp";
  script += L".sh";
  util::WriteFileText(source, preprocessed);
  util::WriteFileText(script, "\"clang++\" \"-cc1\" \"" + util::WideToUtf8(source.filename().wstring()) + "\"\n");
  standin::PrintError("clang++: note: diagnostic msg:\n********************\n\nPLEASE ATTACH THE FOLLOWING FILES TO THE BUG "
                      "REPORT:\nPreprocessed source(s) and associated run script(s) are located at:\n"
                      "clang++: note: diagnostic msg: " + util::WideToUtf8(source.wstring()) + "\n" +
                      "clang++: note: diagnostic msg: " + util::WideToUtf8(script.wstring()) + "\n");
  return 1;
}

// The name a failure list matches: the compiled source's file name, or the linked program's.
std::wstring RunName(const Request& request) {
  return fs::path(util::Utf8ToWide(request.source.empty() ? request.output : request.source)).filename().wstring();
}

int Compile(const Request& request) {
  if (util::GetEnv(L"VCToolsInstallDir").empty()) {
    return Fail("unable to find a Visual Studio installation; try running Clang from a developer command prompt", 1);
  }
  if (request.output.empty() || request.inputs.empty()) return Fail("no input files or no output named", 1);
  for (const std::string& input : request.inputs) {
    if (!fs::exists(fs::path(util::Utf8ToWide(input)))) return Fail("no such file or directory: '" + input + "'", 1);
  }
  std::wstring run_log = standin::Setting(L"CLANG_LOG");
  const char* verbs[] = {"header", "compile", "link"};
  if (!run_log.empty()) {
    standin::AppendLine(run_log, std::string(verbs[static_cast<int>(request.mode)]) + " " + util::WideToUtf8(RunName(request)));
  }
  if (!request.precompiled_header.empty()) {
    if (std::string stale = StaleHeaderInput(request.precompiled_header); !stale.empty()) return Fail(stale, 1);
  }
  std::string include_error;
  std::vector<FileRead> read = FilesRead(request, include_error);
  if (!include_error.empty()) return Fail(include_error, 1);
  if (request.mode == Mode::Link) {
    if (std::string library = MissingLibrary(request); !library.empty()) {
      standin::PrintError("lld-link: error: could not open '" + library + "': no such file or directory\n");
      return Fail("linker command failed with exit code 1 (use -v to see invocation)", 1);
    }
  }
  std::vector<fs::path> files = Paths(read, false);
  uint64_t input_bytes = InputBytes(files);
  fs::path output = util::Utf8ToWide(request.output);
  standin::PendingFile main_file, debug_file;
  if (!standin::Begin(main_file, output, OutputBytes(request, files))) return Fail("unable to open output file '" + request.output + "'", 1);
  if (request.debug_info) {
    fs::path pdb = output;
    pdb.replace_extension(L".pdb");
    standin::Begin(debug_file, pdb, "KVRTB debug database of " + request.output + "\n");
  }
  int64_t rate = standin::SettingNumber(L"CLANG_BYTES_PER_SECOND", 0);
  if (rate > 0) standin::SpendCpu(static_cast<int64_t>(input_bytes * 1000 / static_cast<uint64_t>(rate)));

  std::wstring diagnostic = standin::Setting(L"CLANG_DIAGNOSTIC");
  std::string where = request.source.empty() ? std::string("lld-link") : request.source + ":1:1";
  if (!diagnostic.empty()) standin::PrintError(where + ": warning: " + util::WideToUtf8(diagnostic) + "\n");
  if (request.mode != Mode::Link && standin::ListHas(standin::Setting(L"CLANG_CRASH"), RunName(request))) {
    standin::Discard(main_file);
    return Crash(request, files);
  }
  if (standin::ListHas(standin::Setting(L"CLANG_FAIL"), RunName(request))) {
    standin::Discard(main_file);
    if (request.debug_info) standin::Discard(debug_file);
    standin::PrintError(where + ": error: simulated failure\n");
    return static_cast<int>(standin::SettingNumber(L"CLANG_FAIL_CODE", 1));
  }
  if (request.debug_info && !standin::Commit(debug_file)) return Fail("unable to write the debug database", 1);
  if (!standin::Commit(main_file)) return Fail("unable to rename temporary '" + util::WideToUtf8(main_file.temporary.wstring()) + "'", 1);
  if (!request.dependency_file.empty() &&
      !util::WriteFileText(util::Utf8ToWide(request.dependency_file),
                           DependencyText(request.output, Paths(read, request.user_dependencies)))) {
    return Fail("unable to open output file '" + request.dependency_file + "'", 1);
  }
  RecordTimes(util::WideToUtf8(RunName(request)));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wstring(argv[1]) == L"--version") return PrintVersion();
  std::string missing;
  std::vector<std::string> args = ExpandArguments(argc, argv, missing);
  if (!missing.empty()) return Fail("no such file or directory: '@" + missing + "'", 1);
  return Compile(Parse(args));
}
