#include "service/update_check.h"

#include "base/paths.h"
#include "net/http_session.h"
#include "service/download.h"
#include "service/release_trust.h"
#include "util/json_nesting.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <system_error>

namespace quorvane {

namespace {

const Version ZERO_VERSION{0, 0, 0};
const std::string VERSION_REQUEST = "version";

// The member `key` of `object`, or `fallback` when it is missing (a present null stays null).
Json member_or(const Json& object, const char* key, Json fallback) {
  auto it = object.find(key);
  return it == object.end() ? std::move(fallback) : *it;
}

}  // namespace

Version parse_version(const Json& value) {
  std::string text;
  if (value.is_string())
    text = value.get<std::string>();
  else if (value.is_number())
    text = value.dump();  // the shortest decimal form: 1.5 -> "1.5"
  else
    return ZERO_VERSION;
  Version out;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    auto piece = parse_whole_number(text.substr(start, dot - start));
    if (!piece)
      return ZERO_VERSION;
    out.push_back(*piece);
    if (dot == std::string::npos)
      return out;
    start = dot + 1;
  }
}

Json parse_version_answer(std::string_view body) {
  check_json_nesting(body);
  return Json::parse(body);
}

bool is_newer_version(const Json& latest, const std::string& current) {
  return parse_version(Json(current)) < parse_version(latest);
}

UpdateChecker::UpdateChecker(UpdateCheckerDeps deps) : deps_(std::move(deps)) {}

double UpdateChecker::wall_now_() const {
  if (deps_.wall_now)
    return deps_.wall_now();
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::filesystem::path UpdateChecker::new_file_path() const {
  std::filesystem::path p = deps_.exe_path;
  p += ".new";
  return p;
}

void UpdateChecker::check_for_update() {
  bool idle = false;
  if (!busy_.compare_exchange_strong(idle, true)) {
    // A second check would write the same new file.
    spdlog::info("업그레이드: 이미 확인 중입니다");
    deps_.ui->show_information(UPDATE_TITLE, "이미 업그레이드를 확인하고 있습니다.");
    return;
  }
  struct Release {
    std::atomic<bool>& busy;
    ~Release() { busy = false; }
  } release{busy_};
  try {
    run_();
  } catch (const UpdateAbandoned&) {
    // The program is ending: nothing more to tell anyone.
  }
}

void UpdateChecker::run_() {
  UpdateUi& ui = *deps_.ui;
  Json info;
  try {
    HttpSession session(SessionOptions{{},
                                       deps_.version_timeout,
                                       deps_.extra_ca_file,
                                       JSON_BODY_LIMIT,
                                       deps_.version_request_limit});
    HttpResponse answer = session.get(deps_.server_url + "/version");
    if (answer.status >= 400 && answer.status < 600)
      throw HttpStatusError(answer.status, answer.url);
    info = parse_version_answer(answer.body);
  } catch (const std::exception& e) {
    failures_.failed(VERSION_REQUEST, e.what(), wall_now_());  // the record carries no trace
    spdlog::warn("업그레이드 확인 실패: {}", e.what());
    ui.show_error(UPDATE_TITLE, std::string("버전 확인에 실패했습니다.\n") + e.what());
    return;
  }
  if (const std::optional<FailureRun> run = failures_.succeeded(VERSION_REQUEST)) {
    spdlog::info("업그레이드 확인: 버전 확인이 {}번 실패한 뒤 다시 성공했습니다 (첫 실패부터 {})",
                 run->failures, elapsed_text_ko(wall_now_() - run->first_failure));
  }
  if (!info.is_object())
    return;  // an answer of another shape says nothing about versions

  const Json latest = member_or(info, "version", "0.0.0");
  const Json notes = member_or(info, "notes", "");
  const Json url = member_or(info, "url", deps_.server_url + "/downloads/Quorvane.exe");
  const Json full_install = member_or(info, "full_install", false);

  if (!is_newer_version(latest, APP_VERSION)) {
    ui.show_information(UPDATE_TITLE, std::string("현재 최신 버전입니다 (v") + APP_VERSION + ")");
    return;
  }
  const std::string latest_text = config_conv::to_text(latest);
  const std::string notes_tail =
      config_conv::truth(notes) ? "\n\n" + config_conv::to_text(notes) : std::string();
  if (config_conv::truth(full_install)) {
    ui.show_information(UPDATE_TITLE, "v" + latest_text +
                                          " 업그레이드는 전체 재설치가 필요합니다.\n"
                                          "배포 링크에서 새 버전을 다운로드해 주세요." +
                                          notes_tail);
    return;
  }
  if (!ui.ask_yes_no(UPDATE_TITLE, "v" + latest_text +
                                       " 업그레이드가 가능합니다. 지금 업그레이드하시겠습니까?" +
                                       notes_tail)) {
    return;
  }
  // Held open until the process ends: on Windows nobody can change the file meanwhile.
  if (const std::optional<platform::HeldFile> verified = download_(url, latest))
    swap_();
}

std::optional<platform::HeldFile> UpdateChecker::download_(const Json& url, const Json& latest) {
  UpdateUi& ui = *deps_.ui;
  const std::filesystem::path new_path = new_file_path();
  bool window_open = false;
  try {
    if (!url.is_string())
      throw DownloadError("download address is not a URL: " + url.dump());
    long long size = 0;
    DownloadEvents events;
    events.headers = [&](long long content_length) {
      size = content_length;
      ui.open_progress(size > 0);
      window_open = true;
    };
    events.piece = [&](std::size_t, long long received) {
      if (size > 0)
        ui.set_progress(received * 100 / size);
    };
    DownloadOptions options{deps_.connect_timeout, deps_.stall_timeout, deps_.extra_ca_file};
    download_file(url.get<std::string>(), new_path, options, events);
    // The new file takes the program file's permissions, so that it can be run once it has
    // been moved over it (on Linux a fresh file is not executable).
    std::error_code perm_error;
    std::filesystem::permissions(new_path, std::filesystem::status(deps_.exe_path).permissions(),
                                 perm_error);
    if (perm_error)
      throw DownloadError("cannot set the permissions of " + path_text(new_path) + ": " +
                          perm_error.message());
    // Opened once; the signature is checked through this handle and the file it names is the
    // one the swap may install.
    std::optional<platform::HeldFile> held;
    try {
      held.emplace(new_path);
    } catch (const std::exception& e) {
      throw DownloadError(std::string("cannot open the new file: ") + e.what());
    }
    const platform::FileIdentity verified_identity = held->identity();
    platform::SignedRelease release;
    try {
      release = deps_.verify(*held, deps_.exe_path);
    } catch (const std::exception& e) {
      throw DownloadError(std::string("signature verification failed: ") + e.what());
    }
    const platform::SignedRelease running{deps_.product, platform::release_platform(), APP_VERSION};
    if (const auto refusal = release_refusal(release, running, latest))
      throw DownloadError("update refused: " + *refusal);
    // Written to, or replaced under its name, since it was opened: what was verified is no
    // longer what would be installed.
    if (held->identity() != verified_identity ||
        platform::identity_at(new_path) != verified_identity)
      throw DownloadError("the new file changed after it was verified: " + path_text(new_path));
    ui.close_progress();
    return held;
  } catch (const UpdateAbandoned&) {
    throw;
  } catch (const std::exception& e) {
    if (window_open)
      ui.close_progress();
    spdlog::error("다운로드 실패: {}", e.what());
    ui.show_error(UPDATE_TITLE, std::string("다운로드에 실패했습니다.\n") + e.what());
    std::error_code ignored;  // a file that was never made is no failure
    std::filesystem::remove(new_path, ignored);
    return std::nullopt;
  }
}

void UpdateChecker::swap_() {
  const std::filesystem::path new_path = new_file_path();
  try {
    deps_.start_swap(new_path, deps_.exe_path);
  } catch (const std::exception&) {
    // Silent by design: the program keeps running and the new file stays where it is.
    return;
  }
  spdlog::info("업그레이드: PowerShell 교체 스크립트 실행, 앱 종료");
  deps_.quit();
}

}  // namespace quorvane
