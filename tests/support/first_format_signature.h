#pragma once
// A release signed the way the first signing tool did ("QVSIG1": the payload's hash alone, no
// product, platform or version), for tests that check such a file is refused. Only tests write
// this format now.

#include "support/temp_dir.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvane::test {

// Appends a first-format block to `file`, made with the Ed25519 key in the PEM file `key_file`.
inline void sign_first_format(const std::filesystem::path& file,
                              const std::filesystem::path& key_file) {
  const std::string payload = read_file(file);
  const std::string pem = read_file(key_file);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  if (!key)
    throw std::runtime_error("not a private key: " + key_file.string());

  std::string message = "Quorvane release signature 1, SHA-512 of the payload:";
  unsigned char digest[64];
  unsigned int digest_size = 0;
  EVP_Digest(payload.data(), payload.size(), digest, &digest_size, EVP_sha512(), nullptr);
  message.append(reinterpret_cast<const char*>(digest), digest_size);

  unsigned char public_key[32];
  std::size_t public_size = sizeof public_key;
  unsigned char signature[64];
  std::size_t signature_size = sizeof signature;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (EVP_PKEY_get_raw_public_key(key.get(), public_key, &public_size) != 1 ||
      EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature, &signature_size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    throw std::runtime_error("Ed25519 signing failed");

  std::string block(reinterpret_cast<const char*>(public_key), sizeof public_key);
  block.append(reinterpret_cast<const char*>(signature), sizeof signature);
  block.append(std::string_view("QVSIG1\0\0", 8));
  const std::uint64_t block_size = block.size() + 8;  // 112
  for (int i = 0; i < 8; ++i)
    block += static_cast<char>(block_size >> (8 * i));
  write_file(file, payload + block);
}

}  // namespace quorvane::test
