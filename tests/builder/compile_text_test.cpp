#include "builder/compile_text.h"

#include <gtest/gtest.h>

namespace {

TEST(CompileTextTest, FlagsEndWithTheQuotedIncludeFolders) {
  std::string flags = builder::CompileFlags(L"C:\\Work Dir\\build", L"C:\\KVR\\sdk");
  EXPECT_EQ(flags.rfind("-march=x86-64-v2 -O3 -DNDEBUG -std=gnu++23 -D_DLL -D_MT -Xclang --dependent-lib=msvcrt ", 0), 0u);
  const std::string tail =
      "-DSPDLOG_FMT_EXTERNAL -DWIN32_LEAN_AND_MEAN -I\"C:/Work Dir/build/generated/default\" -I\"C:/KVR/sdk/include/orboglue\""
      " -I\"C:/KVR/sdk/include/simde\" -I\"C:/KVR/sdk/include/simde/simde\" -I\"C:/KVR/sdk/include/fmt\""
      " -I\"C:/KVR/sdk/include/spdlog\"";
  ASSERT_GE(flags.size(), tail.size());
  EXPECT_EQ(flags.substr(flags.size() - tail.size()), tail);
  EXPECT_NE(flags.find(" -Wno-everything -DNOMINMAX -DORBO_HAS_D3D11=1 -DORBO_HAS_D3D12=1 -DORBO_HAS_VULKAN=1 "
                       "-DSPDLOG_COMPILED_LIB "),
            std::string::npos);
}

TEST(CompileTextTest, StampAndSharedHeaderTexts) {
  EXPECT_EQ(builder::CompileStamp("-O3", "19.1.5", "14.44.35207"), "-O3\n19.1.5\n14.44.35207\n");
  EXPECT_EQ(builder::SharedHeaderText(L"C:\\w\\build"),
            "#pragma clang system_header\n#ifdef __cplusplus\n#include \"C:/w/build/generated/default/kvr_pch.h\"\n#endif\n");
  EXPECT_STREQ(builder::kSharedHeaderSourceText, "/* the shared header of the translated code */\n");
}

TEST(CompileTextTest, HeaderAndPartArguments) {
  EXPECT_EQ(builder::SharedHeaderArguments("FLAGS", L"C:\\b\\obj"),
            "FLAGS -Xclang -emit-pch -Xclang -include -Xclang \"C:/b/obj/kvr_pch.hxx\" -x c++-header "
            "\"C:/b/obj/kvr_pch.hxx.cxx\" -o \"C:/b/obj/kvr_pch.hxx.pch\"");
  EXPECT_EQ(builder::PartArguments("FLAGS", L"C:\\b\\obj", L"C:\\b\\generated\\default\\p 1.cpp", L"C:\\b\\obj\\p 1.obj"),
            "FLAGS -Xclang -include-pch -Xclang \"C:/b/obj/kvr_pch.hxx.pch\" -Xclang -include -Xclang "
            "\"C:/b/obj/kvr_pch.hxx\" -c \"C:/b/generated/default/p 1.cpp\" -o \"C:/b/obj/p 1.obj\"");
}

TEST(CompileTextTest, LargestFirstStableAndUnknownSizesFirst) {
  using Sizes = std::vector<std::optional<uint64_t>>;
  EXPECT_EQ(builder::CompileOrder(Sizes{10, 30, 20, 30}), (std::vector<size_t>{1, 3, 2, 0}));
  EXPECT_EQ(builder::CompileOrder(Sizes{5, std::nullopt, 50, std::nullopt}), (std::vector<size_t>{1, 3, 2, 0}));
  EXPECT_TRUE(builder::CompileOrder(Sizes{}).empty());
}

struct UpToDateCase {
  builder::ObjectState object;
  uint64_t part_time;
  uint64_t pch_time;
  bool up_to_date;
};

const UpToDateCase kUpToDateCases[] = {
    {{true, 100, 50}, 10, 20, true},
    {{false, 100, 50}, 10, 20, false},           // missing
    {{true, 0, 50}, 10, 20, false},              // empty, left by a crash
    {{true, std::nullopt, 50}, 10, 20, true},    // size unreadable does not count as empty
    {{true, 100, 50}, 60, 20, false},            // source newer
    {{true, 100, 50}, 10, 60, false},            // shared header rebuilt
    {{true, 100, 50}, 50, 20, false},            // same time is not earlier
    {{true, 100, 0}, 0, 0, false},               // unreadable times
};

TEST(CompileTextTest, ObjectUpToDateRule) {
  for (const UpToDateCase& c : kUpToDateCases) {
    EXPECT_EQ(builder::ObjectUpToDate(c.object, c.part_time, c.pch_time), c.up_to_date)
        << c.object.exists << " " << (c.object.size ? *c.object.size : 999) << " " << c.object.time << " "
        << c.part_time << " " << c.pch_time;
  }
}

}  // namespace
