// The marks of the build page and the letters of any script in a path are drawn as themselves: the
// window merges the system's symbol and CJK fonts behind its UI font. The test prefix holds stand-in
// files under the Windows font names (testbed/stand_in_fonts.sh).
#include <windows.h>

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "window_run.h"
#include "wizard/look.h"

namespace {

namespace fs = std::filesystem;

bool FontInPrefix(const wchar_t* name) {
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  return fs::exists(fs::path(windows) / L"Fonts" / name);
}

TEST(FontsTest, MarksAndOtherScriptsHaveTheirGlyphs) {
  ASSERT_TRUE(FontInPrefix(L"seguisym.ttf")) << "the test prefix lacks its stand-in symbol font";
  bool cjk = FontInPrefix(L"msyh.ttc");
  struct Letter {
    ImWchar code;
    const char* name;
    bool needs_cjk;
  };
  const std::vector<Letter> letters{{0x2713, "check mark", false}, {0x2022, "bullet", false},
                                    {0x00EB, "e with diaeresis (Zo\xC3\xAB)", false},
                                    {0x0416, "Cyrillic Zhe (\xD0\x96\xD0\xB0\xD0\xBD\xD0\xBD\xD0\xB0)", false},
                                    {0x9648, "CJK Chen (\xE9\x99\x88)", true}};
  wizard::App app;
  std::vector<std::string> missing;
  wizard::DriveApp(app, 3, [&](int frame) {
    if (frame != 3) return true;
    for (ImFont* font : {wizard::RegularFont, wizard::BoldFont}) {
      for (const Letter& letter : letters) {
        if (letter.needs_cjk && !cjk) continue;
        if (!font->IsGlyphInFont(letter.code)) missing.push_back(letter.name);
      }
    }
    return true;
  });
  EXPECT_EQ(missing, std::vector<std::string>{});
  if (!cjk) std::printf("note: no stand-in for msyh.ttc in the prefix; the CJK letter was not checked\n");
}

TEST(FontsTest, TheBuildPageDrawsItsMarksAndANonLatinPath) {
  wizard::App app;
  app.page = wizard::Page::Build;
  app.version = "1.4.0";
  app.build_started = wizard::SteadyNow();
  app.shown_stage = 2;
  app.progress.running = true;
  app.progress.stage = 2;
  app.progress.parts_total = 300;
  app.progress.parts_done = 12;
  app.show_details = true;
  app.progress.lines = {"Game files read from C:\\Users\\Zo\xC3\xAB \xD0\x96\xD0\xB0\xD0\xBD\xD0\xBD\xD0\xB0 "
                        "\xE9\x99\x88\\Downloads\\Korvath Eldrune.iso"};
  Picture shot = ShootState(app, L"fonts_build_page");
  ASSERT_EQ(shot.width, 960u);
  // The two finished stages carry green check marks in the marks' column, left of the stage names.
  constexpr uint32_t kGreen = 0x4CC98F;
  EXPECT_GT(CountNear(shot, 28 + 148 + 28, 52, 28 + 148 + 28 + 14, 300, kGreen, 60), 10);
}

}  // namespace
