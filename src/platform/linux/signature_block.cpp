#include "platform/linux/signature_block.h"

#include "platform/code_signature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::platform {

namespace {

constexpr char MAGIC[8] = {'Q', 'V', 'S', 'I', 'G', '1', '\0', '\0'};
// Put before the digest so that a signature made for this block means nothing elsewhere.
constexpr std::string_view SIGNED_CONTEXT{"Quorvane release signature 1, SHA-512 of the payload:"};
constexpr std::size_t READ_PIECE = 64 * 1024;
constexpr std::size_t DIGEST_SIZE = 64;

constexpr const char* NO_SIGNATURE = "서명이 없습니다";
constexpr const char* BAD_SIGNATURE = "서명이 올바르지 않습니다";
constexpr const char* UNREADABLE = "파일을 읽을 수 없습니다";

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

enum class BlockState { none, broken, present };

struct OpenFile {
  std::ifstream in;
  std::uint64_t size = 0;
};

// Opens `file` for reading and learns its size; false when it cannot.
bool open_file(const std::filesystem::path& file, OpenFile& f) {
  f.in.open(file, std::ios::binary);
  if (!f.in)
    return false;
  f.in.seekg(0, std::ios::end);
  const auto end = f.in.tellg();
  if (!f.in || end < 0)
    return false;
  f.size = static_cast<std::uint64_t>(end);
  return true;
}

bool read_at(std::ifstream& in, std::uint64_t offset, std::uint8_t* out, std::size_t n) {
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
  return static_cast<std::size_t>(in.gcount()) == n;
}

std::uint64_t read_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i)
    v = (v << 8) | p[i];
  return v;
}

// Whether the file ends with a block. Throws SignatureError when it cannot be read.
BlockState block_state(OpenFile& f) {
  if (f.size < SIGNATURE_TRAILER_SIZE)
    return BlockState::none;
  std::uint8_t trailer[SIGNATURE_TRAILER_SIZE];
  if (!read_at(f.in, f.size - SIGNATURE_TRAILER_SIZE, trailer, sizeof trailer))
    throw SignatureError(UNREADABLE);
  if (std::memcmp(trailer, MAGIC, sizeof MAGIC) != 0)
    return BlockState::none;
  if (read_le64(trailer + sizeof MAGIC) != SIGNATURE_BLOCK_SIZE || f.size < SIGNATURE_BLOCK_SIZE)
    return BlockState::broken;
  return BlockState::present;
}

// The message that is signed: the context text and the SHA-512 digest of the first
// `payload_size` bytes, read in pieces. Empty only when the bytes cannot be read.
std::vector<std::uint8_t> signed_message(std::ifstream& in, std::uint64_t payload_size) {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr) != 1)
    throw std::runtime_error("SHA-512 unavailable");
  in.clear();
  in.seekg(0);
  std::vector<char> piece(READ_PIECE);
  std::uint64_t left = payload_size;
  while (left > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
    in.read(piece.data(), static_cast<std::streamsize>(n));
    if (static_cast<std::size_t>(in.gcount()) != n)
      return {};
    if (EVP_DigestUpdate(ctx.get(), piece.data(), n) != 1)
      throw std::runtime_error("SHA-512 failed");
    left -= n;
  }
  std::vector<std::uint8_t> message(SIGNED_CONTEXT.begin(), SIGNED_CONTEXT.end());
  message.resize(SIGNED_CONTEXT.size() + DIGEST_SIZE);
  unsigned int digest_size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), message.data() + SIGNED_CONTEXT.size(), &digest_size) != 1 ||
      digest_size != DIGEST_SIZE)
    throw std::runtime_error("SHA-512 failed");
  return message;
}

Pkey read_private_key(const std::filesystem::path& key_file) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_file(key_file.c_str(), "r"));
  if (!bio)
    throw std::runtime_error("키 파일을 읽을 수 없습니다: " + key_file.string());
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
    throw std::runtime_error("Ed25519 개인 키가 아닙니다: " + key_file.string());
  return key;
}

SignerKey public_key_of(EVP_PKEY* key) {
  SignerKey out{};
  std::size_t size = out.size();
  if (EVP_PKEY_get_raw_public_key(key, out.data(), &size) != 1 || size != out.size())
    throw std::runtime_error("cannot read the Ed25519 public key");
  return out;
}

}  // namespace

SignerKey verified_signer(const std::filesystem::path& file) {
  OpenFile f;
  if (!open_file(file, f))
    throw SignatureError(UNREADABLE);
  switch (block_state(f)) {
    case BlockState::none:
      throw SignatureError(NO_SIGNATURE);
    case BlockState::broken:
      throw SignatureError(BAD_SIGNATURE);
    case BlockState::present:
      break;
  }
  const std::uint64_t payload_size = f.size - SIGNATURE_BLOCK_SIZE;
  std::uint8_t block[SIGNATURE_PUBLIC_KEY_SIZE + SIGNATURE_SIZE];
  if (!read_at(f.in, payload_size, block, sizeof block))
    throw SignatureError(UNREADABLE);
  const std::vector<std::uint8_t> message = signed_message(f.in, payload_size);
  if (message.empty())
    throw SignatureError(UNREADABLE);

  Pkey key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, block, SIGNATURE_PUBLIC_KEY_SIZE));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestVerify(ctx.get(), block + SIGNATURE_PUBLIC_KEY_SIZE, SIGNATURE_SIZE, message.data(),
                       message.size()) != 1)
    throw SignatureError(BAD_SIGNATURE);
  SignerKey signer;
  std::copy_n(block, signer.size(), signer.begin());
  return signer;
}

void generate_signing_key(const std::filesystem::path& key_file) {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key)
    throw std::runtime_error("cannot make an Ed25519 key");
  // Made for its owner alone, and never over an existing key.
  const int fd = ::open(key_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw std::runtime_error("키 파일을 만들 수 없습니다: " + key_file.string() + ": " +
                             std::strerror(errno));
  }
  std::FILE* out = ::fdopen(fd, "w");
  if (!out)
    ::close(fd);
  const bool written =
      out && PEM_write_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  const bool closed = out && std::fclose(out) == 0;
  if (!written || !closed) {
    std::error_code ignored;  // the half-written key is of no use
    std::filesystem::remove(key_file, ignored);
    throw std::runtime_error("키 파일을 쓸 수 없습니다: " + key_file.string());
  }
}

SignerKey signing_key_public(const std::filesystem::path& key_file) {
  return public_key_of(read_private_key(key_file).get());
}

void sign_file(const std::filesystem::path& file, const std::filesystem::path& key_file) {
  const Pkey key = read_private_key(key_file);
  std::uint64_t payload_size = 0;
  std::vector<std::uint8_t> message;
  {
    OpenFile f;
    if (!open_file(file, f))
      throw std::runtime_error("파일을 읽을 수 없습니다: " + file.string());
    payload_size = block_state(f) == BlockState::present ? f.size - SIGNATURE_BLOCK_SIZE : f.size;
    message = signed_message(f.in, payload_size);
    if (message.empty())
      throw std::runtime_error("파일을 읽을 수 없습니다: " + file.string());
  }

  std::uint8_t block[SIGNATURE_BLOCK_SIZE];
  const SignerKey signer = public_key_of(key.get());
  std::copy(signer.begin(), signer.end(), block);
  std::size_t signature_size = SIGNATURE_SIZE;
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), block + SIGNATURE_PUBLIC_KEY_SIZE, &signature_size, message.data(),
                     message.size()) != 1 ||
      signature_size != SIGNATURE_SIZE)
    throw std::runtime_error("Ed25519 signing failed");
  std::uint8_t* trailer = block + SIGNATURE_PUBLIC_KEY_SIZE + SIGNATURE_SIZE;
  std::copy(std::begin(MAGIC), std::end(MAGIC), trailer);
  for (std::size_t i = 0; i < 8; ++i)
    trailer[sizeof MAGIC + i] = static_cast<std::uint8_t>(SIGNATURE_BLOCK_SIZE >> (8 * i));

  // In place, so that the file keeps its mode (an executable stays executable).
  std::filesystem::resize_file(file, payload_size);
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(block), sizeof block);
  out.close();
  if (!out)
    throw std::runtime_error("파일을 쓸 수 없습니다: " + file.string());
}

}  // namespace quorvane::platform
