#include <gtest/gtest.h>

#include <vector>

#include "wizard/display_path.h"
#include "wizard/look.h"

namespace {

TEST(LookTest, SizesRoundToWholePixelsAtEachScale) {
  struct Case {
    float design;
    float scale;
    float pixels;
  };
  for (const Case& c : std::vector<Case>{{52, 1.0f, 52},
                                         {52, 1.5f, 78},
                                         {15, 1.5f, 23},  // 22.5 rounds up
                                         {13, 1.5f, 20},  // 19.5 rounds up
                                         {9, 1.25f, 11},  // 11.25 rounds down
                                         {74, 2.0f, 148},
                                         {0, 3.0f, 0}}) {
    EXPECT_EQ(wizard::ScaledPx(c.design, c.scale), c.pixels) << c.design << " at " << c.scale;
  }
}

TEST(LookTest, ScaleFollowsTheDpiWithinOneToThree) {
  struct Case {
    int dpi;
    float scale;
  };
  for (const Case& c : std::vector<Case>{{96, 1.0f}, {144, 1.5f}, {192, 2.0f}, {72, 1.0f}, {0, 1.0f}, {480, 3.0f}}) {
    EXPECT_EQ(wizard::ScaleForDpi(c.dpi), c.scale) << c.dpi;
  }
}

TEST(LookTest, ShownPathReplacesAPrefixIgnoringLetterCase) {
  struct Case {
    const wchar_t* path;
    const wchar_t* show_as;
    const char* shown;
  };
  for (const Case& c : std::vector<Case>{
           {L"Z:\\tmp\\w1\\Users\\Player\\Downloads", L"Z:\\tmp\\w1=C:", "C:\\Users\\Player\\Downloads"},
           {L"z:\\TMP\\W1\\Games", L"Z:\\tmp\\w1=C:", "C:\\Games"},  // the rest keeps its own case
           {L"Z:\\tmp\\w1\\Games", L"Z:\\tmp\\w1=", "\\Games"},      // an empty TO is allowed
           {L"Z:\\tmp\\w1\\Games", L"Z:\\tmp\\w1", "Z:\\tmp\\w1\\Games"},        // no "="
           {L"Z:\\tmp\\w1\\Games", L"=C:", "Z:\\tmp\\w1\\Games"},                 // starts with "="
           {L"Z:\\tmp\\w1\\Games", L"", "Z:\\tmp\\w1\\Games"},                    // unset
           {L"D:\\Games", L"Z:\\tmp\\w1=C:", "D:\\Games"},                        // no match
           {L"Z:\\tmp\\Spiel\u00e4", L"z:\\TMP=C:", "C:\\Spiel\xc3\xa4"}}) {  // UTF-8 after the prefix
    EXPECT_EQ(wizard::ShownPath(c.path, c.show_as), c.shown);
  }
}

}  // namespace
