// curl.exe: -L -f -s --proto-redir =LIST --globoff --max-time N --connect-timeout N --speed-limit N
// --speed-time N --retry N -A UA -H HEADER -o FILE URL.
// Addresses are served from the routes file KVRTB_CURL_ROUTES, one "<url> <action>" line each:
//   file <path>              the body is that file
//   status <code> [<path>]   an HTTP status, with an optional body
//   redirect <url>           a redirect, followed with -L
//   flaky <count> <path>     fails with 503 <count> times, then serves the file (see --retry)
//   stall <bytes> <path>     connects, sends the file's first <bytes>, then nothing more ever
//   unresponsive             the connection is never made
//   unresolvable | timeout   exit 6 or 28
// Unlisted addresses cannot be resolved (6). file:/// addresses read the local file (37 when it is
// missing). A redirect to a protocol outside --proto-redir's list fails with 1. Without --globoff an
// address holding [ ] { or } is a pattern this stand-in does not expand: it fails with 3.
// As with real curl, only the limits end a stall (28, the bytes so far kept): --speed-limit or
// --speed-time (the other one then 1 byte a second or 30 s) and --max-time; without them it waits
// forever. A connection never made ends after --connect-timeout (default 300 s) or --max-time.
// KVRTB_CURL_SECOND_MS is how many real milliseconds one of curl's seconds takes (default 1000).
// -S (also -sS) prints curl's error line to standard error, naming the limit that ended a transfer.
// KVRTB_CURL_LOG, when set, gets each run's arguments as one line.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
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
constexpr double kDefaultConnectTimeout = 300;
constexpr double kDefaultSpeedTime = 30;
constexpr double kNoLimit = -1;

struct Options {
  bool follow = false;
  bool fail = false;
  int retry = 0;
  bool globoff = false;
  bool show_error = false;
  std::vector<std::string> redirect_protocols;  // empty: curl's default set
  std::wstring output;
  std::string url;
  // The limits, in seconds or bytes a second; 0 is none, as for curl.
  double max_time = 0;
  double connect_timeout = 0;
  double speed_limit = 0;
  double speed_time = 0;
};

// How an answer that never comes whole holds the transfer.
enum class Hold { None, Stall, Unresponsive };

struct Answer {
  int code = 0;         // curl's own error, or 0
  int status = 200;
  std::string body;      // for a stall, what comes before it
  std::string location;  // for a redirect
  Hold hold = Hold::None;
  std::string error{};  // curl's own words for what ended it, when it has more to say than its code
};

// The limit that ends a wait, in seconds (kNoLimit: none does), and curl's words for it.
struct Ending {
  double seconds = kNoLimit;
  std::string error;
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

// A limit's value as curl takes it: a number that may have a fraction, not below 0.
bool ParseLimit(const std::wstring& text, double& value) {
  wchar_t* end = nullptr;
  value = std::wcstod(text.c_str(), &end);
  return !text.empty() && *end == L'\0' && value >= 0;
}

// Where a limit's option keeps its value; null for any other option.
double* NumberField(Options& options, const std::wstring& option) {
  if (option == L"--max-time") return &options.max_time;
  if (option == L"--connect-timeout") return &options.connect_timeout;
  if (option == L"--speed-limit") return &options.speed_limit;
  if (option == L"--speed-time") return &options.speed_time;
  return nullptr;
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
    } else if (option == L"-S" || option == L"-sS") {
      options.show_error = true;
    } else if (option == L"--globoff") {
      options.globoff = true;
    } else if (option == L"--proto-redir" && has_value) {
      if (!ParseProtocols(arguments[++i], options.redirect_protocols)) return false;
    } else if ((option == L"-A" || option == L"-H") && has_value) {
      ++i;
    } else if (NumberField(options, option) && has_value) {
      if (!ParseLimit(arguments[++i], *NumberField(options, option))) return false;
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
  if (action == "stall") {
    Answer answer = ServeFile(Rest(route, 2), kCannotResolve);
    answer.body.resize(std::min<size_t>(answer.body.size(), std::strtoull(Field(route, 1).c_str(), nullptr, 10)));
    if (answer.code == 0) answer.hold = Hold::Stall;
    return answer;
  }
  if (action == "unresponsive") return {0, 0, {}, {}, Hold::Unresponsive};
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

// Waits `seconds` of curl's clock; kNoLimit waits until the process is ended.
void WaitSeconds(double seconds) {
  if (seconds < 0) {
    for (;;) Sleep(INFINITE);
  }
  standin::Wait(static_cast<int64_t>(seconds * static_cast<double>(standin::SettingNumber(L"CURL_SECOND_MS", 1000))));
}

// Either speed option sets the other's default: 1 byte a second, 30 seconds. --max-time ends the
// transfer when it comes first.
Ending StallEnding(const Options& options, size_t received) {
  bool checks_speed = options.speed_limit > 0 || options.speed_time > 0;
  double speed_time = options.speed_time > 0 ? options.speed_time : kDefaultSpeedTime;
  double speed_limit = options.speed_limit > 0 ? options.speed_limit : 1;
  if (checks_speed && (options.max_time <= 0 || speed_time <= options.max_time)) {
    return {speed_time, util::Format("Operation too slow. Less than %.0f bytes/sec transferred the last %.0f seconds",
                                     speed_limit, speed_time)};
  }
  if (options.max_time <= 0) return {};
  return {options.max_time, util::Format("Operation timed out after %.0f milliseconds with %llu bytes received",
                                         options.max_time * 1000, static_cast<unsigned long long>(received))};
}

Ending ConnectEnding(const Options& options) {
  double seconds = options.connect_timeout > 0 ? options.connect_timeout : kDefaultConnectTimeout;
  if (options.max_time > 0) seconds = std::min(seconds, options.max_time);
  return {seconds, util::Format("Connection timed out after %.0f milliseconds", seconds * 1000)};
}

Answer TimedOut(const Ending& ending) {
  WaitSeconds(ending.seconds);
  return {kTimeout, 0, {}, {}, Hold::None, ending.error};
}

// The bytes before the stall go out as curl writes them, into an output file it keeps open.
Answer Stall(const Options& options, const std::string& first_bytes) {
  HANDLE file = INVALID_HANDLE_VALUE;
  if (options.output.empty()) {
    standin::Print(first_bytes);
  } else {
    file = CreateFileW(options.output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {kWriteError, 0, {}, {}};
    DWORD written = 0;
    WriteFile(file, first_bytes.data(), static_cast<DWORD>(first_bytes.size()), &written, nullptr);
  }
  Answer answer = TimedOut(StallEnding(options, first_bytes.size()));
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return answer;
}

// One attempt: the transfer, and the wait of an answer that never comes whole.
Answer Attempt(const Options& options, int attempt) {
  Answer answer = Transfer(options, attempt);
  if (answer.hold == Hold::Stall) return Stall(options, answer.body);
  if (answer.hold == Hold::Unresponsive) return TimedOut(ConnectEnding(options));
  return answer;
}

// libcurl's words for an error that has nothing more to say.
std::string ErrorText(int code) {
  switch (code) {
    case kUnsupportedProtocol:
      return "Unsupported protocol";
    case kMalformedUrl:
      return "URL using bad/illegal format or missing URL";
    case kCannotResolve:
      return "Could not resolve hostname";
    case kWriteError:
      return "Failed writing received data to disk/application";
    case kTimeout:
      return "Timeout was reached";
    case kCannotReadFile:
      return "Could not read a file:// file";
    case kTooManyRedirects:
      return "Number of redirects hit maximum amount";
    default:
      return "Unknown error";
  }
}

int Fail(const Options& options, int code, const std::string& error) {
  if (options.show_error) {
    standin::PrintError(util::Format("curl: (%d) %s\n", code, (error.empty() ? ErrorText(code) : error).c_str()));
  }
  return code;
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
  if (!options.globoff && options.url.find_first_of("[]{}") != std::string::npos) return Fail(options, kMalformedUrl, {});
  Answer answer = Attempt(options, 0);
  for (int attempt = 1; attempt <= options.retry && Transient(answer); ++attempt) answer = Attempt(options, attempt);
  if (answer.code != 0) return Fail(options, answer.code, answer.error);
  if (options.fail && answer.status >= 400) {
    return Fail(options, kHttpError, util::Format("The requested URL returned error: %d", answer.status));
  }
  int code = Deliver(options, answer.body);
  return code == 0 ? 0 : Fail(options, code, {});
}
