// curl.exe: -L -f -s --proto-redir =LIST --globoff --max-time N --retry N -A UA -H HEADER -o FILE URL.
// Addresses are served from the routes file KVRTB_CURL_ROUTES, one "<url> <action>" line each:
//   file <path>              the body is that file
//   status <code> [<path>]   an HTTP status, with an optional body
//   redirect <url>           a redirect, followed with -L
//   flaky <count> <path>     fails with 503 <count> times, then serves the file (see --retry)
//   unresolvable | timeout   exit 6 or 28
// Unlisted addresses cannot be resolved (6). file:/// addresses read the local file (37 when it is
// missing). A redirect to a protocol outside --proto-redir's list fails with 1. Without --globoff an
// address holding [ ] { or } is a pattern this stand-in does not expand: it fails with 3.
// KVRTB_CURL_LOG, when set, gets each run's arguments as one line.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "standin.h"
#include "util/env.h"
#include "util/files.h"
#include "util/text.h"

namespace {

constexpr int kUnsupportedProtocol = 1;
constexpr int kBadOption = 2;
constexpr int kMalformedUrl = 3;
constexpr int kCannotResolve = 6;
constexpr int kHttpError = 22;
constexpr int kWriteError = 23;
constexpr int kTimeout = 28;
constexpr int kCannotReadFile = 37;
constexpr int kTooManyRedirects = 47;
constexpr int kMaxRedirects = 50;

struct Options {
  bool follow = false;
  bool fail = false;
  int retry = 0;
  bool globoff = false;
  std::vector<std::string> redirect_protocols;  // empty: curl's default set
  std::wstring output;
  std::string url;
};

struct Answer {
  int code = 0;         // curl's own error, or 0
  int status = 200;
  std::string body;
  std::string location;  // for a redirect
};

// Only the "=a,b" form (exactly these protocols) is understood.
bool ParseProtocols(const std::wstring& value, std::vector<std::string>& protocols) {
  if (value.size() < 2 || value[0] != L'=') return false;
  std::string list = util::WideToUtf8(value.substr(1)) + ",";
  for (size_t start = 0, comma; (comma = list.find(',', start)) != std::string::npos; start = comma + 1) {
    protocols.push_back(list.substr(start, comma - start));
  }
  return true;
}

bool ParseOptions(Options& options) {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> arguments(argv + 1, argv + count);
  LocalFree(argv);
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::wstring& option = arguments[i];
    bool has_value = i + 1 < arguments.size();
    if (option == L"-L") {
      options.follow = true;
    } else if (option == L"-f") {
      options.fail = true;
    } else if (option == L"-s") {
      continue;
    } else if (option == L"--globoff") {
      options.globoff = true;
    } else if (option == L"--proto-redir" && has_value) {
      if (!ParseProtocols(arguments[++i], options.redirect_protocols)) return false;
    } else if ((option == L"-A" || option == L"-H" || option == L"--max-time") && has_value) {
      ++i;
    } else if (option == L"--retry" && has_value) {
      options.retry = _wtoi(arguments[++i].c_str());
    } else if (option == L"-o" && has_value) {
      options.output = arguments[++i];
    } else if (option.rfind(L"-", 0) != 0 && options.url.empty()) {
      options.url = util::WideToUtf8(option);
    } else {
      return false;
    }
  }
  return !options.url.empty();
}

// curl's default for redirects is HTTP, HTTPS, FTP and FTPS.
bool RedirectAllowed(const Options& options, const std::string& url) {
  std::string scheme = url.substr(0, url.find("://"));
  std::vector<std::string> allowed = options.redirect_protocols;
  if (allowed.empty()) allowed = {"http", "https", "ftp", "ftps"};
  for (const std::string& protocol : allowed) {
    if (scheme == protocol) return true;
  }
  return false;
}

// The rest of the line from space-separated field `index` on, so that paths may hold spaces.
std::string Rest(const std::string& line, size_t index) {
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) {
    start = line.find(' ', start);
    if (start == std::string::npos) return {};
    ++start;
  }
  return line.substr(start);
}

std::string Field(const std::string& line, size_t index) {
  std::string rest = Rest(line, index);
  return rest.substr(0, rest.find(' '));
}

std::string RouteFor(const std::string& url) {
  std::string routes = util::ReadFileText(standin::Setting(L"CURL_ROUTES"));
  size_t start = 0;
  while (start < routes.size()) {
    size_t end = routes.find('\n', start);
    if (end == std::string::npos) end = routes.size();
    std::string line = routes.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (Field(line, 0) == url) return Rest(line, 1);
  }
  return {};
}

Answer ServeFile(const std::string& path, int missing_code) {
  std::filesystem::path file = util::Utf8ToWide(path);
  if (!std::filesystem::exists(file)) return {missing_code, 404, {}, {}};
  return {0, 200, util::ReadFileText(file), {}};
}

std::string PercentDecoded(const std::string& text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      decoded += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

Answer Ask(const std::string& url, int attempt) {
  if (url.rfind("file:///", 0) == 0) return ServeFile(PercentDecoded(url.substr(8)), kCannotReadFile);
  std::string route = RouteFor(url);
  std::string action = Field(route, 0);
  if (action == "file") return ServeFile(Rest(route, 1), kCannotResolve);
  if (action == "status") {
    std::string body_path = Rest(route, 2);
    return {0, std::atoi(Field(route, 1).c_str()), body_path.empty() ? "" : ServeFile(body_path, 0).body, {}};
  }
  if (action == "redirect") return {0, 302, {}, Rest(route, 1)};
  if (action == "flaky") {
    if (attempt < std::atoi(Field(route, 1).c_str())) return {0, 503, "Service Unavailable", {}};
    return ServeFile(Rest(route, 2), kCannotResolve);
  }
  if (action == "timeout") return {kTimeout, 0, {}, {}};
  return {kCannotResolve, 0, {}, {}};
}

// One transfer with redirects followed as -L asks.
Answer Transfer(const Options& options, int attempt) {
  std::string url = options.url;
  for (int hops = 0; hops <= kMaxRedirects; ++hops) {
    Answer answer = Ask(url, attempt);
    if (answer.code != 0 || answer.location.empty() || !options.follow) return answer;
    url = answer.location;
    if (!RedirectAllowed(options, url)) return {kUnsupportedProtocol, 0, {}, {}};
  }
  return {kTooManyRedirects, 0, {}, {}};
}

bool Transient(const Answer& answer) {
  return answer.code == kTimeout || answer.status == 408 || answer.status == 429 || answer.status >= 500;
}

int Deliver(const Options& options, const std::string& body) {
  if (options.output.empty()) {
    standin::Print(body);
    return 0;
  }
  return util::WriteFileText(options.output, body) ? 0 : kWriteError;
}

void LogRun() {
  std::wstring log = standin::Setting(L"CURL_LOG");
  if (!log.empty()) standin::AppendLine(log, util::WideToUtf8(GetCommandLineW()));
}

}  // namespace

int wmain() {
  LogRun();
  Options options;
  if (!ParseOptions(options)) return kBadOption;
  if (!options.globoff && options.url.find_first_of("[]{}") != std::string::npos) return kMalformedUrl;
  Answer answer = Transfer(options, 0);
  for (int attempt = 1; attempt <= options.retry && Transient(answer); ++attempt) answer = Transfer(options, attempt);
  if (answer.code != 0) return answer.code;
  if (options.fail && answer.status >= 400) return kHttpError;
  return Deliver(options, answer.body);
}
