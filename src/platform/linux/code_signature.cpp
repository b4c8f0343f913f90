#include "platform/code_signature.h"

#include "platform/linux/signature_block.h"

namespace quorvane::platform {

SignedRelease verify_release(const HeldFile& file, const std::filesystem::path& reference) {
  SignerKey own;
  try {
    own = verify_block(reference).signer;
  } catch (const SignatureError&) {
    // Whatever is wrong with it, the running program cannot vouch for anything.
    throw SignatureError("실행 중인 프로그램에 유효한 서명이 없습니다");
  }
  const VerifiedBlock candidate = verify_block(file);
  if (candidate.signer != own)
    throw SignatureError("다른 서명자의 파일입니다");
  return candidate.release;
}

}  // namespace quorvane::platform
