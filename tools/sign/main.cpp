// quorvane-sign: makes the signing key of Linux releases and signs a built program with it.
//
//   quorvane-sign keygen KEYFILE      a new Ed25519 private key (PEM), readable by its owner only
//   quorvane-sign pubkey KEYFILE      the key's public half, as hex
//   quorvane-sign sign FILE KEYFILE   appends the signature block to FILE (replacing one there)
#include "platform/linux/signature_block.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

namespace {

using namespace quorvane;

constexpr const char* USAGE =
    "사용법 / usage:\n"
    "  quorvane-sign keygen KEYFILE\n"
    "    새 Ed25519 개인 키를 만듭니다 (소유자만 읽을 수 있음, 덮어쓰지 않음).\n"
    "    Makes a new Ed25519 private key, readable by its owner only; never overwrites.\n"
    "  quorvane-sign pubkey KEYFILE\n"
    "    키의 공개 키를 16진수로 출력합니다. / Prints the key's public key as hex.\n"
    "  quorvane-sign sign FILE KEYFILE\n"
    "    FILE 끝에 서명 블록을 붙입니다 (있던 블록은 바꿉니다).\n"
    "    Appends the signature block to FILE, replacing the block already there.\n";

std::string hex(const platform::SignerKey& key) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const auto b : key) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (argc == 3 && command == "keygen") {
      platform::generate_signing_key(argv[2]);
      return 0;
    }
    if (argc == 3 && command == "pubkey") {
      std::cout << hex(platform::signing_key_public(argv[2])) << std::endl;
      return 0;
    }
    if (argc == 4 && command == "sign") {
      platform::sign_file(argv[2], argv[3]);
      return 0;
    }
  } catch (const std::exception& e) {
    std::cerr << "quorvane-sign: " << e.what() << std::endl;
    return 1;
  }
  std::cerr << USAGE;
  return 2;
}
