#include <windows.h>

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "util/env.h"
#include "util/files.h"
#include "util/process.h"
#include "util/text.h"

namespace {

struct CurlRun {
  int32_t code = 0;
  std::string output;
};

CurlRun Curl(const std::wstring& arguments) {
  CurlRun run;
  std::wstring curl = (util::ProgramFolder() / L"testbed" / L"curl.exe").wstring();
  run.code = util::RunProcess(util::Quote(curl) + L" " + arguments, nullptr, {}, NORMAL_PRIORITY_CLASS, nullptr, &run.output);
  return run;
}

struct CurlStandinTest : testing::Test {
  void SetUp() override {
    ASSERT_TRUE(util::WriteFileText(page, "the page"));
    std::string page_path = util::WideToUtf8(page.wstring());
    ASSERT_TRUE(util::WriteFileText(routes, "https://a.test/page file " + page_path + "\n" +
                                                "https://a.test/missing status 404 " + page_path + "\n" +
                                                "https://a.test/moved redirect https://a.test/page\n" +
                                                "https://a.test/busy flaky 2 " + page_path + "\n" +
                                                "https://a.test/slow timeout\n" +
                                                "https://a.test/to-http redirect http://a.test/page\n" +
                                                "http://a.test/page file " + page_path + "\n" +
                                                "https://a.test/{x}[1] file " + page_path + "\n"));
    SetEnvironmentVariableW(L"KVRTB_CURL_ROUTES", routes.c_str());
  }
  void TearDown() override { SetEnvironmentVariableW(L"KVRTB_CURL_ROUTES", nullptr); }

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
      {L"-s --globoff https://a.test/{x}[1]", 0, "the page"},
      {L"-s --proto-redir https https://a.test/page", 2, ""},
      {L"--insecure https://a.test/page", 2, ""},
      {L"-s", 2, ""},
  };
  for (const Row& row : rows) {
    CurlRun run = Curl(row.arguments);
    EXPECT_EQ(run.code, row.code) << util::WideToUtf8(row.arguments);
    EXPECT_EQ(run.output, row.output) << util::WideToUtf8(row.arguments);
  }
}

TEST_F(CurlStandinTest, WritesTheOutputFileAndServesFileUrls) {
  std::filesystem::path out = temp.path / L"out dir" / L"body.bin";
  std::filesystem::create_directories(out.parent_path());
  std::wstring url = L"file:///" + page.generic_wstring();
  url.replace(url.find(L' '), 1, L"%20");
  EXPECT_EQ(Curl(L"-L -f -s -o " + util::Quote(out.wstring()) + L" " + url).code, 0);
  EXPECT_EQ(util::ReadFileText(out), "the page");
  std::filesystem::remove(out);
  EXPECT_EQ(Curl(L"-f -s -o " + util::Quote(out.wstring()) + L" https://a.test/missing").code, 22);
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
