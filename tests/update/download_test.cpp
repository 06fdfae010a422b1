#include "update/download.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "gamecopy/sha1.h"
#include "lib/zip_writer.h"
#include "support/child_path.h"
#include "support/folder_link.h"
#include "support/hang_guard.h"
#include "update/release_check.h"
#include "update_world.h"

namespace {

struct DownloadTest : UpdateCase {};

namespace fs = std::filesystem;
using update::UpdateStatus;

constexpr char kUrl[] = "https://github.com/kvrsetup/kvrsetup/releases/download/V2.1.0/KVRSetup-2.1.0-Windows-x64.zip";
constexpr char kDownloadFailed[] =
    "the download failed (curl %d, %llu of %llu bytes). Check the internet connection, or download the new version "
    "from GitHub.";
constexpr char kMismatch[] =
    "the download does not match the release's SHA-256 digest, so it was deleted. Download the new version from GitHub.";
constexpr char kNoDigest[] = "the release gives no SHA-256 digest for its package, so it was not downloaded.";
constexpr char kStallLimits[] = " --connect-timeout 30 --speed-limit 1000 --speed-time 60 ";

// Bytes that deflate cannot shrink much, so a package reaches the size the updater insists on.
std::string Filler(size_t bytes) {
  std::string text(bytes, '\0');
  uint32_t x = 2463534242u;
  for (char& c : text) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return text;
}

std::vector<testbed::ZipMember> CompletePackage(const std::string& setup = "KVRSetup.exe",
                                                const std::string& translator = "sdk/bin/orboglue.exe") {
  return {{setup, "MZ new setup", true}, {translator, "MZ translator", true}, {"sdk/filler.bin", Filler(120000), false}};
}

struct DownloadWorld : UpdateWorld {
  // Serves `archive` at kUrl and makes it the release to download.
  fs::path Serve(const std::string& archive, const std::string& tag = "V2.1.0") {
    fs::path file = temp.path / L"served.zip";
    EXPECT_TRUE(util::WriteFileText(file, archive));
    Route(kUrl, "file " + util::WideToUtf8(file.wstring()));
    state.release = {tag, kUrl, archive.size(), "sha256:" + gamecopy::Sha256OfFile(file), false};
    state.status = UpdateStatus::Available;
    return file;
  }
  UpdateStatus Download(const fs::path& package_folder = {}) {
    update::StartUpdateDownload(state, package_folder);
    state.JoinWorker();
    return state.status;
  }
  // Nothing of a failed attempt may stay where a later run could take it for a good one.
  void ExpectNothingLeft(const std::string& safe) {
    for (const std::string& name : {safe, safe + ".zip", safe + ".zip.part"}) {
      EXPECT_FALSE(fs::exists(packages / util::Utf8ToWide(name))) << name;
    }
  }
  update::UpdateState state;
};

TEST_F(DownloadTest, SafeNameKeepsLettersDigitsDashesAndDots) {
  struct Case {
    const char* tag;
    const char* safe;
  };
  for (const Case& c : std::vector<Case>{{"V2.1.0", "V2.1.0"},
                                         {"2.1 beta/1", "2.1beta1"},
                                         {"..\\..\\evil", "....evil"},
                                         {"r\xC3\xA9lease-3", "rlease-3"},
                                         {"\"/:*", ""},
                                         {"_._", ""},
                                         {"..", ""},
                                         {".", ""},
                                         {"v..1", "v..1"}}) {
    EXPECT_EQ(update::SafeName(c.tag), c.safe) << c.tag;
  }
}

TEST_F(DownloadTest, GoodPackageIsUnpackedAndReady) {
  DownloadWorld world;
  world.Serve(testbed::ZipArchive(CompletePackage()));
  ASSERT_EQ(world.Download(), UpdateStatus::Ready) << world.state.error;
  EXPECT_NE(world.TarLog().find(" -xf "), std::string::npos) << world.TarLog();
  fs::path folder = world.packages / L"V2.1.0";
  EXPECT_EQ(world.state.new_setup, folder / L"KVRSetup.exe");
  EXPECT_EQ(world.state.progress, 1.0f);
  EXPECT_EQ(util::ReadFileText(folder / L"KVRSetup.exe"), "MZ new setup");
  EXPECT_FALSE(fs::exists(world.packages / L"V2.1.0.zip"));
  EXPECT_FALSE(fs::exists(world.packages / L"V2.1.0.zip.part"));
  std::string part = util::WideToUtf8((world.packages / L"V2.1.0.zip.part").wstring());
  EXPECT_NE(world.CurlLog().find("-L -f -s --proto-redir =https --globoff --connect-timeout 30 --speed-limit 1000 "
                                 "--speed-time 60 --retry 2 -A KorvathEldrunePC-launcher -o \"" + part + "\" " + kUrl),
            std::string::npos)
      << world.CurlLog();
  std::string log = world.SetupLog();
  EXPECT_NE(log.find(std::string("downloading ") + kUrl), std::string::npos) << log;
  EXPECT_NE(log.find("V2.1.0 unpacked: " + util::WideToUtf8(world.state.new_setup.wstring())), std::string::npos) << log;
}

// Updates unpack below %LOCALAPPDATA%, whose path holds the user's name; Windows' tar.exe reads its
// command line in the ANSI code page, which lacks the letters of many names.
TEST_F(DownloadTest, AnArchiveUnderAUserNamedInAnotherScriptIsUnpacked) {
  DownloadWorld world;
  fs::path packages = world.temp.path / L"Users" / L"\u0416\u0430\u043d\u043d\u0430 \u9648" / L"packages";
  fs::path unpack = packages / L"V2.1.0";
  fs::create_directories(unpack);
  ASSERT_TRUE(util::WriteFileText(packages / L"V2.1.0.zip", testbed::ZipArchive(CompletePackage())));
  EXPECT_EQ(update::UnpackArchive(packages / L"V2.1.0.zip", unpack, nullptr), 0) << world.TarLog();
  EXPECT_EQ(util::ReadFileText(unpack / L"KVRSetup.exe"), "MZ new setup");
  std::string runs = world.TarLog();
  EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
      << "tar's command line holds more than ASCII: " << runs;
}

TEST_F(DownloadTest, TagIsReducedToItsSafeName) {
  DownloadWorld world;
  world.Serve(testbed::ZipArchive(CompletePackage()), "2.1 beta/1");
  ASSERT_EQ(world.Download(), UpdateStatus::Ready) << world.state.error;
  EXPECT_EQ(world.state.new_setup, world.packages / L"2.1beta1" / L"KVRSetup.exe");
  world.state.status = UpdateStatus::Available;
  world.state.release.tag_name = "/ \\";
  EXPECT_EQ(world.Download(), UpdateStatus::Failed);
  EXPECT_EQ(world.state.error, "the release has no usable version name");
}

// "_._" would reduce to "..": the unpack folder would be the data folder itself, and its clean-up
// would take the work folder, the tools and the log with it.
TEST_F(DownloadTest, ATagOfDotsGivesNoPackageAndDeletesNothing) {
  DownloadWorld world;
  world.Serve(testbed::ZipArchive(CompletePackage()), "_._");
  const fs::path kept[] = {util::DataFolder() / L"build" / L"build.log", util::DataFolder() / L"tools" / L"vs_BuildTools.exe",
                           util::DataFolder() / L"setup.log", world.packages / L"V2.0" / L"KVRSetup.exe"};
  for (const fs::path& file : kept) ASSERT_TRUE(util::WriteFileText(file, "kept"));
  EXPECT_EQ(world.Download(), UpdateStatus::Failed);
  EXPECT_EQ(world.state.error, "the release has no usable version name");
  for (const fs::path& file : kept) EXPECT_EQ(util::ReadFileText(file), "kept") << util::WideToUtf8(file.wstring());
  EXPECT_TRUE(world.CurlLines().empty());
}

// After an uninstall the updater may neither start again nor write into the data folder.
TEST_F(DownloadTest, AStoppedUpdateStartsNoMore) {
  DownloadWorld world;
  world.Serve(testbed::ZipArchive(CompletePackage()));
  update::StopUpdate(world.state);
  EXPECT_EQ(world.Download(), UpdateStatus::Available);
  world.state.status = UpdateStatus::Idle;
  update::StartUpdateCheck(world.state, "1.0");
  EXPECT_EQ(world.state.status, UpdateStatus::Idle);
  EXPECT_FALSE(fs::exists(world.packages / L"V2.1.0"));
  EXPECT_TRUE(world.CurlLines().empty());
}

TEST_F(DownloadTest, SetupInASubfolderInAnotherCaseIsFound) {
  DownloadWorld world;
  world.Serve(testbed::ZipArchive(CompletePackage("KVRSetup-2.1.0/kvrsetup.EXE", "KVRSetup-2.1.0/sdk/bin/orboglue.exe")));
  ASSERT_EQ(world.Download(), UpdateStatus::Ready) << world.state.error;
  EXPECT_EQ(world.state.new_setup, world.packages / L"V2.1.0" / L"KVRSetup-2.1.0" / L"kvrsetup.EXE");
}

TEST_F(DownloadTest, WrongSizesAndCurlFailuresAreRefused) {
  struct Case {
    size_t bytes;        // of the served file
    uint64_t expected;   // the answer's size
    const char* action;  // the route; empty serves the file
    int curl;
  };
  for (const Case& c : std::vector<Case>{{50000, 50000, "", 0},
                                         {150000, 150001, "", 0},
                                         {150000, 150000, "unresolvable", 6},
                                         {150000, 150000, "status 404", 22},
                                         {150000, 150000, "flaky 5", 22}}) {
    DownloadWorld world;
    fs::path served = world.Serve(Filler(c.bytes));
    world.state.release.size = c.expected;
    if (*c.action) {
      world.routes.clear();
      std::string action = c.action;
      if (action == "flaky 5") action += " " + util::WideToUtf8(served.wstring());
      world.Route(kUrl, action);
    }
    EXPECT_EQ(world.Download(), UpdateStatus::Failed);
    uint64_t got = c.curl == 0 ? c.bytes : 0;
    EXPECT_EQ(world.state.error, util::Format(kDownloadFailed, c.curl, static_cast<unsigned long long>(got),
                                              static_cast<unsigned long long>(c.expected)));
    EXPECT_NE(world.SetupLog().find("update: the download failed (curl"), std::string::npos);
    world.ExpectNothingLeft("V2.1.0");
  }
}

// A proxy that holds the connection open, or one that never makes it: curl's limits end the download
// (after its retries), nothing of it stays, and the player hears it failed.
TEST_F(DownloadTest, AStalledDownloadEndsAsAFailureAndLeavesNothing) {
  struct Case {
    const char* route;  // %s is the served file
    uint64_t bytes;     // that came before the stall
  };
  for (const Case& c : {Case{"stall 5000 %s", 5000}, Case{"unresponsive", 0}}) {
    SCOPED_TRACE(c.route);
    DownloadWorld world;
    // A minute of curl's passes in a third of a second.
    ScopedEnv fast(L"KVRTB_CURL_SECOND_MS", L"5");
    fs::path served = world.Serve(testbed::ZipArchive(CompletePackage()));
    world.routes.clear();
    world.Route(kUrl, util::Format(c.route, util::WideToUtf8(served.wstring()).c_str()));
    HangGuard guard(L"curl.exe", 120);
    EXPECT_EQ(world.Download(), UpdateStatus::Failed);
    EXPECT_FALSE(guard.Done()) << "the download did not end by itself";
    EXPECT_EQ(world.state.error, util::Format(kDownloadFailed, 28, static_cast<unsigned long long>(c.bytes),
                                              static_cast<unsigned long long>(fs::file_size(served))));
    world.ExpectNothingLeft("V2.1.0");
    ASSERT_EQ(world.CurlLines().size(), 1u);
    EXPECT_NE(world.CurlLines()[0].find(kStallLimits), std::string::npos) << world.CurlLines()[0];
  }
}

// Nothing but the stop ends this stall: a second of curl's lasts an hour.
TEST_F(DownloadTest, AStopEndsAStalledDownloadAtOnce) {
  DownloadWorld world;
  ScopedEnv slow(L"KVRTB_CURL_SECOND_MS", L"3600000");
  fs::path served = world.Serve(testbed::ZipArchive(CompletePackage()));
  world.routes.clear();
  world.Route(kUrl, "stall 5000 " + util::WideToUtf8(served.wstring()));
  fs::path part = world.packages / L"V2.1.0.zip.part";
  HangGuard guard(L"curl.exe", 120);
  {
    StopWhen stopper(world.state.stop, [&] {
      std::error_code ignored;
      return fs::file_size(part, ignored) == 5000;
    });
    EXPECT_EQ(world.Download(), UpdateStatus::Failed);
  }
  EXPECT_FALSE(guard.Done()) << "the stop did not end the download";
  EXPECT_EQ(world.state.error, "the update was stopped");
  world.ExpectNothingLeft("V2.1.0");
  ASSERT_EQ(world.CurlLines().size(), 1u);
  EXPECT_NE(world.CurlLines()[0].find(kStallLimits), std::string::npos) << world.CurlLines()[0];
}

TEST_F(DownloadTest, TheAddressIsTakenLiterallyAndRedirectsStayOnHttps) {
  DownloadWorld literal;
  fs::path served = literal.Serve(testbed::ZipArchive(CompletePackage()));
  std::string patterned = "https://github.com/kvrsetup/kvrsetup/releases/download/V2.1.0/KVRSetup-{2.1.0}[1]-Windows-x64.zip";
  literal.Route(patterned, "file " + util::WideToUtf8(served.wstring()));
  literal.state.release.download_url = patterned;
  EXPECT_EQ(literal.Download(), UpdateStatus::Ready) << literal.state.error;

  DownloadWorld redirected;
  served = redirected.Serve(testbed::ZipArchive(CompletePackage()));
  redirected.routes.clear();
  redirected.Route(kUrl, "redirect http://objects.example/package.zip");
  redirected.Route("http://objects.example/package.zip", "file " + util::WideToUtf8(served.wstring()));
  EXPECT_EQ(redirected.Download(), UpdateStatus::Failed);
  EXPECT_EQ(redirected.state.error, util::Format(kDownloadFailed, 1, 0ull,
                                                 static_cast<unsigned long long>(fs::file_size(served))));
  redirected.ExpectNothingLeft("V2.1.0");
}

TEST_F(DownloadTest, UnknownSizeAcceptsAnyLargeEnoughPackage) {
  DownloadWorld world;
  world.Serve(testbed::ZipArchive(CompletePackage()));
  world.state.release.size = 0;
  EXPECT_EQ(world.Download(), UpdateStatus::Ready) << world.state.error;

  DownloadWorld small;
  small.Serve(Filler(99999));
  small.state.release.size = 0;
  EXPECT_EQ(small.Download(), UpdateStatus::Failed);
  EXPECT_EQ(small.state.error, util::Format(kDownloadFailed, 0, 99999ull, 0ull));
  small.ExpectNothingLeft("V2.1.0");
}

TEST_F(DownloadTest, PackageNotMatchingItsDigestIsDeletedUnopened) {
  DownloadWorld world;
  world.Serve(testbed::ZipArchive(CompletePackage()));
  world.state.release.digest = "sha256:" + std::string(64, '0');
  EXPECT_EQ(world.Download(), UpdateStatus::Failed);
  EXPECT_EQ(world.state.error, kMismatch);
  EXPECT_NE(world.SetupLog().find(std::string("update: ") + kMismatch), std::string::npos);
  world.ExpectNothingLeft("V2.1.0");
  EXPECT_EQ(world.TarLog(), "") << "the package was unpacked";
  EXPECT_TRUE(!fs::exists(world.packages) || fs::is_empty(world.packages)) << "something of the package stays";
  EXPECT_TRUE(world.state.new_setup.empty());
}

TEST_F(DownloadTest, PackageWithoutDigestIsNotDownloaded) {
  DownloadWorld world;
  world.Serve(testbed::ZipArchive(CompletePackage()));
  world.state.release.digest.clear();
  EXPECT_EQ(world.Download(), UpdateStatus::Failed);
  EXPECT_EQ(world.state.error, kNoDigest);
  EXPECT_FALSE(fs::exists(world.curl_log));
  world.ExpectNothingLeft("V2.1.0");
}

TEST_F(DownloadTest, IncompleteOrDamagedPackagesAreDeleted) {
  std::string good = testbed::ZipArchive(CompletePackage());
  std::string damaged = good;
  damaged.resize(damaged.size() - 30);  // a cut central directory
  struct Case {
    std::string archive;
    const char* error;
  };
  for (const Case& c : std::vector<Case>{
           {damaged, "the package could not be unpacked (tar 1)"},
           {testbed::ZipArchive({{"sdk/bin/orboglue.exe", "MZ", true}, {"f", Filler(120000), false}}),
            "the package could not be unpacked (tar 0)"},
           {testbed::ZipArchive({{"KVRSetup.exe", "MZ", true}, {"sdk/bin/other.exe", Filler(120000), false}}),
            "the package could not be unpacked (tar 0)"},
           {testbed::ZipArchive({{"a/KVRSetup.exe", "MZ", true}, {"sdk/bin/orboglue.exe", Filler(120000), false}}),
            "the package could not be unpacked (tar 0)"}}) {
    DownloadWorld world;
    world.Serve(c.archive);
    EXPECT_EQ(world.Download(), UpdateStatus::Failed);
    EXPECT_EQ(world.state.error, c.error);
    world.ExpectNothingLeft("V2.1.0");
  }
}

TEST_F(DownloadTest, TidyUpKeepsTheInstalledPackage) {
  DownloadWorld world;
  fs::path installed = world.packages / L"V1.0.0" / L"KVRSetup-1.0.0";
  fs::path older = world.packages / L"V1.5.0";
  fs::create_directories(installed / L"sdk");
  fs::create_directories(older / L"sdk");
  ASSERT_TRUE(util::WriteFileText(world.packages / L"latest.json", "{}"));
  world.Serve(testbed::ZipArchive(CompletePackage()));
  ASSERT_EQ(world.Download(installed), UpdateStatus::Ready) << world.state.error;
  EXPECT_TRUE(fs::exists(installed / L"sdk"));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_TRUE(fs::exists(world.packages / L"latest.json"));
  EXPECT_TRUE(fs::exists(world.packages / L"V2.1.0" / L"KVRSetup.exe"));

  update::TidyPackages(world.packages, world.packages / L"V2.1.0", {});
  EXPECT_FALSE(fs::exists(world.packages / L"V1.0.0"));
  EXPECT_TRUE(fs::exists(world.packages / L"V2.1.0"));
}

// Removed before the temporary folder is, which would otherwise be emptied through it.
struct ScopedLink {
  ~ScopedLink() { RemoveFolderLink(link); }
  fs::path link;
};

// setup.ini keeps the package folder as it was spelled when the game was built.
TEST_F(DownloadTest, TidyUpKnowsTheInstalledPackageWhateverItsSpelling) {
  UpdateWorld world;
  fs::path installed = world.packages / L"V1.0.0" / L"KVRSetup-1.0.0";
  ScopedLink alias{world.temp.path / L"alias"};
  struct Case {
    const char* name;
    fs::path spelled;
  };
  std::vector<Case> cases = {{"other letter case", util::AsciiLower(installed.wstring())},
                             {".\\ steps", world.packages / L"." / L"V1.0.0" / L"." / L"KVRSetup-1.0.0"},
                             {"forward slashes", installed.generic_wstring()}};
  fs::create_directories(world.packages);
  if (MakeFolderLink(alias.link, world.packages)) {
    cases.push_back({"through a link", alias.link / L"V1.0.0" / L"KVRSetup-1.0.0"});
  }
  for (const Case& c : cases) {
    fs::create_directories(installed / L"sdk");
    fs::create_directories(world.packages / L"V1.5.0" / L"sdk");
    fs::create_directories(world.packages / L"V2.1.0");
    update::TidyPackages(world.packages, world.packages / L"V2.1.0", c.spelled);
    EXPECT_TRUE(fs::exists(installed / L"sdk")) << c.name;
    EXPECT_FALSE(fs::exists(world.packages / L"V1.5.0")) << c.name;
    EXPECT_TRUE(fs::exists(world.packages / L"V2.1.0")) << c.name;
  }
}

// The program below stands in for a setup run from a package folder, e.g. the new setup while it
// rebuilds the game.
fs::path RunningSetup(const fs::path& folder) {
  fs::create_directories(folder / L"sdk" / L"bin");
  EXPECT_TRUE(util::WriteFileText(folder / L"sdk" / L"bin" / L"orboglue.exe", "MZ translator"));
  fs::copy_file(TestChildPath(), folder / L"test_child.exe");
  return folder / L"test_child.exe";
}

TEST_F(DownloadTest, TidyUpKeepsTheFolderOfTheRunningSetup) {
  UpdateWorld world;
  fs::path running = RunningSetup(world.packages / L"V1.5.0" / L"KVRSetup-1.5.0");
  fs::create_directories(world.packages / L"V1.0.0" / L"sdk");
  fs::create_directories(world.packages / L"V2.1.0");
  std::wstring arguments =
      L" tidy-packages " + util::Quote(world.packages.wstring()) + L" " + util::Quote((world.packages / L"V2.1.0").wstring());
  EXPECT_EQ(util::RunProcess(util::Quote(running.wstring()) + arguments), 0);
  EXPECT_TRUE(fs::exists(running.parent_path() / L"sdk" / L"bin" / L"orboglue.exe"));
  EXPECT_FALSE(fs::exists(world.packages / L"V1.0.0"));
  EXPECT_TRUE(fs::exists(world.packages / L"V2.1.0"));
}

// The release's folder, named in other letters, is the one the setup runs from.
TEST_F(DownloadTest, AReleaseWhoseFolderHoldsTheRunningSetupIsRefusedBeforeAnythingIsDeleted) {
  UpdateWorld world;
  fs::path running = RunningSetup(world.packages / L"V2.1.0" / L"KVRSetup-2.1.0");
  std::string output;
  EXPECT_EQ(util::RunProcess(util::Quote(running.wstring()) + L" unpack-release v2.1.0", nullptr, {}, 0x20, nullptr,
                             &output),
            1);
  EXPECT_EQ(output, "this setup runs from the folder the new version would be unpacked into, so nothing was "
                    "downloaded; update from the game's launcher instead.");
  EXPECT_TRUE(fs::exists(running.parent_path() / L"sdk" / L"bin" / L"orboglue.exe"));
  EXPECT_TRUE(world.CurlLines().empty());
}

// The testbed's game program, which records its command line, standing in for the new setup.
std::string RecordingSetup() {
  return util::ReadFileText(util::ProgramFolder() / L"testbed" / L"kvr.exe");
}

TEST_F(DownloadTest, NewSetupStartsOnlyWhenReady) {
  DownloadWorld world;
  world.Serve(testbed::ZipArchive({{"KVRSetup.exe", RecordingSetup(), true},
                                   {"sdk/bin/orboglue.exe", "MZ", true},
                                   {"sdk/filler.bin", Filler(120000), false}}));
  fs::path game = world.temp.path / L"Korvath Eldrune";
  for (UpdateStatus status : {UpdateStatus::Idle, UpdateStatus::Checking, UpdateStatus::UpToDate,
                              UpdateStatus::Available, UpdateStatus::Downloading, UpdateStatus::Unpacking,
                              UpdateStatus::Failed}) {
    update::UpdateState idle;
    idle.status = status;
    idle.new_setup = util::ProgramFolder() / L"testbed" / L"kvr.exe";
    EXPECT_FALSE(update::LaunchNewSetup(idle, game));
    EXPECT_EQ(idle.status, status);
  }
  ASSERT_EQ(world.Download(), UpdateStatus::Ready) << world.state.error;

  fs::path record = world.temp.path / L"started.txt";
  ScopedEnv record_env{L"KVRTB_KVR_RECORD", record.wstring()};
  ScopedEnv exit_env{L"KVRTB_KVR_EXIT_MS", L"200"};
  ASSERT_TRUE(update::LaunchNewSetup(world.state, game));
  std::string started = WaitForRecord(record);
  std::string game_text = util::WideToUtf8(game.wstring());
  EXPECT_NE(started.find("--update \"" + game_text + "\""), std::string::npos) << started;
  EXPECT_NE(started.find("folder " + util::WideToUtf8((world.packages / L"V2.1.0").wstring())), std::string::npos)
      << started;
  EXPECT_NE(world.SetupLog().find("started " + util::WideToUtf8(world.state.new_setup.wstring()) + " --update " +
                                  game_text),
            std::string::npos);
}

// The arguments the recorded program was started with, as Windows reads them back.
std::vector<std::wstring> StartedArguments(const std::string& record) {
  size_t start = record.find("start ");
  size_t end = record.find('\n', start);
  std::wstring line = util::Utf8ToWide(record.substr(start + 6, end - start - 6));
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> arguments(argv, argv + (argv ? count : 0));
  LocalFree(argv);
  return arguments;
}

TEST_F(DownloadTest, TheGameFolderReachesTheNewSetupAsItIs) {
  DownloadWorld world;
  world.Serve(testbed::ZipArchive({{"KVRSetup.exe", RecordingSetup(), true},
                                   {"sdk/bin/orboglue.exe", "MZ", true},
                                   {"sdk/filler.bin", Filler(120000), false}}));
  ASSERT_EQ(world.Download(), UpdateStatus::Ready) << world.state.error;
  const std::wstring folders[] = {L"D:\\", (world.temp.path / L"Games\\").wstring(),
                                  (world.temp.path / L"100% & ^(x) %PATH% \u00e9").wstring()};
  int run = 0;
  for (const std::wstring& folder : folders) {
    fs::path record = world.temp.path / util::Utf8ToWide(util::Format("started%d.txt", run++));
    ScopedEnv record_env{L"KVRTB_KVR_RECORD", record.wstring()};
    ScopedEnv exit_env{L"KVRTB_KVR_EXIT_MS", L"200"};
    ASSERT_TRUE(update::LaunchNewSetup(world.state, folder));
    std::vector<std::wstring> arguments = StartedArguments(WaitForRecord(record));
    ASSERT_EQ(arguments.size(), 3u) << util::WideToUtf8(folder);
    EXPECT_EQ(arguments[1], L"--update");
    EXPECT_EQ(arguments[2], folder);
  }
}

TEST_F(DownloadTest, FailedStartFailsTheState) {
  DownloadWorld world;
  world.state.status = UpdateStatus::Ready;
  world.state.new_setup = world.temp.path / L"gone" / L"KVRSetup.exe";
  EXPECT_FALSE(update::LaunchNewSetup(world.state, world.temp.path));
  EXPECT_EQ(world.state.status, UpdateStatus::Failed);
  EXPECT_EQ(world.state.error.rfind("could not start the new setup (error ", 0), 0u) << world.state.error;
}

}  // namespace
