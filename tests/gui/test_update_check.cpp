/*
 * Exercises the self-update from reading a version answer to handing over the swap. The first
 * tests call the version parser, the release decision and the progress window directly; the later
 * ones run a whole UpdateChecker against a loopback HTTPS server, with the signature check, the
 * swap and the quit behind hooks the tests supply. Such a check normally runs on a worker thread
 * and posts its UI steps, so the test thread has to run Qt events before a question can be
 * answered. What happened is then read from the dialogs asked, the log records, the requests seen,
 * the files on disk and the recorded hook calls.
 */
#include "base/paths.h"
#include "gui/progress_window.h"
#include "gui/update_ui.h"
#include "platform/code_signature.h"
#include "platform/linux/signature_block.h"
#include "service/download.h"
#include "service/release_trust.h"
#include "service/update_check.h"
#include "support/fake_dialogs.h"
#include "support/first_format_signature.h"
#include "support/fixture_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::FakeDialogs;
using test::FixtureServer;
using test::read_file;
using test::TempDir;
using test::write_file;
using Asked = FakeDialogs::Asked;
using Kind = FakeDialogs::Kind;

constexpr const char* TITLE = "업그레이드";
// Holds the running version as text, so it has to change together with APP_VERSION.
constexpr const char* UP_TO_DATE = "현재 최신 버전입니다 (v1.0.2)";
constexpr const char* SWAP_LINE = "업그레이드: PowerShell 교체 스크립트 실행, 앱 종료";

// The expected boxes are compared as whole records, so a wrong kind or title fails a test just
// like a wrong text.
Asked information(const std::string& text) {
  return {Kind::information, TITLE, text, nullptr};
}
Asked error(const std::string& text) {
  return {Kind::error, TITLE, text, nullptr};
}
Asked question(const std::string& text) {
  return {Kind::question, TITLE, text, nullptr};
}

// ---- versions -----------------------------------------------------------------------------------

TEST(ParseVersion, ReadsWholeNumbersOrGivesZero) {
  struct Case {
    Json value;
    Version expected;
  };
  // Parts are kept as given and not padded: "1.0" gives two parts, not three. Spaces around a part
  // and a plus sign are accepted. A JSON number is read like its text, so 1.5 becomes 1 and 5. One
  // unreadable part discards the whole value: "1.1.0-beta" gives 0, 0, 0 and not 1, 1, 0.
  const std::vector<Case> cases = {
      {"1.0.2", {1, 0, 2}},
      {"1.0.10", {1, 0, 10}},
      {"1.0.2.1", {1, 0, 2, 1}},
      {"1.0", {1, 0}},
      {"1.1.0-beta", {0, 0, 0}},
      {" +1 . 2", {1, 2}},
      {"", {0, 0, 0}},
      {nullptr, {0, 0, 0}},
      {1.5, {1, 5}},
      {2, {2}},
      {-1, {-1}},
      {"1..2", {0, 0, 0}},
      {"1.2.", {0, 0, 0}},
      {"v1.2", {0, 0, 0}},
      {true, {0, 0, 0}},
      {Json::array({1, 2}), {0, 0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_version(c.value), c.expected) << c.value.dump();
}

TEST(ParseVersion, OnlyAStrictlyGreaterVersionIsNewer) {
  struct Case {
    Json latest;
    bool newer;
  };
  const std::vector<Case> cases = {
      {"1.0.2", false}, {"1.0.10", true},      {"1.0.2.1", true}, {"1.0", false},
      {"1.0.1", false}, {"1.1.0-beta", false}, {" +1 . 2", true}, {"", false},
      {nullptr, false}, {1.5, true},           {"1..2", false},   {-1, false},
      {"2", true},      {"1.0.2.0", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_newer_version(c.latest, APP_VERSION), c.newer) << c.latest.dump();
  // A missing part is less than a zero part, which is why "1.0" and "1.0.0" are not the same
  // version.
  EXPECT_LT(parse_version("1.0"), parse_version("1.0.0"));
  // The tables here and the expected texts below are written against this version; raising it
  // means going through them again.
  EXPECT_STREQ(APP_VERSION, "1.0.2");
}

// ---- the decision on a signed release -----------------------------------------------------------

TEST(ReleaseRefusal, OnlyANewerReleaseOfThisProgramForThisPlatformAsAnnouncedIsInstalled) {
  // The release taken as installed; product, platform and version of a candidate are judged
  // against it.
  const platform::SignedRelease running{"quorvane", "linux-x86_64", "1.0.2"};
  struct Case {
    platform::SignedRelease candidate;
    std::optional<Json> announced;
    // The text shown to the user, or nothing when the release may be installed.
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      {{"quorvane", "linux-x86_64", "1.0.3"}, Json("1.0.3"), std::nullopt},
      {{"quorvane", "linux-x86_64", "1.0.10"}, Json("1.0.10"), std::nullopt},
      {{"quorvane", "linux-x86_64", "1.0.2.1"}, std::nullopt, std::nullopt},
      // The announcement compares as a version, as the question box read it.
      {{"quorvane", "linux-x86_64", "1.5"}, Json(1.5), std::nullopt},
      {{"quorvane", "linux-x86_64", "1.0.3"}, Json(" 1.0.3"), std::nullopt},
      {{"quorvane", "linux-x86_64", "1.0.1"}, Json("1.0.3"), "이전 버전의 파일입니다 (v1.0.1)"},
      {{"quorvane", "linux-x86_64", "1.0"}, Json("1.0.3"), "이전 버전의 파일입니다 (v1.0)"},
      {{"quorvane", "linux-x86_64", "1.0.2"},
       Json("1.0.3"),
       "이미 설치된 버전의 파일입니다 (v1.0.2)"},
      {{"quorvane-cli", "linux-x86_64", "1.0.3"},
       Json("1.0.3"),
       "다른 제품의 파일입니다 (quorvane-cli)"},
      {{"quorvane", "windows-x86_64", "1.0.3"},
       Json("1.0.3"),
       "다른 플랫폼용 파일입니다 (windows-x86_64)"},
      {{"quorvane", "linux-x86_64", "1.0.4"},
       Json("1.0.3"),
       "서명된 버전(v1.0.4)이 서버가 알린 버전(v1.0.3)과 다릅니다"},
      {{"quorvane", "linux-x86_64", "1.0.3"},
       Json("1.0.3.0"),
       "서명된 버전(v1.0.3)이 서버가 알린 버전(v1.0.3.0)과 다릅니다"},
      // The product is checked first: another product's newer release is no upgrade of this one.
      {{"quorvane-cli", "windows-x86_64", "0.1"},
       Json("9.9.9"),
       "다른 제품의 파일입니다 (quorvane-cli)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.candidate.product + " " + c.candidate.platform + " " + c.candidate.version);
    EXPECT_EQ(release_refusal(c.candidate, running, c.announced), c.refusal);
  }
}

// ---- the progress window ------------------------------------------------------------------------

TEST(ProgressWindow, LaysOutItsLabelAndBarAndCannotBeResized) {
  // Closing the window destroys it, so it is made on the heap and watched through a QPointer,
  // which turns null when the object goes.
  QPointer<ProgressWindow> w = new ProgressWindow(true, nullptr);
  w->show();
  // Lets the pending show and layout events run, so that the geometry read below is the final one.
  QApplication::processEvents();
  EXPECT_EQ(w->windowTitle().toStdString(), "다운로드 중...");
  EXPECT_EQ(w->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(w->label()->text().toStdString(), "업그레이드 파일 다운로드 중...");
  const QRect label = w->label()->geometry();
  const QRect bar = w->bar()->geometry();
  EXPECT_EQ(label.left(), 20);
  EXPECT_EQ(label.top(), 15);
  EXPECT_EQ(bar.left(), 20);
  EXPECT_EQ(bar.width(), 300);
  // QRect::bottom() is top + height - 1, so 1 is added to get the first row below the label before
  // the gap of 5 is measured.
  EXPECT_EQ(bar.top() - (label.bottom() + 1), 5);
  // The bar's 300 pixels plus a margin of 20 on both sides.
  EXPECT_EQ(w->width(), 340);
  EXPECT_EQ(w->height() - (bar.bottom() + 1), 15);
  // Equal minimum and maximum sizes are what keeps the user from resizing the window.
  EXPECT_EQ(w->minimumSize(), w->maximumSize());
  EXPECT_EQ(w->minimumSize(), w->size());

  EXPECT_TRUE(w->determinate());
  w->set_percent(42);
  EXPECT_EQ(w->bar()->value(), 42);
  w->set_percent(150);  // beyond the range: the bar keeps its value
  EXPECT_EQ(w->bar()->value(), 42);
  // The close button destroys the window.
  w->close();
  // Deferred deletions are not carried out by processEvents outside an event loop, so they are
  // delivered explicitly here; without this the pointer would still be set.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(w.isNull());
}

TEST(ProgressWindow, WithoutASizeTheBarIsAnEmptyTroughThatNeverMoves) {
  // This window lives on the stack and is not closed in the test, because closing it would delete
  // it, as the test above shows.
  ProgressWindow w(false, nullptr);
  w.show();
  EXPECT_FALSE(w.determinate());
  // A range of 0 to 0 would be Qt's busy bar, which is always animated.
  EXPECT_EQ(w.bar()->minimum(), 0);
  EXPECT_EQ(w.bar()->maximum(), 100);
  EXPECT_EQ(w.bar()->value(), 0);
  EXPECT_FALSE(w.bar()->isTextVisible());
}

// ---- the check ----------------------------------------------------------------------------------

// Hands every step on to the real Qt UI and records the progress steps.
class RecordingUi final : public UpdateUi {
 public:
  explicit RecordingUi(UpdateUi& real) : real_(real) {}
  void show_information(const std::string& t, const std::string& x) override {
    real_.show_information(t, x);
  }
  void show_error(const std::string& t, const std::string& x) override { real_.show_error(t, x); }
  bool ask_yes_no(const std::string& t, const std::string& x) override {
    return real_.ask_yes_no(t, x);
  }
  // The lock ends before the step is handed on, so it is not held while the real UI does its work.
  // The same goes for the other two progress steps.
  void open_progress(bool determinate) override {
    {
      std::lock_guard lk(mu);
      opens.push_back(determinate);
    }
    real_.open_progress(determinate);
  }
  void set_progress(long long percent) override {
    {
      std::lock_guard lk(mu);
      percents.push_back(percent);
    }
    real_.set_progress(percent);
  }
  void close_progress() override {
    {
      std::lock_guard lk(mu);
      ++closes;
    }
    real_.close_progress();
  }

  // Guards the three members below while a check runs. The tests read them without it, which is
  // fine only after finish_check has joined the worker.
  std::mutex mu;
  std::vector<bool> opens;
  std::vector<long long> percents;
  int closes = 0;

 private:
  // Not owned; the real UI has to outlive this object.
  UpdateUi& real_;
};

// Holds server answers until opened (or until 20 s pass).
class Gate {
 public:
  // There is no way to close the gate again: once opened, later waits return at once.
  void open() {
    {
      std::lock_guard lk(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lk(mu_);
    // The predicate covers a gate opened before the wait began as well as spurious wakeups. The
    // time limit keeps a server thread from hanging for good when a test fails before it opens the
    // gate.
    cv_.wait_for(lk, seconds(20), [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Builds a repeatable body whose bytes run 3, 10, 17 and so on modulo 253. The pattern repeats
// only after 253 bytes, so pieces of 50000 bytes that were lost, doubled or swapped would show in
// a comparison, which a constant filler would hide.
std::string body_of(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>((i * 7 + 3) % 253);
  return s;
}

void serve_program(FixtureServer& server, const std::string& path, const std::string& body) {
  server.serve(path, body, 200, "application/octet-stream");
}

// Runs a checker against a local server and records what it does. A test sets the server's answers
// and the switches below, calls make_checker, then run_check, and looks at the results. Between
// start_check and finish_check a test can step in while the check is under way.
class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override { write_file(exe, "the running program"); }
  void TearDown() override {
    // A failed ASSERT leaves a test with the check still running. Destroying a joinable
    // std::thread terminates the process, and the check still uses the members of the fixture, so
    // it is brought to its end first.
    if (worker.joinable())
      finish_check();
  }

  // Replaces the previous checker, so it may be called only while no check is running. The hooks
  // capture the fixture and read its switches when they are called, so a switch set after this
  // call still takes effect.
  UpdateChecker& make_checker(const std::string& server_url) {
    UpdateCheckerDeps d;
    d.server_url = server_url;
    d.ui = ui;
    d.exe_path = exe;
    d.product = platform::TRAY_PRODUCT;
    d.verify = [this](const platform::HeldFile& file, const fs::path& reference) {
      // Read through the handle that was verified, not by name.
      std::string bytes(file.identity().size, '\0');
      // read_at gives the number of bytes read, so a short read shows up as a shorter body instead
      // of trailing zeros.
      bytes.resize(file.read_at(0, bytes.data(), bytes.size()));
      // Recorded before the failure below can be thrown, so a refused file is listed too.
      verified.push_back({file.path(), reference, bytes});
      if (verify_failure)
        throw platform::SignatureError(*verify_failure);
      const platform::SignedRelease release =
          real_signatures ? platform::verify_release(file, reference) : signed_release;
      // Called when the verdict is already known but the checker has not received it yet. A change
      // made here therefore falls between the verification and the swap.
      if (after_verify)
        after_verify();
      return release;
    };
    d.start_swap = [this](const fs::path& new_path, const fs::path& exe_path) {
      // The attempt is recorded before the failure, so a swap that could not start still counts as
      // one entry.
      swaps.emplace_back(new_path, exe_path);
      if (swap_fails)
        throw std::runtime_error("powershell not found");
    };
    d.quit = [this] { ++quits; };
    // These limits are short so that the failing cases end quickly; the server's holds of 10 s and
    // 30 s are well beyond them.
    d.version_timeout = milliseconds(1500);
    d.connect_timeout = milliseconds(3000);
    d.stall_timeout = milliseconds(1000);
    // The server uses HTTPS with a certificate from the test authority, which the client has to be
    // told about.
    d.extra_ca_file = test::test_ca().ca_file.string();
    d.wall_now = [this] { return wall_now; };
    checker = std::make_unique<UpdateChecker>(std::move(d));
    return *checker;
  }
  UpdateChecker& make_checker() { return make_checker(server.url()); }

  // The check on a worker thread, while this thread runs the UI steps it posts.
  void start_check() {
    // Reset before the thread starts; otherwise the flag left by an earlier check would let
    // finish_check stop running events at once and block in join.
    done = false;
    worker = std::thread([this] {
      checker->check_for_update();
      done = true;
    });
  }
  void finish_check() {
    // qWaitFor runs the event loop while it waits. A plain join would hang on a check that is
    // waiting for its question to be answered on this thread. It is an EXPECT and not an ASSERT so
    // that the join below is reached even after a timeout.
    EXPECT_TRUE(QTest::qWaitFor([this] { return done.load(); }, 30000));
    worker.join();
    // The steps posted last, and the windows closed by them.
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void run_check() {
    start_check();
    finish_check();
  }

  void serve_version(const std::string& json) {
    server.serve("/version", json, 200, "application/json");
  }
  // The paths in the order the server lists its requests, so a test can compare the whole
  // sequence.
  std::vector<std::string> paths_seen(const FixtureServer& s) const {
    std::vector<std::string> out;
    for (const auto& r : s.seen())
      out.push_back(r.path);
    return out;
  }
  // One string for each record, led by spdlog's level name, which is "warning" for warn and
  // "error" for err.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    for (const auto& r : logs.records())
      out.push_back(std::string(spdlog::level::to_string_view(r.level).data()) + " " + r.message);
    return out;
  }

  // What the verify hook was given, and the content of the file at that moment.
  struct Verified {
    fs::path file, reference;
    std::string bytes;
  };

  // Members are built in this order and destroyed in reverse: the paths need the directory, the
  // recorder needs qt_ui, and the checker goes before the UI it uses.
  TempDir dir;
  fs::path exe = dir.path() / "Quorvane.exe";
  // The download is expected under the program's own name plus ".new", in the same directory.
  fs::path new_file = dir.path() / "Quorvane.exe.new";
  // HTTPS, because a download address with plain HTTP is refused.
  FixtureServer server{FixtureServer::Scheme::https};
  test::LogCapture logs;
  FakeDialogs dialogs;
  QtUpdateUi qt_ui{dialogs, [] { return nullptr; }};
  std::shared_ptr<RecordingUi> ui = std::make_shared<RecordingUi>(qt_ui);
  std::unique_ptr<UpdateChecker> checker;
  std::thread worker;
  std::atomic<bool> done{false};

  // When set, the verify hook throws a SignatureError with this text.
  std::optional<std::string> verify_failure;
  // What the stand-in for the signature check says about every file, unless the real check runs.
  platform::SignedRelease signed_release{platform::TRAY_PRODUCT, platform::release_platform(),
                                         "1.0.3"};
  // When true, the hook runs platform::verify_release on the file and signed_release is ignored.
  bool real_signatures = false;
  // Runs once the signature has been checked.
  std::function<void()> after_verify;
  bool swap_fails = false;
  double wall_now = 1781000000.0;  // set between checks only
  // No lock guards this list, the swaps or the quits: the hooks fill them while a check runs, and
  // the tests read them after the worker has been joined.
  std::vector<Verified> verified;
  std::vector<std::pair<fs::path, fs::path>> swaps;
  int quits = 0;
};

TEST_F(UpdateCheck, TheVersionAnswerDecidesWhatTheUserIsTold) {
  server.serve("/v2", R"({"version": "1.0.2"})", 200, "application/json");
  struct Case {
    std::string name;
    std::string body;
    // The answers for the yes/no box, in order; empty where no question is expected.
    std::deque<bool> answers;
    std::vector<Asked> asked;
  };
  const std::string reinstall =
      " 업그레이드는 전체 재설치가 필요합니다.\n배포 링크에서 새 버전을 다운로드해 주세요.";
  const std::string offer = " 업그레이드가 가능합니다. 지금 업그레이드하시겠습니까?";
  // The version is shown as announced, so the number 2 gives "v2". Notes follow after a blank
  // line, and empty or null notes add nothing. full_install counts when it is a non-empty text,
  // even "false", but not when it is 0, and it matters only for a newer version. An answer that is
  // not a JSON object ends the check without a box or a log line.
  const std::vector<Case> cases = {
      {"same version", R"({"version": "1.0.2", "notes": "n"})", {}, {information(UP_TO_DATE)}},
      {"shorter list is smaller", R"({"version": "1.0"})", {}, {information(UP_TO_DATE)}},
      {"unreadable version",
       R"({"version": "1.1.0-beta", "full_install": true})",
       {},
       {information(UP_TO_DATE)}},
      {"no version at all", R"({"notes": "x", "url": "https://x"})", {}, {information(UP_TO_DATE)}},
      {"older version needing a reinstall",
       R"({"version": "1.0.1", "full_install": true})",
       {},
       {information(UP_TO_DATE)}},
      {"reinstall with notes",
       R"({"version": "1.0.10", "full_install": true, "notes": "새 설치"})",
       {},
       {information("v1.0.10" + reinstall + "\n\n새 설치")}},
      {"any non-empty text is set",
       R"({"version": 2, "full_install": "false", "notes": ""})",
       {},
       {information("v2" + reinstall)}},
      {"declined with notes",
       R"({"version": "1.0.2.1", "notes": "고친 점", "full_install": 0})",
       {false},
       {question("v1.0.2.1" + offer + "\n\n고친 점")}},
      {"declined, number version, null notes",
       R"({"version": 1.5, "notes": null})",
       {false},
       {question("v1.5" + offer)}},
      {"redirect followed", "redirect", {}, {information(UP_TO_DATE)}},
      {"a JSON list", R"([{"version": "9.9.9"}])", {}, {}},
      {"a JSON text", R"("9.9.9")", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A marker in the table, not a body: this case answers with a redirect to /v2 instead.
    if (c.body == "redirect") {
      server.on("/version",
                [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/v2"); });
    } else {
      serve_version(c.body);
    }
    dialogs.asked.clear();
    dialogs.yes_no_answers = c.answers;
    logs.clear();
    make_checker();
    run_check();
    EXPECT_EQ(dialogs.asked, c.asked);
    EXPECT_EQ(log_lines(), std::vector<std::string>{});
    EXPECT_TRUE(ui->opens.empty());
  }
  // None of these cases may start a download, not even the declined offers, so no other path may
  // have been asked for.
  for (const std::string& path : paths_seen(server))
    EXPECT_TRUE(path == "/version" || path == "/v2") << path << " requested";
  EXPECT_FALSE(fs::exists(new_file));
}

TEST_F(UpdateCheck, AFailedVersionRequestIsLoggedAndShown) {
  // The checker appends "/version" to its server address, so a prefix for each case lets one
  // server give all these answers.
  server.serve("/404/version", "no", 404, "text/plain");
  server.serve("/500/version", "oops", 500, "text/plain");
  server.serve("/text/version", "<html>not json</html>", 200, "text/html");
  // Nested as deep as an answer within the size limit allows: copied and dumped as it was, it
  // would overflow the stack.
  const int depth = 400000;
  server.serve(
      "/deep/version",
      R"({"version": "9.9.9", "notes": )" + std::string(depth, '[') + std::string(depth, ']') + "}",
      200, "application/json");
  server.on("/slow/version", [this](const httplib::Request&, httplib::Response& res) {
    // Longer than the 1500 ms allowed for the version request, so the client gives up first.
    server.hold(seconds(10));
    res.set_content(R"({"version": "9.9.9"})", "application/json");
  });
  // Nothing listens on the discard port of the loopback address.
  const std::string closed_url = "https://127.0.0.1:9";
  struct Case {
    std::string server_url;
    std::string fragment;
  };
  // Only a fragment of the description is fixed here, since the rest comes from the libraries or
  // the system.
  const std::vector<Case> cases = {
      {server.url() + "/404", "404 Client Error for url: " + server.url() + "/404/version"},
      {server.url() + "/500", "500 Server Error for url: " + server.url() + "/500/version"},
      {server.url() + "/text", "parse_error"},
      {server.url() + "/deep", "nested deeper than 64 levels"},
      {server.url() + "/slow", "timed out"},
      {closed_url, "GET " + closed_url + "/version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server_url);
    dialogs.asked.clear();
    logs.clear();
    make_checker(c.server_url);
    run_check();
    const auto records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, spdlog::level::warn);
    const std::string prefix = "업그레이드 확인 실패: ";
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with the prefix.
    ASSERT_EQ(records[0].message.rfind(prefix, 0), 0u) << records[0].message;
    const std::string description = records[0].message.substr(prefix.size());
    EXPECT_NE(description.find(c.fragment), std::string::npos) << description;
    // The box has to carry the same description as the log line, word for word.
    EXPECT_EQ(dialogs.asked,
              std::vector<Asked>{error("버전 확인에 실패했습니다.\n" + description)});
  }
}

TEST_F(UpdateCheck, TheVersionRequestThatWorksAfterFailedOnesIsLoggedOnce) {
  // One checker serves all the steps, because the failures are remembered from one check to the
  // next; a new one for each step would start counting at zero.
  make_checker();
  const double start = wall_now;
  struct Step {
    int status;
    double at;  // seconds after the first check
    std::vector<std::string> lines;
  };
  const std::string failed = "warning 업그레이드 확인 실패: 500 Server Error for url: ";
  // Two failures, at 0 s and 300 s, and a success at 600 s: the line reports 2 failures and 10
  // minutes 0 seconds, counted from the first failure and not the last. The success at 900 s logs
  // nothing, as the count was ended by the one before.
  const Step steps[] = {
      {500, 0, {failed + server.url() + "/version"}},
      {500, 300, {failed + server.url() + "/version"}},
      {200,
       600,
       {"info 업그레이드 확인: 버전 확인이 2번 실패한 뒤 다시 성공했습니다 (첫 실패부터 10분 "
        "0초)"}},
      {200, 900, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at);
    // The body is valid even with status 500, so the status alone makes those checks fail.
    server.serve("/version", R"({"version": "1.0.2"})", s.status, "application/json");
    wall_now = start + s.at;
    logs.clear();
    run_check();
    EXPECT_EQ(log_lines(), s.lines);
  }
}

TEST_F(UpdateCheck, AnAcceptedUpdateIsDownloadedVerifiedAndSwappedIn) {
  const std::string program = body_of(200000);
  serve_version(R"({"version": "9.9.9"})");
  // The signed version has to match the announced one, or the release would be refused.
  signed_release.version = "9.9.9";
  serve_program(server, "/downloads/Quorvane.exe", program);
  // Mode 0750 has execute bits that a newly written file does not get by itself, so the equality
  // checked below means the mode was carried over.
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  dialogs.yes_no_answers = {true};
  make_checker();
  run_check();

  // The new file can be run like the program it replaces.
  EXPECT_EQ(fs::status(new_file).permissions(), fs::status(exe).permissions());
  EXPECT_EQ(
      dialogs.asked,
      std::vector<Asked>{question("v9.9.9 업그레이드가 가능합니다. 지금 업그레이드하시겠습니까?")});
  // No "url" was announced, so the file comes from the default address on the same server.
  EXPECT_EQ(paths_seen(server), (std::vector<std::string>{"/version", "/downloads/Quorvane.exe"}));
  // Verified once the whole file was written, against the running program.
  ASSERT_EQ(verified.size(), 1u);
  EXPECT_EQ(verified[0].file, new_file);
  EXPECT_EQ(verified[0].reference, exe);
  EXPECT_EQ(verified[0].bytes, program);
  EXPECT_EQ(swaps, (std::vector<std::pair<fs::path, fs::path>>{{new_file, exe}}));
  EXPECT_EQ(log_lines(), std::vector<std::string>{std::string("info ") + SWAP_LINE});
  EXPECT_EQ(quits, 1);
  // The checker leaves the running program alone; replacing it is the job of the swap it starts.
  EXPECT_EQ(read_file(exe), "the running program");

  // One determinate window, one bar value per piece, rising to exactly 100, then closed.
  EXPECT_EQ(ui->opens, std::vector<bool>{true});
  EXPECT_EQ(ui->closes, 1);
  // A piece holds at most MAX_DOWNLOAD_PIECE bytes, so 200000 bytes need at least this many
  // pieces, with one percentage for each.
  ASSERT_GE(ui->percents.size(), 200000u / MAX_DOWNLOAD_PIECE);
  // Equal neighbours are allowed, since small pieces can round to the same percentage.
  for (size_t i = 1; i < ui->percents.size(); ++i)
    EXPECT_LE(ui->percents[i - 1], ui->percents[i]);
  EXPECT_GE(ui->percents.front(), 0);
  EXPECT_EQ(ui->percents.back(), 100);
  EXPECT_EQ(qt_ui.progress_window(), nullptr);
}

TEST_F(UpdateCheck, WithoutContentLengthTheBarStaysStillAndTheDownloadCompletes) {
  const std::string program = body_of(150000);
  serve_version(R"({"version": "1.0.3", "url": ")" + server.url() + R"(/chunked"})");
  server.on("/chunked", [program](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/octet-stream", [program](size_t offset, httplib::DataSink& sink) {
          // Called again once everything is sent; done() ends the chunked body, and without it the
          // client would go on waiting for more.
          if (offset >= program.size()) {
            sink.done();
            return true;
          }
          // The 150000 bytes go out as three pieces of 50000.
          const size_t n = std::min<size_t>(50000, program.size() - offset);
          return sink.write(program.data() + offset, n);
        });
  });
  dialogs.yes_no_answers = {true};
  make_checker();
  run_check();
  // With no total there is no percentage to work out, so the window opens as indeterminate and the
  // bar gets no values.
  EXPECT_EQ(ui->opens, std::vector<bool>{false});
  EXPECT_TRUE(ui->percents.empty());
  EXPECT_EQ(ui->closes, 1);
  ASSERT_EQ(verified.size(), 1u);
  EXPECT_EQ(verified[0].bytes, program);
  EXPECT_EQ(swaps.size(), 1u);
  EXPECT_EQ(quits, 1);
}

TEST_F(UpdateCheck, AFailedDownloadIsReportedAndLeavesNoNewFile) {
  // Reachable over plain HTTP only. It is there to show that neither the direct address nor the
  // redirect leads to a request.
  FixtureServer http;
  http.serve("/file", "plain", 200, "application/octet-stream");
  serve_program(server, "/good", body_of(70000));
  server.on("/to-http", [&http](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(http.url() + "/file");
  });
  server.on("/stall", [this](const httplib::Request&, httplib::Response& res) {
    // Announces 1000 bytes, sends 100 and then goes quiet for longer than the stall limit of 1000
    // ms.
    res.set_content_provider(1000, "application/octet-stream",
                             [this](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0)
                                 return sink.write(std::string(100, 'x').data(), 100);
                               server.hold(seconds(30));
                               return false;
                             });
  });
  server.on("/short", [](const httplib::Request&, httplib::Response& res) {
    // Announces 100000 bytes and ends after 40000; returning false makes the server drop the
    // connection.
    res.set_content_provider(100000, "application/octet-stream",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0)
                                 return sink.write(std::string(40000, 'y').data(), 40000);
                               return false;
                             });
  });
  struct Case {
    std::string name;
    Json url;  // the "url" member; absent when discarded
    std::optional<std::string> verify_failure;
    std::string fragment;
    bool window;  // the progress window was opened (and closed again)
  };
  // The window column shows when progress begins: an address that is refused or a request that
  // fails opens no window, while a failure after good headers, in the body or in the verification,
  // comes after it was opened, and it has to be closed again.
  const std::vector<Case> cases = {
      {"plain http", http.url() + "/file", {}, "not HTTPS", false},
      {"redirect to http",
       server.url() + "/to-http",
       {},
       "GET " + server.url() + "/to-http",
       false},
      {"404 (default address, nothing served)",
       Json::value_t::discarded,
       {},
       "404 Client Error",
       false},
      {"null address", nullptr, {}, "not a URL", false},
      {"stall after the headers", server.url() + "/stall", {}, "read timed out", true},
      {"body cut short", server.url() + "/short", {}, "GET " + server.url() + "/short", true},
      {"signature of another signer", server.url() + "/good", "signed by another signer",
       "signature verification failed: signed by another signer", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json version{{"version", "1.0.3"}};
    // A discarded value leaves the member out, so the default address is used. A null is sent as
    // null and refused as no URL, so the two cases take different paths.
    if (!c.url.is_discarded())
      version["url"] = c.url;
    serve_version(version.dump());
    // The leftover has to be gone afterwards even in the cases that fail before a byte is
    // downloaded.
    write_file(new_file, "left from an earlier attempt");
    verify_failure = c.verify_failure;
    dialogs.asked.clear();
    dialogs.yes_no_answers = {true};
    logs.clear();
    ui->opens.clear();
    ui->closes = 0;
    make_checker();
    run_check();

    const auto records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, spdlog::level::err);
    const std::string prefix = "다운로드 실패: ";
    ASSERT_EQ(records[0].message.rfind(prefix, 0), 0u) << records[0].message;
    const std::string description = records[0].message.substr(prefix.size());
    EXPECT_NE(description.find(c.fragment), std::string::npos) << description;
    // The question that was accepted, then the error box.
    ASSERT_EQ(dialogs.asked.size(), 2u);
    EXPECT_EQ(dialogs.asked[1], error("다운로드에 실패했습니다.\n" + description));
    EXPECT_EQ(ui->opens.size(), c.window ? 1u : 0u);
    EXPECT_EQ(ui->closes, c.window ? 1 : 0);
    EXPECT_EQ(qt_ui.progress_window(), nullptr);
    EXPECT_FALSE(fs::exists(new_file));
    EXPECT_TRUE(swaps.empty());
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(read_file(exe), "the running program");
  }
  EXPECT_TRUE(http.seen().empty()) << "a request reached the plain HTTP server";
}

// Real signatures: the running program is release 1.0.2 of the tray program, signed with the
// release key; the server announces 1.0.3 and serves each file in turn.
TEST_F(UpdateCheck, OnlyASignedNewerReleaseOfThisProgramIsInstalled) {
  const fs::path key = dir.path() / "release.pem", other_key = dir.path() / "other.pem";
  platform::generate_signing_key(key);
  platform::generate_signing_key(other_key);
  const std::string platform_name = platform::release_platform();
  platform::sign_file(exe, key, {"quorvane", platform_name, "1.0.2"});
  // Read after signing, so that the comparison in the loop is with the signed file.
  const std::string running_program = read_file(exe);
  // Writes a body, signs it and returns the resulting bytes. An empty signer path selects the
  // first signature format with the release key; the release then has no part in the signature.
  const auto signed_body = [&](const platform::SignedRelease& release, const fs::path& signer) {
    const fs::path p = dir.path() / "build";
    write_file(p, body_of(90000) + release.product + release.version);
    if (signer.empty())
      test::sign_first_format(p, key);
    else
      platform::sign_file(p, signer, release);
    return read_file(p);
  };
  real_signatures = true;
  struct Case {
    std::string name;
    std::string body;
    std::optional<std::string> refusal;  // none: installed
  };
  // Two kinds of refusal are told apart by their prefix: a signature that does not hold gives
  // "signature verification failed", while one that holds but names the wrong product, platform or
  // version gives "update refused".
  const std::vector<Case> cases = {
      {"the announced newer release", signed_body({"quorvane", platform_name, "1.0.3"}, key),
       std::nullopt},
      {"an older release", signed_body({"quorvane", platform_name, "1.0.1"}, key),
       "update refused: 이전 버전의 파일입니다 (v1.0.1)"},
      {"the running release again", signed_body({"quorvane", platform_name, "1.0.2"}, key),
       "update refused: 이미 설치된 버전의 파일입니다 (v1.0.2)"},
      {"the command-line tool", signed_body({"quorvane-cli", platform_name, "1.0.3"}, key),
       "update refused: 다른 제품의 파일입니다 (quorvane-cli)"},
      {"a build for Windows", signed_body({"quorvane", "windows-x86_64", "1.0.3"}, key),
       "update refused: 다른 플랫폼용 파일입니다 (windows-x86_64)"},
      {"another release than announced", signed_body({"quorvane", platform_name, "1.0.4"}, key),
       "update refused: 서명된 버전(v1.0.4)이 서버가 알린 버전(v1.0.3)과 다릅니다"},
      {"the release key's signature without a manifest", signed_body({}, {}),
       std::string("signature verification failed: ") + platform::OLD_SIGNATURE_FORMAT},
      {"another signer", signed_body({"quorvane", platform_name, "1.0.3"}, other_key),
       "signature verification failed: 다른 서명자의 파일입니다"},
  };
  serve_version(R"({"version": "1.0.3"})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve_program(server, "/downloads/Quorvane.exe", c.body);
    dialogs.asked.clear();
    dialogs.yes_no_answers = {true};
    logs.clear();
    swaps.clear();
    quits = 0;
    make_checker();
    run_check();

    EXPECT_EQ(read_file(exe), running_program);
    if (!c.refusal) {
      EXPECT_EQ(read_file(new_file), c.body);
      EXPECT_EQ(swaps.size(), 1u);
      EXPECT_EQ(quits, 1);
      EXPECT_EQ(log_lines(), std::vector<std::string>{std::string("info ") + SWAP_LINE});
      // Removed so that the next case starts without a new file.
      fs::remove(new_file);
      continue;
    }
    EXPECT_FALSE(fs::exists(new_file));
    EXPECT_TRUE(swaps.empty());
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"error 다운로드 실패: " + *c.refusal});
    ASSERT_EQ(dialogs.asked.size(), 2u);
    EXPECT_EQ(dialogs.asked[1], error("다운로드에 실패했습니다.\n" + *c.refusal));
  }
}

// What is swapped in must be the very file whose signature was checked, as it was then.
TEST_F(UpdateCheck, AFileChangedAfterItsVerificationIsNotInstalled) {
  const std::string program = body_of(80000);
  serve_version(R"({"version": "1.0.3"})");
  serve_program(server, "/downloads/Quorvane.exe", program);
  struct Case {
    std::string name;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"replaced under its name",
       [&] {
         // The planted file has the same bytes as the verified one, so comparing the contents
         // would not notice the change; the file itself has to be compared.
         const fs::path other = dir.path() / "planted";
         write_file(other, program);
         fs::rename(other, new_file);
       }},
      {"written to",
       [&] {
         std::ofstream out(new_file, std::ios::binary | std::ios::app);
         out << "appended";
       }},
      {"touched", [&] { fs::last_write_time(new_file, fs::last_write_time(new_file) + hours(1)); }},
      {"replaced by a link to a copy",
       [&] {
         // Here too the path still leads to identical bytes, but through a link that was put in
         // place of the file.
         const fs::path copy = dir.path() / "copy";
         write_file(copy, program);
         fs::remove(new_file);
         fs::create_symlink(copy, new_file);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    after_verify = c.change;
    dialogs.asked.clear();
    dialogs.yes_no_answers = {true};
    logs.clear();
    make_checker();
    run_check();
    const std::string reason = "the new file changed after it was verified: " + new_file.string();
    EXPECT_EQ(log_lines(), std::vector<std::string>{"error 다운로드 실패: " + reason});
    ASSERT_EQ(dialogs.asked.size(), 2u);
    EXPECT_EQ(dialogs.asked[1], error("다운로드에 실패했습니다.\n" + reason));
    // symlink_status looks at the name itself without following it, so a link left behind would
    // count even if its target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(new_file)));
    EXPECT_TRUE(swaps.empty());
    EXPECT_EQ(quits, 0);
  }
}

TEST_F(UpdateCheck, ASwapThatCannotStartEndsSilentlyAndKeepsTheNewFile) {
  serve_version(R"({"version": "1.0.3"})");
  serve_program(server, "/downloads/Quorvane.exe", "new program");
  swap_fails = true;
  dialogs.yes_no_answers = {true};
  make_checker();
  run_check();
  EXPECT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(log_lines(), std::vector<std::string>{});
  EXPECT_EQ(swaps.size(), 1u);
  // The program keeps running when no swap is under way to replace it.
  EXPECT_EQ(quits, 0);
  EXPECT_EQ(read_file(new_file), "new program");
}

TEST_F(UpdateCheck, ClosingTheProgressWindowDoesNotStopTheDownload) {
  const std::string program = body_of(100000);
  Gate gate;
  serve_version(R"({"version": "1.0.3"})");
  server.on("/downloads/Quorvane.exe", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(program.size(), "application/octet-stream",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               // The first 50000 of 100000 bytes go out freely and the second half
                               // waits, so the download stands still at 50 percent until the gate
                               // opens.
                               if (offset == 50000)
                                 gate.wait();
                               const size_t n = std::min<size_t>(50000, program.size() - offset);
                               return sink.write(program.data() + offset, n);
                             });
  });
  dialogs.yes_no_answers = {true};
  make_checker();
  start_check();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // The window is looked up afresh each time, since it does not exist until the check has
        // opened it. A value of 50 means the first half has arrived.
        ProgressWindow* w = qt_ui.progress_window();
        return w != nullptr && w->bar()->value() == 50;
      },
      10000));
  // Closes the window as a user would, while the server still holds the second half back.
  qt_ui.progress_window()->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(qt_ui.progress_window(), nullptr);
  gate.open();
  finish_check();
  ASSERT_EQ(verified.size(), 1u);
  EXPECT_EQ(verified[0].bytes, program);
  // The percentages are still reported after the window has gone; the UI has to accept them
  // without one.
  EXPECT_EQ(ui->percents.back(), 100);
  EXPECT_EQ(swaps.size(), 1u);
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(dialogs.asked.size(), 1u) << "no error box";
}

TEST_F(UpdateCheck, ASecondCheckWhileOneRunsIsRefused) {
  Gate gate;
  server.on("/version", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content(R"({"version": "1.0.2"})", "application/json");
  });
  auto& c = make_checker();
  start_check();
  // The request has arrived and its answer is held, so the first check is certain to be under way
  // when the second is made.
  ASSERT_TRUE(test::eventually([&] { return server.seen().size() == 1; }, seconds(5)));
  c.check_for_update();  // returns at once
  EXPECT_EQ(log_lines(), std::vector<std::string>{"info 업그레이드: 이미 확인 중입니다"});
  EXPECT_EQ(server.seen().size(), 1u);
  // The user is told as well, while the first check goes on.
  const Asked busy = information("이미 업그레이드를 확인하고 있습니다.");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.asked.empty(); }, 5000));
  EXPECT_EQ(dialogs.asked, std::vector<Asked>{busy});
  gate.open();
  finish_check();
  EXPECT_EQ(dialogs.asked, (std::vector<Asked>{busy, information(UP_TO_DATE)}));
  // Once the first has ended, the next check runs.
  c.check_for_update();
  // The check just made ran on this thread, which works because an up-to-date answer asks no
  // question; the gate is still open, so the server answered at once. This brings up a box that
  // was posted.
  QApplication::processEvents();
  EXPECT_EQ(dialogs.asked,
            (std::vector<Asked>{busy, information(UP_TO_DATE), information(UP_TO_DATE)}));
  // Still just the line about the refused second check; the two that ran to their end logged
  // nothing.
  EXPECT_EQ(log_lines().size(), 1u);
}

TEST_F(UpdateCheck, AWaitForTheUserEndsWhenTheProgramEnds) {
  std::atomic<bool> alive{true};
  // Unlike the fixture's UI, this one is told whether the program is still alive, which is what
  // lets a wait for an answer be given up.
  QtUpdateUi ending_ui(
      dialogs, [] { return nullptr; }, [&] { return alive.load(); });
  serve_version(R"({"version": "1.0.3"})");
  serve_program(server, "/downloads/Quorvane.exe", "new program");
  dialogs.yes_no_answers = {true};
  UpdateCheckerDeps d;
  d.server_url = server.url();
  // The UI lives on the stack, so the shared pointer gets a deleter that does nothing. It is
  // declared before the checker and therefore outlives it.
  d.ui = std::shared_ptr<UpdateUi>(&ending_ui, [](UpdateUi*) {});
  d.exe_path = exe;
  d.product = platform::TRAY_PRODUCT;
  d.verify = [](const platform::HeldFile&, const fs::path&) { return platform::SignedRelease{}; };
  d.start_swap = [this](const fs::path& n, const fs::path& e) { swaps.emplace_back(n, e); };
  d.quit = [this] { ++quits; };
  d.extra_ca_file = test::test_ca().ca_file.string();
  UpdateChecker c(std::move(d));
  // The UI thread runs nothing while the check waits for the answer.
  std::thread t([&] { c.check_for_update(); });
  ASSERT_TRUE(test::eventually([&] { return server.seen().size() == 1; }, seconds(5)));
  alive = false;
  // No events are run here on purpose: this join returns only if the wait for the answer notices
  // that the program has ended.
  t.join();
  // The question still shows when the UI thread gets to it, but nothing follows it.
  QApplication::processEvents();
  EXPECT_EQ(dialogs.asked.size(), 1u);
  // A yes was ready for the question, yet the download was not requested: an answer that comes
  // after the wait was given up has no effect.
  EXPECT_EQ(server.seen().size(), 1u);
  EXPECT_TRUE(swaps.empty());
  EXPECT_EQ(quits, 0);
}

}  // namespace
}  // namespace quorvane
