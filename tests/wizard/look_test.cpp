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

// Readable text for players with low vision: 4.5:1 for every text, the badges' labels included, each
// colour measured against what it is drawn on, from the palette itself. A card is translucent, so
// both ends of the background's gradient count.
TEST(LookTest, EveryTextColourStandsOutFromItsBackground) {
  using namespace wizard;
  struct Case {
    const char* name;
    ImU32 text;
    ImU32 background;
    double minimum;
  };
  std::vector<Case> cases;
  for (ImU32 page : {kBackgroundTop, kBackgroundBottom}) {
    ImU32 card = Over(kCard, page);
    ImU32 hovered = Over(kCardHover, page);
    for (ImU32 colour : {kText, kMuted, kAmber, kRed, kGreen}) {
      cases.push_back({"text on the page", colour, page, 4.5});
      cases.push_back({"text on a card", colour, card, 4.5});
      cases.push_back({"text on the bottom bar", colour, Over(kBottomBar, page), 4.5});
    }
    // Only the action cards light up under the pointer; their title and subtitle.
    for (ImU32 colour : {kText, kMuted}) cases.push_back({"text on a hovered card", colour, hovered, 4.5});
    for (ImU32 colour : {kGreen, kAmber, kRed}) {
      // The verdict's label on its pill: the colour at a low alpha over the card.
      ImU32 pill = (colour & ~IM_COL32_A_MASK) | (static_cast<ImU32>(kBadgeAlpha) << IM_COL32_A_SHIFT);
      cases.push_back({"verdict badge", colour, Over(pill, card), 4.5});
    }
    cases.push_back({"error box", kText, Over(kErrorBox, page), 4.5});
  }
  cases.push_back({"log panel", kText, kLogPanel, 4.5});
  cases.push_back({"log panel, muted", kMuted, kLogPanel, 4.5});
  cases.push_back({"secondary button", kText, kSecondary, 4.5});
  cases.push_back({"danger button", kText, kDanger, 4.5});
  // Primary buttons, the current step's pill and the Play card, also hovered or focused.
  for (ImU32 accent : {kAccent, kAccentHover}) {
    cases.push_back({"label on the accent", kText, accent, 4.5});
    cases.push_back({"subtitle on the accent", kPrimarySubtitle, accent, 4.5});
  }
  cases.push_back({"a later step's pill", kPillDim, kSecondary, 4.5});
  for (const Case& c : cases) {
    EXPECT_GE(ContrastRatio(c.text, c.background), c.minimum)
        << c.name << ": " << std::hex << c.text << " on " << c.background;
  }
}

TEST(LookTest, ContrastRatiosAreTheGuidelinesOwn) {
  EXPECT_NEAR(wizard::ContrastRatio(IM_COL32(0, 0, 0, 255), IM_COL32(255, 255, 255, 255)), 21.0, 1e-9);
  EXPECT_NEAR(wizard::ContrastRatio(IM_COL32(0x77, 0x77, 0x77, 255), IM_COL32(255, 255, 255, 255)), 4.48, 0.01);
  EXPECT_NEAR(wizard::ContrastRatio(IM_COL32(0xE5, 0x53, 0x4B, 255), IM_COL32(0x32, 0x35, 0x3F, 255)), 3.30, 0.01);
  EXPECT_EQ(wizard::Over(IM_COL32(255, 0, 0, 128), IM_COL32(0, 0, 255, 255)), IM_COL32(128, 0, 127, 255));
}

}  // namespace
