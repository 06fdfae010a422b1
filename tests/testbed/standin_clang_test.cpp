#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "standin_support.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

const char kFlags[] = "-march=x86-64-v2 -O3 -std=gnu++23 -Wno-everything -I\"C:/no such sdk/include\"";

// A build folder with a translated header and two parts, compiled the way the setup drives clang++.
struct BuildFolder {
  BuildFolder() {
    util::WriteFileText(generated / L"kvr_pch.h", std::string(4000, '/') + "\n");
    util::WriteFileText(generated / L"part_a.cpp", "int a;\n");
    util::WriteFileText(generated / L"part_b.cpp", "int b;\n");
    util::WriteFileText(obj / L"kvr_pch.hxx", "#pragma clang system_header\n#include " +
                                                  QuotedForward(generated / L"kvr_pch.h") + "\n");
    util::WriteFileText(obj / L"kvr_pch.hxx.cxx", "/* the shared header of the translated code */\n");
  }
  // Writes the response file and runs clang++ on it, its output going to the log.
  int32_t Run(const std::string& arguments, const std::wstring& name) {
    fs::path rsp = obj / (name + L".rsp");
    util::WriteFileText(rsp, arguments);
    return util::RunProcess(util::Quote(StandinPath(L"clang++.exe").wstring()) + L" @" + util::Quote(rsp.wstring()),
                            nullptr, obj / (name + L".log"), NORMAL_PRIORITY_CLASS, cancel);
  }
  int32_t Header() {
    return Run(std::string(kFlags) + " -Xclang -emit-pch -Xclang -include -Xclang " + QuotedForward(obj / L"kvr_pch.hxx") +
                   " -x c++-header " + QuotedForward(obj / L"kvr_pch.hxx.cxx") + " -o " + QuotedForward(Pch()),
               L"kvr_pch");
  }
  int32_t Part(const std::wstring& stem) {
    return Run(std::string(kFlags) + " -Xclang -include-pch -Xclang " + QuotedForward(Pch()) +
                   " -Xclang -include -Xclang " + QuotedForward(obj / L"kvr_pch.hxx") + " -c " +
                   QuotedForward(generated / (stem + L".cpp")) + " -o " + QuotedForward(obj / (stem + L".obj")),
               stem);
  }
  int32_t Link() {
    std::string text = "-fuse-ld=lld -O3 -Xlinker /subsystem:windows -Wl,/DEBUG -Wl,/PDBALTPATH:kvr.pdb\n";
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

  TempFolder temp;
  fs::path generated = temp.path / L"generated" / L"default";
  fs::path obj = temp.path / L"obj";
  std::atomic<bool>* cancel = nullptr;
  ScopedEnv tools{L"VCToolsInstallDir", L"C:\\VC\\Tools\\MSVC\\14.44.35207\\"};
};

TEST(StandinClangTest, VersionOutputIsConfigurable) {
  EXPECT_EQ(RunStandin(L"clang++.exe", L"--version").output.rfind("clang version 19.1.5\n", 0), 0u);
  {
    ScopedEnv version(L"KVRTB_CLANG_VERSION", L"20.1.0");
    StandinRun run = RunStandin(L"clang++.exe", L"--version");
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.output.rfind("clang version 20.1.0\n", 0), 0u);
  }
  ScopedEnv whole(L"KVRTB_CLANG_VERSION_OUTPUT", L"LLVM compiler 20\n");
  EXPECT_EQ(RunStandin(L"clang++.exe", L"--version").output, "LLVM compiler 20\n");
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
  ScopedEnv game(L"KVRTB_CLANG_GAME", (build.temp.path / L"game.bin").wstring());
  ASSERT_EQ(build.Link(), 0) << build.Log(L"link");
  EXPECT_EQ(util::ReadFileText(build.temp.path / L"kvr.exe"), "MZ game");
  EXPECT_TRUE(fs::exists(build.temp.path / L"kvr.pdb"));
  EXPECT_EQ(build.TemporaryFiles(), 0);
}

TEST(StandinClangTest, RefusesMissingInputsAndAMissingCompilerEnvironment) {
  BuildFolder build;
  EXPECT_NE(build.Part(L"part_a"), 0);  // the precompiled header does not exist yet
  EXPECT_NE(build.Log(L"part_a").find("no such file or directory"), std::string::npos);
  EXPECT_FALSE(fs::exists(build.obj / L"part_a.obj"));
  SetEnvironmentVariableW(L"VCToolsInstallDir", nullptr);
  EXPECT_NE(build.Header(), 0);
  EXPECT_FALSE(fs::exists(build.Pch()));
  fs::path absent = build.temp.path / L"absent.rsp";
  EXPECT_NE(RunStandin(L"clang++.exe", L"@" + util::Quote(absent.wstring())).code, 0);
}

TEST(StandinClangTest, ChosenPartsFailWithTheChosenCodeAndDiagnosticsReachTheLog) {
  BuildFolder build;
  ASSERT_EQ(build.Header(), 0);
  ScopedEnv fail(L"KVRTB_CLANG_FAIL", L"other.cpp,PART_B.cpp");
  ScopedEnv code(L"KVRTB_CLANG_FAIL_CODE", L"3");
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
  util::WriteFileText(build.generated / L"part_a.cpp", std::string(100000, 'x'));
  ScopedEnv rate(L"KVRTB_CLANG_BYTES_PER_SECOND", L"1000");  // 100 s of work
  std::atomic<bool> cancel{false};
  build.cancel = &cancel;
  int32_t code = 0;
  std::thread compile([&] { code = build.Part(L"part_a"); });
  for (int i = 0; i < 200 && build.TemporaryFiles() == 0; ++i) Sleep(50);
  EXPECT_EQ(build.TemporaryFiles(), 1);
  EXPECT_FALSE(fs::exists(build.obj / L"part_a.obj"));
  cancel = true;
  compile.join();
  EXPECT_NE(code, 0);
  EXPECT_FALSE(fs::exists(build.obj / L"part_a.obj"));
}

TEST(StandinClangTest, RunLogNamesEveryRun) {
  BuildFolder build;
  ScopedEnv log(L"KVRTB_CLANG_LOG", (build.temp.path / L"runs.txt").wstring());
  ASSERT_EQ(build.Header(), 0);
  ASSERT_EQ(build.Part(L"part_b"), 0);
  ASSERT_EQ(build.Part(L"part_a"), 0);
  ASSERT_EQ(build.Link(), 0);
  EXPECT_EQ(util::ReadFileText(build.temp.path / L"runs.txt"),
            "header kvr_pch.hxx.cxx\ncompile part_b.cpp\ncompile part_a.cpp\nlink kvr.exe\n");
}

}  // namespace
