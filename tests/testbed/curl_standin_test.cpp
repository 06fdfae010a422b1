/*
 * Exercises the testbed curl.exe, which answers URLs from a routes file named by KVRTB_CURL_ROUTES
 * instead of from a network. Before each test, the fixture writes a page and a routes file into a
 * temporary folder and points the variable at them. It clears the variable afterwards. Each test
 * runs the program through Curl or util::RunProcess and compares its exit code, its printed text,
 * or the file it wrote with -o. Tests of time limits also set KVRTB_CURL_SECOND_MS so that curl's
 * seconds pass quickly.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "util/env.h"
#include "util/files.h"
#include "util/process.h"
#include "util/text.h"

namespace {

// Exit code and captured text of one run. Rows with -sS expect the body bytes followed by the
// error line, so the text holds both.
struct CurlRun {
  int32_t code = 0;
  std::string output;
};

// Runs curl.exe from the testbed folder beside this program. The path is quoted so that a folder
// containing spaces still forms one argument.
CurlRun Curl(const std::wstring& arguments) {
  CurlRun run;
  std::wstring curl = (util::ProgramFolder() / L"testbed" / L"curl.exe").wstring();
  // The null in fifth place gives the run no end flag, so it lasts until curl exits by itself. The
  // held-transfer test passes a flag there instead.
  run.code = util::RunProcess(util::Quote(curl) + L" " + arguments, nullptr, {}, NORMAL_PRIORITY_CLASS, nullptr, &run.output);
  return run;
}

struct CurlStandinTest : testing::Test {
  void SetUp() override {
    ASSERT_TRUE(util::WriteFileText(page, "the page"));
    // Each route line is a URL, a behaviour, its numbers and a target. The page path goes last
    // because "a page.html" contains a space.
    std::string page_path = util::WideToUtf8(page.wstring());
    // Behaviours as the tests use them: status answers 404 with the page as its body, and flaky 2
    // fails twice before serving. Stall 5 sends the five bytes "the p" and then holds the
    // transfer. Timeout and unresponsive never deliver. The {x}[1] URL is reached only with
    // globbing off.
    ASSERT_TRUE(util::WriteFileText(routes, "https://a.test/page file " + page_path + "\n" +
                                                "https://a.test/missing status 404 " + page_path + "\n" +
                                                "https://a.test/moved redirect https://a.test/page\n" +
                                                "https://a.test/busy flaky 2 " + page_path + "\n" +
                                                "https://a.test/slow timeout\n" +
                                                "https://a.test/to-http redirect http://a.test/page\n" +
                                                "http://a.test/page file " + page_path + "\n" +
                                                "https://a.test/{x}[1] file " + page_path + "\n" +
                                                "https://a.test/stalled stall 5 " + page_path + "\n" +
                                                "https://a.test/to-stall redirect https://a.test/stalled\n" +
                                                "https://a.test/dead unresponsive\n"));
    // The child process reads this variable, so it must be set before any Curl call. TearDown
    // clears it so no later test sees these routes.
    SetEnvironmentVariableW(L"KVRTB_CURL_ROUTES", routes.c_str());
  }
  void TearDown() override { SetEnvironmentVariableW(L"KVRTB_CURL_ROUTES", nullptr); }

  // Declared before page and routes, whose initialisers read temp.path; members are initialised in
  // declaration order.
  TempFolder temp;
  std::filesystem::path page = temp.path / L"a page.html";
  std::filesystem::path routes = temp.path / L"routes.txt";
};

TEST_F(CurlStandinTest, AnswersAsConfigured) {
  struct Row {
    const wchar_t* arguments;
    int32_t code;
    const char* output;
  };
  // Worked cases: without -f a 404 still prints its body and exits 0; with -f it exits 22 and
  // prints nothing. A redirect is followed only with -L. Flaky 2 needs --retry 2, because --retry
  // 1 still meets the second failure. --proto-redir =https refuses the redirect to http with code
  // 1 but leaves https redirects alone. Unparsable or negative option values, --proto-redir
  // without '=', --insecure and a missing URL all exit 2.
  std::vector<Row> rows = {
      {L"-s https://a.test/page", 0, "the page"},
      {L"-L -f -s --max-time 20 -A agent -H \"Accept: x/y\" https://a.test/page", 0, "the page"},
      {L"-s https://a.test/missing", 0, "the page"},
      {L"-f -s https://a.test/missing", 22, ""},
      {L"-s https://a.test/moved", 0, ""},
      {L"-L -s https://a.test/moved", 0, "the page"},
      {L"-f -s https://a.test/busy", 22, ""},
      {L"-f -s --retry 1 https://a.test/busy", 22, ""},
      {L"-f -s --retry 2 https://a.test/busy", 0, "the page"},
      {L"-s https://a.test/slow", 28, ""},
      {L"-s https://unknown.test/", 6, ""},
      {L"-s file:///C:/no/such/file.zip", 37, ""},
      {L"-L -s https://a.test/to-http", 0, "the page"},
      {L"-L -s --proto-redir =https https://a.test/to-http", 1, ""},
      {L"-L -s --proto-redir =http,https https://a.test/to-http", 0, "the page"},
      {L"-L -s --proto-redir =https https://a.test/moved", 0, "the page"},
      {L"-s https://a.test/{x}[1]", 3, ""},
      {L"-f -sS https://a.test/missing", 22, "curl: (22) The requested URL returned error: 404\n"},
      {L"-sS https://unknown.test/", 6, "curl: (6) Could not resolve hostname\n"},
      {L"-s --connect-timeout x https://a.test/page", 2, ""},
      {L"-s --speed-limit -5 https://a.test/page", 2, ""},
      {L"-s --speed-time 5s https://a.test/page", 2, ""},
      {L"-s --connect-timeout 30 --speed-limit 1000 --speed-time 60 --max-time 2.5 https://a.test/page", 0, "the page"},
      {L"-s --globoff https://a.test/{x}[1]", 0, "the page"},
      {L"-s --proto-redir https https://a.test/page", 2, ""},
      {L"--insecure https://a.test/page", 2, ""},
      {L"-s", 2, ""},
  };
  // The arguments go into each failure message so a failing row can be told apart.
  for (const Row& row : rows) {
    CurlRun run = Curl(row.arguments);
    EXPECT_EQ(run.code, row.code) << util::WideToUtf8(row.arguments);
    EXPECT_EQ(run.output, row.output) << util::WideToUtf8(row.arguments);
  }
}

// curl's seconds pass in a millisecond each: the limits are the stand-in's own, so their words show
// which one ended a transfer, and when by curl's clock.
TEST_F(CurlStandinTest, OnlyTheLimitsThatApplyEndAHeldTransfer) {
  // Each of curl's seconds now lasts one millisecond, so even a 300-second connect limit ends
  // almost at once.
  ScopedEnv fast(L"KVRTB_CURL_SECOND_MS", L"1");
  // The stall route sends "the p" before holding, so messages after a connection start with those
  // five bytes. The %d places are filled for each row.
  std::string too_slow = "the pcurl: (28) Operation too slow. Less than %d bytes/sec transferred the last %d seconds\n";
  std::string timed_out = "the pcurl: (28) Operation timed out after %d milliseconds with 5 bytes received\n";
  std::string no_connection = "curl: (28) Connection timed out after %d milliseconds\n";
  struct Row {
    const wchar_t* arguments;
    std::string output;
  };
  // Worked limits: --speed-limit 1000 alone uses a 30-second window, and --speed-time 10 alone a
  // floor of 1 byte/sec. --max-time 20 ends the transfer at 20000 ms even with a 60-second speed
  // window set, and 2.5 gives 2500 ms. --connect-timeout 30 matters only on the dead route, giving
  // 30000 ms; a lower --max-time 20 gives 20000. Without either, the connect limit is 300000 ms
  // whatever speed options are given. Without -S only the body, if any, is printed.
  std::vector<Row> rows = {
      {L"-sS --speed-limit 1000 --speed-time 60 https://a.test/stalled", util::Format(too_slow.c_str(), 1000, 60)},
      {L"-sS --speed-limit 1000 https://a.test/stalled", util::Format(too_slow.c_str(), 1000, 30)},
      {L"-sS --speed-time 10 https://a.test/stalled", util::Format(too_slow.c_str(), 1, 10)},
      {L"-sS --max-time 20 https://a.test/stalled", util::Format(timed_out.c_str(), 20000)},
      {L"-sS --speed-limit 1000 --speed-time 60 --max-time 20 https://a.test/stalled",
       util::Format(timed_out.c_str(), 20000)},
      {L"-sS --connect-timeout 30 --speed-limit 1000 --max-time 2.5 https://a.test/stalled",
       util::Format(timed_out.c_str(), 2500)},
      {L"-L -sS --speed-limit 1000 --speed-time 60 https://a.test/to-stall", util::Format(too_slow.c_str(), 1000, 60)},
      {L"-s --speed-limit 1000 https://a.test/stalled", "the p"},
      {L"-sS https://a.test/dead", util::Format(no_connection.c_str(), 300000)},
      {L"-sS --connect-timeout 30 https://a.test/dead", util::Format(no_connection.c_str(), 30000)},
      {L"-sS --connect-timeout 30 --max-time 20 https://a.test/dead", util::Format(no_connection.c_str(), 20000)},
      {L"-sS --speed-limit 1000 --speed-time 5 https://a.test/dead", util::Format(no_connection.c_str(), 300000)},
      {L"-s --connect-timeout 30 https://a.test/dead", ""},
  };
  for (const Row& row : rows) {
    CurlRun run = Curl(row.arguments);
    // Every row, whichever limit ended it, exits 28.
    EXPECT_EQ(run.code, 28) << util::WideToUtf8(row.arguments);
    EXPECT_EQ(run.output, row.output) << util::WideToUtf8(row.arguments);
  }
}

// With -o, the five bytes received before a stall stay in the output file whether or not retries
// are asked for. A run that never connects leaves no file at all.
TEST_F(CurlStandinTest, AStalledDownloadKeepsWhatCameEvenAfterItsRetries) {
  ScopedEnv fast(L"KVRTB_CURL_SECOND_MS", L"1");
  std::filesystem::path out = temp.path / L"stalled.bin";
  for (const wchar_t* retry : {L"", L" --retry 2"}) {
    // Clears the previous pass's file; removing a path that does not exist is not an error.
    std::filesystem::remove(out);
    CurlRun run = Curl(L"-L -f -s --speed-limit 1000" + std::wstring(retry) + L" -o " + util::Quote(out.wstring()) +
                       L" https://a.test/stalled");
    EXPECT_EQ(run.code, 28) << util::WideToUtf8(retry);
    EXPECT_EQ(util::ReadFileText(out), "the p") << util::WideToUtf8(retry);
  }
  std::filesystem::remove(out);
  EXPECT_EQ(Curl(L"-s --connect-timeout 30 -o " + util::Quote(out.wstring()) + L" https://a.test/dead").code, 28);
  EXPECT_FALSE(std::filesystem::exists(out)) << "nothing came, so curl made no file";
}

// Without a limit that applies, a stalled transfer is held for good: real curl has no time limit
// of its own once connected. Curl's clock runs fast, so a second here is longer than any of its limits.
TEST_F(CurlStandinTest, AStallWithoutALimitThatAppliesIsHeldUntilEnded) {
  // Curl's seconds run fast here, so any limit that did apply would end the transfer long before
  // the ender thread gives up.
  ScopedEnv fast(L"KVRTB_CURL_SECOND_MS", L"1");
  std::filesystem::path out = temp.path / L"held.bin";
  std::wstring curl = util::Quote((util::ProgramFolder() / L"testbed" / L"curl.exe").wstring());
  // Neither a connect timeout, which stops applying once connected, nor retries put a limit on a
  // held transfer.
  for (const wchar_t* limits : {L"", L" --connect-timeout 30", L" --retry 2"}) {
    SCOPED_TRACE(util::WideToUtf8(limits));
    std::filesystem::remove(out);
    std::atomic<bool> end{false};
    bool stalled = false;
    // Polls every 100 ms, for up to 300 rounds, until the first bytes appear. It then waits one
    // more second before raising the end flag; at one millisecond per curl second, that is far
    // longer than any curl limit.
    std::thread ender([&] {
      for (int i = 0; i < 300 && !stalled; ++i) {
        Sleep(100);
        stalled = util::ReadFileText(out) == "the p";
      }
      Sleep(1000);
      end = true;
    });
    // Passing &end lets RunProcess end curl once the flag is set. An exit code of 1 then shows the
    // run was ended from here.
    int32_t code = util::RunProcess(curl + L" -L -f -s" + limits + L" -o " + util::Quote(out.wstring()) +
                                        L" https://a.test/stalled",
                                    nullptr, {}, NORMAL_PRIORITY_CLASS, &end);
    // Joined before stalled is read, so its last value is seen.
    ender.join();
    EXPECT_TRUE(stalled) << "the first bytes were readable while curl held the transfer";
    EXPECT_EQ(code, 1) << "ended by us, not by itself";
    EXPECT_EQ(util::ReadFileText(out), "the p");
  }
}

TEST_F(CurlStandinTest, WritesTheOutputFileAndServesFileUrls) {
  std::filesystem::path out = temp.path / L"out dir" / L"body.bin";
  std::filesystem::create_directories(out.parent_path());
  // A file URL needs forward slashes, so the generic form is used, and the space is
  // percent-encoded. find takes the first space, which the test expects to be the one in "a
  // page.html".
  std::wstring url = L"file:///" + page.generic_wstring();
  url.replace(url.find(L' '), 1, L"%20");
  EXPECT_EQ(Curl(L"-L -f -s -o " + util::Quote(out.wstring()) + L" " + url).code, 0);
  EXPECT_EQ(util::ReadFileText(out), "the page");
  std::filesystem::remove(out);
  // A 404 under -f writes no output file, just as the earlier missing-route run printed nothing.
  EXPECT_EQ(Curl(L"-f -s -o " + util::Quote(out.wstring()) + L" https://a.test/missing").code, 22);
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
