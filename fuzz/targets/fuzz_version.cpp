// The server's "/version" answer: the bytes as the text of a version, and the bytes as the answer
// whose members the update check reads and shows.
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
      answer = parse_version_answer(bytes);
    } catch (const std::exception&) {
      return;  // "버전 확인에 실패했습니다."
    }
    if (!answer.is_object())
      return;
    for (const char* key : {"version", "notes", "url", "full_install"}) {
      const auto member = answer.find(key);
      if (member == answer.end())
        continue;
      const Json value = *member;
      fuzz::require(!parse_version(value).empty(), "a version has at least one number");
      (void)is_newer_version(value, APP_VERSION);
      (void)config_conv::to_text(value);
      (void)config_conv::truth(value);
    }
  });
  return 0;
}
