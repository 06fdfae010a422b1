/*
 * Checks the linker response text, one item per line: the flag line, one object per compiled part,
 * the setup package's resource, object and library files, a fixed list of system libraries and the
 * output program. The first test lays out a small package folder on disk, so files are chosen by
 * extension and folder depth. The second test shows that a missing package folder only drops those
 * lines.
 */
#include "builder/link_text.h"

#include "builder/slash_path.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "util/files.h"

namespace {

TEST(LinkTextTest, ResponseFileLinesInOrder) {
  TempFolder temp;
  std::filesystem::path sdk = temp.path / L"sdk";
  ASSERT_TRUE(util::WriteFileText(sdk / L"lib" / L"a.lib", "x"));
  ASSERT_TRUE(util::WriteFileText(sdk / L"lib" / L"b.res", "x"));
  ASSERT_TRUE(util::WriteFileText(sdk / L"lib" / L"C.LIB", "x"));
  ASSERT_TRUE(util::WriteFileText(sdk / L"lib" / L"readme.txt", "x"));
  ASSERT_TRUE(util::WriteFileText(sdk / L"obj" / L"main.cpp.obj", "x"));
  ASSERT_TRUE(util::WriteFileText(sdk / L"obj" / L"deep" / L"skipped.obj", "x"));
  std::filesystem::path build = L"C:\\w\\build";
  std::vector<std::filesystem::path> parts = {build / L"generated" / L"default" / L"kvr_init.cpp",
                                              build / L"generated" / L"default" / L"part_1.cpp"};

  // Each part's .cpp name becomes a .obj in the build's obj folder, in the order given.
  std::string text = builder::LinkResponseText(build, sdk, parts);
  std::string s = builder::SlashPath(sdk);
  // From the package only b.res, the top-level main.cpp.obj and the two libraries are taken,
  // whatever the case of the extension. readme.txt and obj/deep/skipped.obj are left out, and the
  // pair of libraries appears twice in a row.
  std::string expected =
      "-fuse-ld=lld -march=x86-64-v2 -O3 -D_DLL -D_MT -Xclang --dependent-lib=msvcrt -Xlinker /subsystem:windows "
      "-Wl,/DELAYLOAD:d3d12.dll -Wl,/DEBUG -Wl,/OPT:REF -Wl,/OPT:ICF -Wl,/PDBALTPATH:kvr.pdb\n"
      "\"C:/w/build/obj/kvr_init.obj\"\n"
      "\"C:/w/build/obj/part_1.obj\"\n"
      "\"" + s + "/lib/b.res\"\n"
      "\"" + s + "/obj/main.cpp.obj\"\n"
      "\"" + s + "/lib/C.LIB\"\n"
      "\"" + s + "/lib/a.lib\"\n"
      "\"" + s + "/lib/C.LIB\"\n"
      "\"" + s + "/lib/a.lib\"\n"
      "-lwinmm\n-ldbghelp\n-lxaudio2\n-lole32\n-ld3d12\n-ld3d11\n-ldxgi\n-ldxguid\n-ldelayimp\n-lkernel32\n"
      "-luser32\n-lgdi32\n-limm32\n-loleaut32\n-lversion\n-luuid\n-ladvapi32\n-lsetupapi\n-lshell32\n-lhid\n"
      "-ldinput8\n-lwinspool\n-lcomdlg32\n-loldnames\n"
      "-o \"C:/w/build/kvr.exe\"\n";
  EXPECT_EQ(text, expected);
}

TEST(LinkTextTest, MissingSdkFoldersContributeNothing) {
  // A package folder that does not exist adds no lines and stops nothing; the flags, system
  // libraries and output line remain.
  std::string text = builder::LinkResponseText(L"C:\\b", L"C:\\no\\such\\sdk", {});
  EXPECT_EQ(text.find(".lib"), std::string::npos);
  EXPECT_NE(text.find("\n-lwinmm\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n-loldnames\n-o \"C:/b/kvr.exe\"\n")) << text;
}

}  // namespace
