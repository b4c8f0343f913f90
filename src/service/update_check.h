#pragma once

#include "base/config.h"
#include "base/failure_log.h"
#include "platform/code_signature.h"
#include "platform/held_file.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// A version as its list of numbers; lists compare element by element, a list that is the
// beginning of a longer one being the smaller (1.0 < 1.0.0).
using Version = std::vector<long long>;

// The version value of the server's answer as numbers: a text is split at ".", a JSON number is
// read in its shortest decimal form (1.5 -> 1, 5). Each piece is a decimal whole number with an
// optional sign and blanks around it; any other piece, an empty one included, or any other kind
// of value makes the version 0.0.0.
Version parse_version(const Json& value);

// The body of the server's "/version" answer as JSON. Throws for a body that is not JSON or nests
// deeper than MAX_JSON_NESTING (its members are copied and shown).
Json parse_version_answer(std::string_view body);

// The program's own version is older than `latest`.
bool is_newer_version(const Json& latest, const std::string& current);

// The program is ending while the update check waits for the UI thread.
class UpdateAbandoned : public std::runtime_error {
 public:
  UpdateAbandoned() : std::runtime_error("the program is ending") {}
};

// What the update check shows. Every call comes from the check's worker thread; the boxes and
// the progress window live on the UI thread, and steps reach it in the order they are called.
// Messages, bar values and the closing of the window are posted without waiting; the question
// and the opening of the window wait for the UI thread (and throw UpdateAbandoned when the
// program ends first).
class UpdateUi {
 public:
  virtual ~UpdateUi() = default;
  virtual void show_information(const std::string& title, const std::string& text) = 0;
  virtual void show_error(const std::string& title, const std::string& text) = 0;
  // True for yes.
  virtual bool ask_yes_no(const std::string& title, const std::string& text) = 0;
  // Returns once the window exists; its bar is determinate when `determinate`.
  virtual void open_progress(bool determinate) = 0;
  // Ignored once the window is gone.
  virtual void set_progress(long long percent) = 0;
  virtual void close_progress() = 0;
};

struct UpdateCheckerDeps {
  std::string server_url;
  std::shared_ptr<UpdateUi> ui;
  // The running program's file; the download goes beside it, with ".new" appended.
  std::filesystem::path exe_path;
  // The running program's product as its releases are signed (TRAY_PRODUCT).
  std::string product;
  // What the signature of `file` says about it, read through the open file; throws
  // (platform::SignatureError) unless `file` is signed by the signer of `reference`.
  std::function<platform::SignedRelease(const platform::HeldFile& file,
                                        const std::filesystem::path& reference)>
      verify;
  // Starts the process that moves `new_path` over `exe_path` once the program has ended and
  // starts it; throws when it cannot be started.
  std::function<void(const std::filesystem::path& new_path, const std::filesystem::path& exe_path)>
      start_swap;
  // Ends the program (from the check's worker thread).
  std::function<void()> quit;
  std::chrono::milliseconds version_timeout{10000};
  // For the whole version request, however steadily an endless answer drips in.
  std::chrono::milliseconds version_request_limit{30000};
  std::chrono::milliseconds connect_timeout{60000};
  std::chrono::milliseconds stall_timeout{60000};
  std::optional<std::string> extra_ca_file;
  // The wall clock, in seconds since the epoch; the system's when empty.
  std::function<double()> wall_now;
};

inline constexpr const char* UPDATE_TITLE = "업그레이드";

// The upgrade check of the tray menu: asks the service server for the newest version, tells the
// user, and with their consent downloads, verifies and swaps in the new program, then quits.
// One check at a time: a check asked for while one runs is refused with a log line. The first
// version request that works after failed ones says so in the log.
// What is installed is what the signature vouches for: the product, platform and version it
// names must pass release_refusal, and the file swapped in must still be the very file that was
// verified. One check at a time: a check asked for while one runs is refused with a log line and
// an information box.
class UpdateChecker {
 public:
  explicit UpdateChecker(UpdateCheckerDeps deps);

  // The whole check, on the calling (worker) thread.
  void check_for_update();

  std::filesystem::path new_file_path() const;

 private:
  void run_();
  // The verified new file, held open until the program ends; nullopt after a failure, which
  // has been reported.
  std::optional<platform::HeldFile> download_(const Json& url, const Json& latest);
  void swap_();
  double wall_now_() const;

  UpdateCheckerDeps deps_;
  std::atomic<bool> busy_{false};
  FailureLog failures_;  // of the version request
};

}  // namespace quorvane
