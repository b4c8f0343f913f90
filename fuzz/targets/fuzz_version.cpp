// The version of the server's "/version" answer: the bytes as the text of a version, and the
// bytes as the answer whose "version" member is read.
#include "base/paths.h"
#include "fuzz_support.h"
#include "service/update_check.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  const std::string_view bytes = fuzz::as_text(data, size);
  fuzz::on_worker_stack([&] {
    const Json text = std::string(bytes);
    fuzz::require(!parse_version(text).empty(), "a version has at least one number");
    (void)is_newer_version(text, APP_VERSION);

    Json answer;
    try {
      answer = Json::parse(bytes);
    } catch (const std::exception&) {
      return;  // "버전 확인에 실패했습니다."
    }
    if (!answer.is_object())
      return;
    const auto version = answer.find("version");
    if (version == answer.end())
      return;
    fuzz::require(!parse_version(*version).empty(), "a version has at least one number");
    (void)is_newer_version(*version, APP_VERSION);
  });
  return 0;
}
