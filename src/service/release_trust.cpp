/*
 * Checks a signed release against the running program in a fixed order, product, platform, version
 * and then any announced version, and returns the first mismatch as the text for the user.
 */
#include "service/release_trust.h"

#include "service/update_check.h"

namespace quorvane {

std::optional<std::string> release_refusal(const platform::SignedRelease& candidate,
                                           const platform::SignedRelease& running,
                                           const std::optional<Json>& announced) {
  if (candidate.product != running.product)
    return "다른 제품의 파일입니다 (" + candidate.product + ")";
  if (candidate.platform != running.platform)
    return "다른 플랫폼용 파일입니다 (" + candidate.platform + ")";
  // A version that parse_version cannot read becomes 0.0.0, so against a running 1.2.0 it is
  // refused as older.
  const Version signed_version = parse_version(Json(candidate.version));
  const Version own_version = parse_version(Json(running.version));
  if (signed_version == own_version)
    return "이미 설치된 버전의 파일입니다 (v" + candidate.version + ")";
  if (signed_version < own_version)
    return "이전 버전의 파일입니다 (v" + candidate.version + ")";
  // Both sides are compared as number lists, so an announced JSON number 1.5 matches a signed
  // "1.5".
  if (announced && parse_version(*announced) != signed_version) {
    return "서명된 버전(v" + candidate.version + ")이 서버가 알린 버전(v" +
           config_conv::to_text(*announced) + ")과 다릅니다";
  }
  return std::nullopt;
}

}  // namespace quorvane
