// The body of the service server's "/notice" answer.
#include "fuzz_support.h"
#include "service/service_client.h"

#include <stdexcept>

// Parses the input as a notice answer on the worker-sized stack, then reads the message and id of
// a notice it finds; a refused body or no notice passes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  const std::string_view body = fuzz::as_text(data, size);
  fuzz::on_worker_stack([&] {
    std::optional<nlohmann::ordered_json> notice;
    try {
      notice = parse_notice_answer(body);
    } catch (const std::exception&) {
      return;  // "Notice: fetch failed: ..."
    }
    if (!notice)
      return;
    fuzz::require(notice->is_object(), "a notice is an object");
    (void)notice_message(*notice);
    const auto id = notice_id(*notice);
    fuzz::require(same_notice_id(id, id), "an id is the same as itself");
    // Two missing ids compare equal under the check above, so `|| !id` limits this one to notices
    // that have an id.
    fuzz::require(!same_notice_id(id, std::nullopt) || !id, "an id differs from no id");
  });
  return 0;
}
