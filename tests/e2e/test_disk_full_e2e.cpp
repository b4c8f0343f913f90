// The real program on a full disk: its writes fail for real (a file-size limit set for the
// process makes them fail with EFBIG, as a full disk fails them with ENOSPC). A save that does
// not fit is logged, the previous config.json stays; a log that cannot grow loses its records;
// either way the program goes on and ends normally.
#include "base/config.h"
#include "support/process.h"
#include "support/program_launch.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::eventually;

// Many disabled items (nothing is fetched) and one nameless one, whose name lookup in the
// ticker list ("삼성전자") makes the first drain save a longer file than the start did.
std::string config_with_a_nameless_item() {
  Json list = Json::array();
  for (int i = 0; i < 120; ++i) {
    const std::string code = std::to_string(100000 + 7 * i);
    list.push_back(
        {{"code", code}, {"name", "종목 " + code}, {"market", "KR"}, {"enabled", false}});
  }
  list.push_back({{"code", "005930"}, {"name", ""}, {"market", "KR"}, {"enabled", false}});
  return Json{{"watchlist", list}}.dump(2);
}

bool temporaries_in(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().rfind("config.json.tmp", 0) == 0)
      return true;
  }
  return false;
}

// Starts the real program with writes beyond `limit` bytes of any file failing.
class StartWithFileSizeLimit : public test::DirectStart {
 public:
  explicit StartWithFileSizeLimit(rlim_t limit) : limit_(limit) {}

  std::unique_ptr<ChildProcess> start(const test::LaunchCommand& command) const override {
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = limit_;
    if (setrlimit(RLIMIT_FSIZE, &small) != 0)
      throw std::runtime_error("setrlimit failed");
    // The child inherits the limit from the fork; this process writes nothing meanwhile.
    auto p = DirectStart::start(command);
    setrlimit(RLIMIT_FSIZE, &old);
    return p;
  }

 private:
  rlim_t limit_;
};

TEST(DiskFullEndToEnd, FailedWritesAreSurvived) {
  struct Case {
    const char* what;
    bool log_full;  // app.log already fills the room; otherwise config.json outgrows it
  };
  for (const Case& c :
       {Case{"a save that does not fit", false}, Case{"a log that cannot grow", true}}) {
    SCOPED_TRACE(c.what);
    const std::string file = config_with_a_nameless_item();
    // What the start writes back: the program's own form of the file.
    const std::string started = config_to_text(parse_config(file));
    // Room for the start's save; the saved name needs more than 4 bytes.
    const rlim_t limit = started.size() + (c.log_full ? 64 : 4);
    std::map<fs::path, std::string> files;
    if (c.log_full)
      files["app.log"] = std::string(limit - 1, '-') + "\n";
    test::ProgramLaunch launch({.config = file,
                                .data_files = files,
                                .starter = std::make_shared<StartWithFileSizeLimit>(limit)});
    const fs::path base = launch.data_dir();
    const fs::path log = launch.log_path();

    ChildProcess& p = launch.start();
    if (c.log_full) {
      // The name is saved although no record could be written before it.
      ASSERT_TRUE(eventually(
          [&] {
            return !p.running() ||
                   test::read_file_or_empty(base / "config.json").find("삼성전자") !=
                       std::string::npos;
          },
          20s));
      ASSERT_TRUE(p.running()) << "the program ended: " << p.err();
      EXPECT_EQ(fs::file_size(log), limit) << "nothing written past a full disk";
    } else {
      ASSERT_TRUE(eventually(
          [&] {
            return !p.running() || test::read_file_or_empty(log).find("TK: _process_tk error: ") !=
                                       std::string::npos;
          },
          20s))
          << test::read_file_or_empty(log);
      ASSERT_TRUE(p.running()) << "the program ended: " << p.err();
      const std::string text = test::read_file_or_empty(log);
      EXPECT_NE(text.find(std::strerror(EFBIG)), std::string::npos) << text;
      EXPECT_EQ(test::read_file(base / "config.json"), started) << "the previous file stays";
      EXPECT_FALSE(temporaries_in(base));
    }
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(10s), 0) << p.err();
    if (!c.log_full) {
      EXPECT_NE(test::read_file(log).find("[INFO] APP: quitting"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace quorvane
