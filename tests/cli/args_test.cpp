#include "cli/args.h"

#include <gtest/gtest.h>

namespace {

struct ValueCase {
  std::vector<std::string> items;
  std::string name;
  std::string value;
};

const ValueCase kValueCases[] = {
    {{"--prepare", "--game", "D:\\x.iso"}, "game", "D:\\x.iso"},
    {{"--prepare", "--game=D:\\x.iso"}, "game", "D:\\x.iso"},
    {{"--game", "--jobs=4"}, "game", ""},
    {{"--game", "--jobs=4"}, "jobs", "4"},
    {{"--prepare", "--jobs"}, "jobs", ""},
    {{"--jobs", "-"}, "jobs", "-"},
    {{"--jobs", ""}, "jobs", ""},
    {{"--game="}, "game", ""},
    {{}, "game", ""},
    // The first occurrence wins, and a bare option followed by another option yields nothing by itself.
    {{"--game", "a.iso", "--game", "b.iso"}, "game", "a.iso"},
    {{"--game", "--x", "--game=later.iso"}, "game", "later.iso"},
    {{"--game=", "--game=b.iso"}, "game", ""},
    // Exact, case-sensitive names with two dashes.
    {{"-game", "x.iso"}, "game", ""},
    {{"--Game", "x.iso"}, "game", ""},
    {{"--gamer", "x.iso"}, "game", ""},
    {{"--gamer=x.iso"}, "game", ""},
    {{"--game", "-x"}, "game", "-x"},
    {{"--game=a=b"}, "game", "a=b"},
    {{"--install", "C:\\Games\\Korvath \xC3\x89ldrune"}, "install", "C:\\Games\\Korvath \xC3\x89ldrune"},
};

TEST(ArgsTest, ValueFollowsTheGrammar) {
  for (const ValueCase& c : kValueCases) {
    cli::Args args{c.items};
    std::string joined;
    for (const std::string& item : c.items) joined += "[" + item + "] ";
    EXPECT_EQ(args.Value(c.name), c.value) << joined << "name " << c.name;
  }
}

struct HasCase {
  std::vector<std::string> items;
  std::string name;
  bool has;
};

const HasCase kHasCases[] = {
    {{"--prepare"}, "prepare", true},
    {{"--prepare=no"}, "prepare", true},
    {{"--prepared"}, "prepare", false},
    {{"-prepare"}, "prepare", false},
    {{"--Prepare"}, "prepare", false},
    {{"--game", "x", "--no-shaders"}, "no-shaders", true},
    {{"--game", "--prepare"}, "prepare", true},
    {{}, "prepare", false},
};

TEST(ArgsTest, HasKnowsBothSpellingsOnly) {
  for (const HasCase& c : kHasCases) {
    cli::Args args{c.items};
    EXPECT_EQ(args.Has(c.name), c.has) << (c.items.empty() ? "" : c.items[0]) << " name " << c.name;
  }
}

TEST(ArgsTest, HasNeverConsumesAValue) {
  cli::Args args{{"--uninstall", "--update", "C:\\Game"}};
  EXPECT_TRUE(args.Has("uninstall"));
  EXPECT_EQ(args.Value("update"), "C:\\Game");
  EXPECT_EQ(args.Value("uninstall"), "");
}

TEST(ArgsTest, SplitDropsTheProgramAndConvertsToUtf8) {
  cli::Args args = cli::SplitCommandLine(
      L"\"C:\\Program Files\\KVRSetup.exe\" --prepare --game \"D:\\My Games\\\u00c9ldrune \U0001F3AE.iso\" --jobs=4");
  ASSERT_EQ(args.items.size(), 4u);
  EXPECT_EQ(args.items[0], "--prepare");
  EXPECT_EQ(args.Value("game"), "D:\\My Games\\\xC3\x89ldrune \xF0\x9F\x8E\xAE.iso");
  EXPECT_EQ(args.Value("jobs"), "4");
}

TEST(ArgsTest, ProgramNameAloneGivesNoArguments) {
  EXPECT_TRUE(cli::SplitCommandLine(L"KVRSetup.exe").items.empty());
}

}  // namespace
