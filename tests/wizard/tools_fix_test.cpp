// The tools fix worker of the setup page, run against a simulated Visual Studio.

#include <gtest/gtest.h>

#include "toolchain/toolchain_world.h"
#include "wizard/app.h"
#include "wizard/setup_page.h"
#include "wizard/setup_rules.h"

namespace {

// A Visual Studio with the C++ tools but without clang, whose installer ends with `installer_exit`.
void LayOutWithoutClang(ToolchainWorld& world, int installer_exit) {
  testbed::VisualStudioSetup setup{true, {Instance(L"18\\Community", "Microsoft.VisualStudio.Product.Community", "18.0.1")}};
  setup.instances[0].clang = false;
  setup.installer_exit = installer_exit;
  world.LayOut(setup);
}

// What the card would show once the fix worker is over.
struct AfterFix {
  toolchain::ToolsInfo tools;
  std::string status;
  std::string error;
};

AfterFix RunFix(wizard::App& app) {
  app.tools = toolchain::DiscoverTools(0);
  app.tools_checked = true;
  app.tools_error = "an earlier failure";
  app.tools_busy = true;  // as the fix button leaves it
  wizard::FixToolsNow(app);
  app.tools_thread.join();
  EXPECT_FALSE(app.tools_busy);
  return {app.tools, app.tools_status, app.tools_error};
}

TEST(ToolsFixTest, AddingClangMakesTheToolsReady) {
  ToolchainWorld world;
  SKIP_UNLESS_SETUP_CAN_START(world);
  ScopedEnv sandbox(L"KVR_SETUP_SANDBOX", (world.temp.path / L"sandbox").wstring());
  LayOutWithoutClang(world, 0);
  wizard::App app;
  ASSERT_EQ(toolchain::FixButtonLabel(toolchain::DiscoverTools(0)), "Add clang for me");
  AfterFix after = RunFix(app);
  EXPECT_TRUE(toolchain::ToolsUsable(after.tools)) << after.tools.problem;
  EXPECT_EQ(after.status, "");
  EXPECT_EQ(after.error, "") << "a fix that works clears the last failure";
  EXPECT_NE(world.InstallerLog().find("modify --installPath"), std::string::npos) << world.InstallerLog();
}

TEST(ToolsFixTest, AFailedFixKeepsItsErrorAndOffersTheFixAgain) {
  ToolchainWorld world;
  SKIP_UNLESS_SETUP_CAN_START(world);
  ScopedEnv sandbox(L"KVR_SETUP_SANDBOX", (world.temp.path / L"sandbox").wstring());
  LayOutWithoutClang(world, 1603);
  wizard::App app;
  AfterFix after = RunFix(app);
  EXPECT_FALSE(toolchain::ToolsUsable(after.tools));
  EXPECT_EQ(after.status, "");
  EXPECT_NE(after.error, "");
  EXPECT_NE(after.error, "an earlier failure");
  EXPECT_EQ(toolchain::FixButtonLabel(after.tools), "Add clang for me");
}

}  // namespace
