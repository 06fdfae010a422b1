#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "standin_support.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Flags every compile shares. The -I folder is never created here, so system headers can only come
// through the INCLUDE folders.
const char kFlags[] = "-march=x86-64-v2 -O3 -std=gnu++23 -Wno-everything -I\"C:/no such sdk/include\"";

// A build folder with a translated header and two parts, compiled the way the setup drives clang++,
// and the system's headers and libraries where INCLUDE and LIB point.
struct BuildFolder {
  BuildFolder() {
    // Each library file holds only the archive signature line, so the link's search finds a file
    // under each name. A test makes a library missing by deleting one of them.
    for (const wchar_t* library : {L"kernel32.lib", L"user32.lib", L"libcmt.lib", L"oldnames.lib"}) {
      util::WriteFileText(libraries / library, "!<arch>\n");
    }
    // One 4000-character line of slashes is a comment, giving the header bulk but no declarations.
    // Tests that need includes overwrite it.
    util::WriteFileText(generated / L"kvr_pch.h", std::string(4000, '/') + "\n");
    util::WriteFileText(generated / L"part_a.cpp", "int a;\n");
    util::WriteFileText(generated / L"part_b.cpp", "int b;\n");
    // This wrapper marks everything it pulls in as a system header. Header and Part both
    // force-include it with -Xclang -include.
    util::WriteFileText(obj / L"kvr_pch.hxx", "#pragma clang system_header\n#include " +
                                                  QuotedForward(generated / L"kvr_pch.h") + "\n");
    // Header compiles this file as c++-header; the real content arrives through the forced
    // include.
    util::WriteFileText(obj / L"kvr_pch.hxx.cxx", "/* the shared header of the translated code */\n");
  }
  // Writes the response file and runs clang++ on it, its output going to the log.
  int32_t Run(const std::string& arguments, const std::wstring& name) {
    // The response file and the log are both named after `name`, so a later run with the same name
    // overwrites them. Log reads the same obj/<name>.log.
    fs::path rsp = obj / (name + L".rsp");
    util::WriteFileText(rsp, arguments);
    // cancel stays null unless a test points it at a flag, which lets that test end the run from
    // another thread.
    return util::RunProcess(util::Quote(StandinPath(L"clang++.exe").wstring()) + L" @" + util::Quote(rsp.wstring()),
                            nullptr, obj / (name + L".log"), NORMAL_PRIORITY_CLASS, cancel);
  }
  // `extra` is appended right after the output path, so it must start with a space, as in " -MD
  // -MF ...".
  int32_t Header(const std::string& extra = {}) {
    return Run(std::string(kFlags) + " -Xclang -emit-pch -Xclang -include -Xclang " + QuotedForward(obj / L"kvr_pch.hxx") +
                   " -x c++-header " + QuotedForward(obj / L"kvr_pch.hxx.cxx") + " -o " + QuotedForward(Pch()) + extra,
               L"kvr_pch");
  }
  // Needs the .pch that Header writes. Without it the compile fails with "no such file or
  // directory" and writes no object.
  int32_t Part(const std::wstring& stem) {
    return Run(std::string(kFlags) + " -Xclang -include-pch -Xclang " + QuotedForward(Pch()) +
                   " -Xclang -include -Xclang " + QuotedForward(obj / L"kvr_pch.hxx") + " -c " +
                   QuotedForward(generated / (stem + L".cpp")) + " -o " + QuotedForward(obj / (stem + L".obj")),
               stem);
  }
  // The response file has one item per line, and `extra` joins the first line, so it needs a
  // leading space. Only kernel32 and user32 are named; libcmt.lib and oldnames.lib are the
  // driver's default libraries, which -nostdlib drops. The program lands in the temporary folder's
  // root, not in obj.
  int32_t Link(const std::string& extra = {}) {
    std::string text = "-fuse-ld=lld -O3 -Xlinker /subsystem:windows -Wl,/DEBUG -Wl,/PDBALTPATH:kvr.pdb" + extra + "\n";
    for (const wchar_t* stem : {L"part_a", L"part_b"}) text += QuotedForward(obj / (std::wstring(stem) + L".obj")) + "\n";
    text += "-lkernel32\n-luser32\n-o " + QuotedForward(temp.path / L"kvr.exe") + "\n";
    return Run(text, L"link");
  }
  fs::path Pch() const { return obj / L"kvr_pch.hxx.pch"; }
  std::string Log(const std::wstring& name) const { return util::ReadFileText(obj / (name + L".log")); }
  // Files whose names show an unfinished write.
  int TemporaryFiles() const {
    int count = 0;
    for (const fs::path& folder : {obj, temp.path}) {
      for (const auto& entry : fs::directory_iterator(folder)) count += entry.path().extension() == L".tmp";
    }
    return count;
  }

  // Declared first because the path members below are built from temp.path, and members initialise
  // in declaration order.
  TempFolder temp;
  fs::path generated = temp.path / L"generated" / L"default";
  fs::path obj = temp.path / L"obj";
  fs::path system_include = temp.path / L"include";
  fs::path libraries = temp.path / L"lib";
  std::atomic<bool>* cancel = nullptr;
  // The header build refuses to run once this variable is removed.
  ScopedEnv tools{L"VCToolsInstallDir", L"C:\\VC\\Tools\\MSVC\\14.44.35207\\"};
  // Points INCLUDE at a folder this fixture never creates. A test can set INCLUDE again with its
  // own ScopedEnv.
  ScopedEnv include{L"INCLUDE", system_include.wstring()};
  ScopedEnv lib{L"LIB", libraries.wstring()};
};

TEST(StandinClangTest, VersionOutputIsConfigurable) {
  EXPECT_EQ(RunStandin(L"clang++.exe", L"--version").output.rfind("clang version 19.1.5\n", 0), 0u);
  {
    // KVRTB_CLANG_VERSION changes only the number in the usual first line.
    ScopedEnv version(L"KVRTB_CLANG_VERSION", L"20.1.0");
    StandinRun run = RunStandin(L"clang++.exe", L"--version");
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.output.rfind("clang version 20.1.0\n", 0), 0u);
  }
  // KVRTB_CLANG_VERSION_OUTPUT replaces the whole output, first line included.
  ScopedEnv whole(L"KVRTB_CLANG_VERSION_OUTPUT", L"LLVM compiler 20\n");
  EXPECT_EQ(RunStandin(L"clang++.exe", L"--version").output, "LLVM compiler 20\n");
}

TEST(StandinClangTest, ACopyReadsTheSettingsFileBesideItUnlessTheEnvironmentSetsThem) {
  TempFolder instance;
  fs::path copy = instance.path / L"clang++.exe";
  fs::copy_file(StandinPath(L"clang++.exe"), copy);
  // CRLF line ends and an unrelated key must not stop the copy from reading its version.
  util::WriteFileText(instance.path / L"testbed.ini", "KVRTB_OTHER=1\r\nKVRTB_CLANG_VERSION=17.0.3\r\n");
  std::string output;
  util::RunProcess(util::Quote(copy.wstring()) + L" --version", nullptr, {}, NORMAL_PRIORITY_CLASS, nullptr, &output);
  EXPECT_EQ(output.rfind("clang version 17.0.3\n", 0), 0u) << output;
  // The environment's value wins over the file's.
  ScopedEnv version(L"KVRTB_CLANG_VERSION", L"18.1.8");
  output.clear();
  util::RunProcess(util::Quote(copy.wstring()) + L" --version", nullptr, {}, NORMAL_PRIORITY_CLASS, nullptr, &output);
  EXPECT_EQ(output.rfind("clang version 18.1.8\n", 0), 0u) << output;
}

TEST(StandinClangTest, HeaderPartsAndLinkWriteTheirOutputsAndNoTemporaries) {
  BuildFolder build;
  ASSERT_EQ(build.Header(), 0) << build.Log(L"kvr_pch");
  EXPECT_NE(util::ReadFileText(build.Pch()).find("precompiled header"), std::string::npos);
  ASSERT_EQ(build.Part(L"part_a"), 0) << build.Log(L"part_a");
  ASSERT_EQ(build.Part(L"part_b"), 0) << build.Log(L"part_b");
  EXPECT_NE(util::ReadFileText(build.obj / L"part_b.obj").find("part_b.cpp"), std::string::npos);
  // The linked program is a copy of the configured game program, so a build's result can be started.
  util::WriteFileText(build.temp.path / L"game.bin", "MZ game");
  // KVRTB_CLANG_GAME names the file the link copies to kvr.exe. The .pdb named by /PDBALTPATH must
  // appear beside it.
  ScopedEnv game(L"KVRTB_CLANG_GAME", (build.temp.path / L"game.bin").wstring());
  ASSERT_EQ(build.Link(), 0) << build.Log(L"link");
  EXPECT_EQ(util::ReadFileText(build.temp.path / L"kvr.exe"), "MZ game");
  EXPECT_TRUE(fs::exists(build.temp.path / L"kvr.pdb"));
  // Every output was finished, so no .tmp is left in obj or the root.
  EXPECT_EQ(build.TemporaryFiles(), 0);
}

// Like clang's, the precompiled header checks every file it read, system headers found through
// INCLUDE too; -MD lists them all, -MMD only the others; an #include no folder has is fatal.
TEST(StandinClangTest, TheHeaderReadsSystemHeadersAndAPartRefusesOneThatChanged) {
  BuildFolder build;
  fs::path msvc = build.temp.path / L"msvc";
  fs::path ucrt = build.temp.path / L"ucrt";
  // The indented directive checks that an #include after leading spaces is still followed.
  ASSERT_TRUE(util::WriteFileText(msvc / L"cstdint", "#pragma once\n  #include <corecrt.h>\n"));
  ASSERT_TRUE(util::WriteFileText(ucrt / L"corecrt.h", "#pragma once\n"));
  ASSERT_TRUE(util::WriteFileText(build.generated / L"kvr_pch.h", "#include <cstdint>\n"));
  // Two folders joined by ';'. This replaces the fixture's INCLUDE for the rest of the test.
  ScopedEnv include(L"INCLUDE", msvc.wstring() + L";" + ucrt.wstring());
  fs::path dependencies = build.obj / L"kvr_pch.d";
  // With -MD, the list holds both the header from the first INCLUDE folder and the one it includes
  // from the second.
  ASSERT_EQ(build.Header(" -MD -MF " + QuotedForward(dependencies)), 0) << build.Log(L"kvr_pch");
  std::string all = util::ReadFileText(dependencies);
  EXPECT_NE(all.find("cstdint"), std::string::npos) << all;
  EXPECT_NE(all.find("corecrt.h"), std::string::npos) << all;
  // -MMD rewrites the same file without the INCLUDE headers but keeps the translated header.
  ASSERT_EQ(build.Header(" -MMD -MF " + QuotedForward(dependencies)), 0) << build.Log(L"kvr_pch");
  std::string user = util::ReadFileText(dependencies);
  EXPECT_NE(user.find("kvr_pch.h"), std::string::npos) << user;
  EXPECT_EQ(user.find("corecrt.h"), std::string::npos) << user;
  // part_a builds while the recorded file times still match.
  ASSERT_EQ(build.Part(L"part_a"), 0) << build.Log(L"part_a");

  // A Visual Studio update gives the header another time, its bytes the same.
  HANDLE file = CreateFileW((ucrt / L"corecrt.h").c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FILETIME later{};
  GetSystemTimeAsFileTime(&later);
  // FILETIME counts 100 ns ticks in two 32-bit halves; ULARGE_INTEGER joins them for 64-bit
  // arithmetic.
  ULARGE_INTEGER time{{later.dwLowDateTime, later.dwHighDateTime}};
  // 3600 s × 10,000,000 ticks per second = 36,000,000,000 ticks, one hour past now.
  time.QuadPart += 3600ull * 10000000ull;
  later = {time.LowPart, time.HighPart};
  SetFileTime(file, nullptr, nullptr, &later);
  CloseHandle(file);
  // The bytes are the same but the time is later, and the part is still refused.
  EXPECT_NE(build.Part(L"part_b"), 0);
  std::string refused = build.Log(L"part_b");
  EXPECT_NE(refused.find("corecrt.h' has been modified since the precompiled header"), std::string::npos) << refused;

  // A header naming an include that no INCLUDE folder has ends the header build with clang's fatal
  // error.
  ASSERT_TRUE(util::WriteFileText(build.generated / L"kvr_pch.h", "#include <cstdint>\n#include <missing.h>\n"));
  EXPECT_NE(build.Header(), 0);
  EXPECT_NE(build.Log(L"kvr_pch").find("fatal error: 'missing.h' file not found"), std::string::npos)
      << build.Log(L"kvr_pch");
}

// lld-link finds kernel32.lib and the rest, its driver's own libcmt.lib and oldnames.lib too, in the
// current folder, the -L folders and the LIB folders, nowhere else.
TEST(StandinClangTest, ALinkFindsItsLibrariesOnlyWhereLldLinkLooks) {
  // One link case: how LIB and -L are set, which library is deleted first, and which library the
  // error must name.
  struct Row {
    const char* what;
    bool lib_set;
    bool folder_given;       // with -L
    const wchar_t* removed;  // a library taken away first
    const char* extra;       // more link options
    std::string missing;     // empty: the link works
  };
  const Row rows[] = {
      {"all there", true, false, nullptr, "", ""},
      {"no LIB", false, false, nullptr, "", "kernel32.lib"},
      {"no LIB, the folder given with -L", false, true, nullptr, "", ""},
      {"no user32.lib", true, false, L"user32.lib", "", "user32.lib"},
      {"no libcmt.lib", true, false, L"libcmt.lib", "", "libcmt.lib"},
      {"no libcmt.lib, and no default libraries", true, false, L"libcmt.lib", " -nostdlib", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    BuildFolder build;
    ASSERT_EQ(build.Header(), 0);
    ASSERT_EQ(build.Part(L"part_a"), 0);
    ASSERT_EQ(build.Part(L"part_b"), 0);
    // The library is deleted after the compiles, so only the link meets the gap.
    if (row.removed) fs::remove(build.libraries / row.removed);
    // An empty LIB gives the link no LIB folders and overrides the fixture's own setting.
    ScopedEnv lib(L"LIB", row.lib_set ? build.libraries.wstring() : L"");
    // The row's options come first, then -L with the quoted library folder when the row asks for
    // it, each with its own leading space.
    std::string extra = row.extra + (row.folder_given ? " -L" + QuotedForward(build.libraries) : std::string());
    int32_t code = build.Link(extra);
    // The link succeeds exactly when no library is expected missing. The -nostdlib row links
    // without libcmt.lib because it then asks for no default libraries.
    EXPECT_EQ(code == 0, row.missing.empty()) << build.Log(L"link");
    EXPECT_EQ(fs::exists(build.temp.path / L"kvr.exe"), row.missing.empty());
    if (!row.missing.empty()) {
      // A failing link must name the missing library in lld-link's own words.
      EXPECT_NE(build.Log(L"link").find("lld-link: error: could not open '" + row.missing + "': no such file or directory"),
                std::string::npos)
          << build.Log(L"link");
    }
  }
}

// A crashing compile ends with 1 and, like clang's, leaves the part preprocessed and a script in
// %TEMP%, unless -fno-crash-diagnostics says not to.
TEST(StandinClangTest, ACrashLeavesAReproducerInTempUnlessToldNotTo) {
  BuildFolder build;
  ASSERT_EQ(build.Header(), 0);
  fs::path temp = build.temp.path / L"tmp";
  fs::create_directories(temp);
  // TMP points at a fresh folder so the reproducer files can be counted there.
  ScopedEnv tmp(L"TMP", temp.wstring());
  // Only compiles of part_a.cpp crash.
  ScopedEnv crash(L"KVRTB_CLANG_CRASH", L"part_a.cpp");
  EXPECT_EQ(build.Part(L"part_a"), 1);
  EXPECT_NE(build.Log(L"part_a").find("clang frontend command failed due to signal"), std::string::npos);
  EXPECT_FALSE(fs::exists(build.obj / L"part_a.obj"));
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(temp)) left.push_back(entry.path().filename());
  // The two files are the preprocessed part and the script. Directory order is not fixed, so the
  // .cpp is picked by its extension.
  ASSERT_EQ(left.size(), 2u);
  // The preprocessed text holds at least the source's bytes.
  EXPECT_GE(fs::file_size(temp / (left[0].extension() == L".cpp" ? left[0] : left[1])),
            fs::file_size(build.generated / L"part_a.cpp"));
  fs::remove_all(temp);
  fs::create_directories(temp);
  // Part cannot add options, so this compile is written out by hand with -fno-crash-diagnostics.
  EXPECT_EQ(build.Run(std::string(kFlags) + " -fno-crash-diagnostics -Xclang -include-pch -Xclang " +
                          QuotedForward(build.Pch()) + " -c " + QuotedForward(build.generated / L"part_a.cpp") + " -o " +
                          QuotedForward(build.obj / L"part_a.obj"),
                      L"part_a"),
            1);
  EXPECT_TRUE(fs::is_empty(temp));
  EXPECT_EQ(build.Part(L"part_b"), 0) << "only the chosen parts crash";
}

TEST(StandinClangTest, RefusesMissingInputsAndAMissingCompilerEnvironment) {
  BuildFolder build;
  EXPECT_NE(build.Part(L"part_a"), 0);  // the precompiled header does not exist yet
  EXPECT_NE(build.Log(L"part_a").find("no such file or directory"), std::string::npos);
  EXPECT_FALSE(fs::exists(build.obj / L"part_a.obj"));
  // Removes the variable from this process's environment. The header build then fails and leaves
  // no .pch.
  SetEnvironmentVariableW(L"VCToolsInstallDir", nullptr);
  EXPECT_NE(build.Header(), 0);
  EXPECT_FALSE(fs::exists(build.Pch()));
  fs::path absent = build.temp.path / L"absent.rsp";
  // A response file that does not exist is an error too.
  EXPECT_NE(RunStandin(L"clang++.exe", L"@" + util::Quote(absent.wstring())).code, 0);
}

TEST(StandinClangTest, ChosenPartsFailWithTheChosenCodeAndDiagnosticsReachTheLog) {
  BuildFolder build;
  ASSERT_EQ(build.Header(), 0);
  // The list is comma-separated and matched without regard to case, so PART_B.cpp catches
  // part_b.cpp and other.cpp matches nothing.
  ScopedEnv fail(L"KVRTB_CLANG_FAIL", L"other.cpp,PART_B.cpp");
  ScopedEnv code(L"KVRTB_CLANG_FAIL_CODE", L"3");
  // The message reaches part_a's log as a warning at 1:1, and part_b's log holds an error.
  ScopedEnv diagnostic(L"KVRTB_CLANG_DIAGNOSTIC", L"unused variable 'x'");
  EXPECT_EQ(build.Part(L"part_a"), 0);
  EXPECT_EQ(build.Part(L"part_b"), 3);
  EXPECT_TRUE(fs::exists(build.obj / L"part_a.obj"));
  EXPECT_FALSE(fs::exists(build.obj / L"part_b.obj"));
  EXPECT_NE(build.Log(L"part_a").find("part_a.cpp:1:1: warning: unused variable 'x'"), std::string::npos);
  EXPECT_NE(build.Log(L"part_b").find("error"), std::string::npos);
  EXPECT_EQ(build.TemporaryFiles(), 0);
}

TEST(StandinClangTest, AnEndedCompileLeavesOnlyItsTemporaryFile) {
  BuildFolder build;
  ASSERT_EQ(build.Header(), 0);
  // The part is 100,000 bytes, so at the rate below the compile cannot finish during the test.
  util::WriteFileText(build.generated / L"part_a.cpp", std::string(100000, 'x'));
  ScopedEnv rate(L"KVRTB_CLANG_BYTES_PER_SECOND", L"1000");  // 100 s of work
  std::atomic<bool> cancel{false};
  build.cancel = &cancel;
  int32_t code = 0;
  std::thread compile([&] { code = build.Part(L"part_a"); });
  // Polls up to 200 × 50 ms = 10 s for the compile's .tmp to show.
  for (int i = 0; i < 200 && build.TemporaryFiles() == 0; ++i) Sleep(50);
  EXPECT_EQ(build.TemporaryFiles(), 1);
  EXPECT_FALSE(fs::exists(build.obj / L"part_a.obj"));
  // RunProcess watches this flag. The ended run must return nonzero and leave no object.
  cancel = true;
  compile.join();
  EXPECT_NE(code, 0);
  EXPECT_FALSE(fs::exists(build.obj / L"part_a.obj"));
}

TEST(StandinClangTest, RunLogNamesEveryRun) {
  BuildFolder build;
  // Each run appends one line, its kind and the file it works on, in the order the runs happened.
  ScopedEnv log(L"KVRTB_CLANG_LOG", (build.temp.path / L"runs.txt").wstring());
  ASSERT_EQ(build.Header(), 0);
  ASSERT_EQ(build.Part(L"part_b"), 0);
  ASSERT_EQ(build.Part(L"part_a"), 0);
  ASSERT_EQ(build.Link(), 0);
  EXPECT_EQ(util::ReadFileText(build.temp.path / L"runs.txt"),
            "header kvr_pch.hxx.cxx\ncompile part_b.cpp\ncompile part_a.cpp\nlink kvr.exe\n");
}

}  // namespace
