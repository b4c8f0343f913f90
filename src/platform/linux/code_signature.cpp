#include "platform/code_signature.h"

#include "platform/linux/signature_block.h"

namespace quorvane::platform {

void verify_same_signer(const std::filesystem::path& file, const std::filesystem::path& reference) {
  SignerKey own;
  try {
    own = verified_signer(reference);
  } catch (const SignatureError&) {
    // Whatever is wrong with it, the running program cannot vouch for anything.
    throw SignatureError("실행 중인 프로그램에 유효한 서명이 없습니다");
  }
  if (verified_signer(file) != own)
    throw SignatureError("다른 서명자의 파일입니다");
}

}  // namespace quorvane::platform
