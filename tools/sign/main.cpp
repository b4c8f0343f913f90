// quorvane-sign: makes the signing key of Linux releases and signs a built program with it.
//
//   quorvane-sign keygen KEYFILE      a new Ed25519 private key (PEM), readable by its owner only
//   quorvane-sign pubkey KEYFILE      the key's public half, as hex
//   quorvane-sign sign FILE KEYFILE --product NAME --version X.Y.Z
//                                     appends the signature block to FILE (replacing one there),
//                                     which signs FILE as release X.Y.Z of NAME for this build's
//                                     platform
#include "platform/code_signature.h"
#include "platform/linux/signature_block.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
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
    "  quorvane-sign sign FILE KEYFILE --product NAME --version X.Y.Z\n"
    "    FILE 끝에 서명 블록을 붙입니다 (있던 블록은 바꿉니다). 서명은 FILE이 이 빌드의\n"
    "    플랫폼용 NAME(quorvane 또는 quorvane-cli)의 X.Y.Z 버전임을 보증합니다.\n"
    "    Appends the signature block to FILE, replacing the block already there. The signature\n"
    "    vouches that FILE is version X.Y.Z of NAME (quorvane or quorvane-cli) for this build's\n"
    "    platform.\n";

std::string hex(const platform::SignerKey& key) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const auto b : key) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

// The release named by "--product NAME --version X.Y.Z", in either order; nullopt otherwise.
std::optional<platform::SignedRelease> release_of(int argc, char** argv, int first) {
  std::optional<std::string> product, version;
  for (int i = first; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--product" && !product)
      product = argv[i + 1];
    else if (option == "--version" && !version)
      version = argv[i + 1];
    else
      return std::nullopt;
  }
  if (!product || !version || (argc - first) != 4)
    return std::nullopt;
  // Any other name would make a release that no program accepts.
  if (*product != platform::TRAY_PRODUCT && *product != platform::CLI_PRODUCT) {
    throw std::invalid_argument("제품은 quorvane 또는 quorvane-cli입니다: '" + *product + "'");
  }
  return platform::SignedRelease{*product, platform::release_platform(), *version};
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
    if (argc >= 4 && command == "sign") {
      if (const auto release = release_of(argc, argv, 4)) {
        platform::sign_file(argv[2], argv[3], *release);
        return 0;
      }
      std::cerr << "quorvane-sign: --product와 --version이 필요합니다 / "
                   "--product and --version are required\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "quorvane-sign: " << e.what() << std::endl;
    return 1;
  }
  std::cerr << USAGE;
  return 2;
}
