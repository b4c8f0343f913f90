// The Windows program's files: under a user profile whose folder has Hangul and a space
// (C:\Users\홍 길동), the data folder, configuration, log and an extra CA file, reached from the
// environment as the program reaches them; the resources built into the program; the CLI's
// Hangul arguments and output.
#include "base/config.h"
#include "base/logging.h"
#include "base/paths.h"
#include "base/resources.h"
#include "net/http_error.h"
#include "net/http_session.h"
#include "net/transfer.h"
#include "platform/env.h"
#include "support/temp_dir.h"
#include "tickers/ticker_directory.h"
#include "wine_support.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const wchar_t* name, const std::wstring& value) : name_(name) {
    std::wstring buf(32767, L'\0');
    const DWORD n = GetEnvironmentVariableW(name, buf.data(), 32767);
    if (n > 0)
      old_ = buf.substr(0, n);
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedEnv() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

bool exists_wide(const fs::path& p) {
  return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// tests/support/wine-run.sh makes the Wine user 홍 길동, so the profile is C:\users\홍 길동 itself
// and APPDATA lies in it as Wine sets it; elsewhere a folder of that name in a temporary folder
// stands in, through APPDATA and USERPROFILE.
class HangulProfile : public ::testing::Test {
 protected:
  HangulProfile() {
    if (const auto p = platform::env_path("USERPROFILE"); p && p->filename() == L"홍 길동") {
      profile_ = *p;
    } else {
      tmp_.emplace();
      profile_ = tmp_->path() / L"홍 길동";
      userprofile_.emplace(L"USERPROFILE", profile_.wstring());
      appdata_.emplace(L"APPDATA", (profile_ / L"AppData" / L"Roaming").wstring());
    }
    data_ = profile_ / L"AppData" / L"Roaming" / L"Quorvane";
  }
  ~HangulProfile() override {
    std::error_code ec;
    fs::remove_all(data_, ec);
  }

  std::optional<test::TempDir> tmp_;
  std::optional<ScopedEnv> userprofile_;
  std::optional<ScopedEnv> appdata_;
  fs::path profile_;
  // Where the program's files go; settle_paths_from_env must name exactly these.
  fs::path data_;
};

TEST_F(HangulProfile, DataFolderConfigurationAndLog) {
  if (!tmp_) {
    EXPECT_EQ(profile_, fs::path(L"C:\\users\\홍 길동"));
  }
  const AppPaths paths = settle_paths_from_env();
  ASSERT_EQ(paths.base_dir, data_);
  EXPECT_EQ(paths.config_path, data_ / L"config.json");
  EXPECT_EQ(paths.log_path, data_ / L"app.log");
  fs::create_directories(paths.base_dir);
  // A file of the user's own, named in Hangul, beside the program's.
  write_file(data_ / L"메모 파일.txt", "x");

  AppConfig config = AppConfig::default_config();
  config.watchlist = std::vector<WatchItem>{WatchItem("005930", "삼성전자", "KR")};
  save_config(config, paths.config_path);
  EXPECT_TRUE(exists_wide(data_ / L"config.json"));
  EXPECT_EQ(load_config(paths.config_path), config);
  // An unreadable file is moved aside under a name made from the configuration's own.
  write_file(paths.config_path, "{ broken");
  load_config(paths.config_path);
  int broken = 0;
  for (const auto& e : fs::directory_iterator(data_))
    broken += e.path().filename().wstring().starts_with(L"config.json.broken-") ? 1 : 0;
  EXPECT_EQ(broken, 1);

  setup_logging(paths.log_path);
  spdlog::info("APP: 데이터 폴더 {}", path_text(paths.base_dir));
  spdlog::default_logger()->flush();
  spdlog::drop_all();  // closes the file
  EXPECT_NE(read_file(data_ / L"app.log").find("APP: 데이터 폴더 " + path_text(data_)),
            std::string::npos);
}

TEST_F(HangulProfile, ExtraCaFileIsReadFromThere) {
  fs::create_directories(data_);
  const fs::path ca = data_ / L"인증서 모음.pem";
  write_file(ca, "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n");
  ScopedEnv ca_file{L"QUORVANE_CA_FILE", ca.wstring()};
  const NetSettings settings = NetSettings::from_env();
  ASSERT_EQ(settings.ca_file, path_text(ca));
  EXPECT_NO_THROW(TransferTrust{settings.ca_file});
  // The same folder, a file that is not there: the reading itself is what is tested.
  EXPECT_THROW(TransferTrust{path_text(data_ / L"없는 파일.pem")}, HttpError);
}

// Every resource is built in with the bytes of the source tree, and wins over a copy beside the
// program (left there by an older release that the update replaced only the program of).
TEST(EmbeddedResources, BuiltInAndPreferredOverACopyBesideTheProgram) {
  std::vector<std::string> names;
  std::stringstream list(QUORVANE_RESOURCE_LIST);
  for (std::string name; std::getline(list, name, ',');)
    names.push_back(name);
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string source =
        read_file(fs::path(QUORVANE_SOURCE_RESOURCES) / path_from_utf8(name));
    const auto built_in = embedded_resource(name);
    ASSERT_TRUE(built_in);
    EXPECT_TRUE(*built_in == source);
    EXPECT_TRUE(read_resource(name) == source);
  }

  const fs::path beside = platform::executable_dir() / L"tickers" / L"kr.json";
  fs::create_directories(beside.parent_path());
  write_file(beside,
             R"([{"code":"005930","name":"옛 이름"},{"code":"999990","name":"없어진 종목"}])");
  EXPECT_EQ(kr_tickers().name_of("005930"), "삼성전자");
  EXPECT_EQ(kr_tickers().name_of("999990"), "999990");
  fs::remove_all(beside.parent_path());

  EXPECT_EQ(embedded_resource("tickers/none.json"), std::nullopt);
  EXPECT_THROW(read_resource("tickers/none.json"), std::runtime_error);
}

// Runs `command_line` and returns what it wrote to its standard output.
std::string output_of(std::wstring command_line) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0))
    throw std::runtime_error("CreatePipe failed");
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write_end;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &si, &pi);
  CloseHandle(write_end);
  std::string out;
  if (started) {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0)
      out.append(buf, n);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(read_end);
  if (!started)
    throw std::runtime_error("CreateProcessW failed");
  return out;
}

TEST(Cli, HangulArgumentsAndOutput) {
  const fs::path cli = platform::executable_dir().parent_path() / L"quorvane-cli.exe";
  ASSERT_TRUE(exists_wide(cli));
  // Text mode, as console programs write on Windows: CR LF line ends.
  const std::string out = output_of(L"\"" + cli.wstring() + L"\" search 삼성전자");
  EXPECT_NE(out.find("삼성전자\t005930\r\n"), std::string::npos) << out;
  // Initial consonants arrive as they are too.
  EXPECT_NE(output_of(L"\"" + cli.wstring() + L"\" search ㅅㅅㅈㅈ").find("삼성전자\t005930\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace quorvane
