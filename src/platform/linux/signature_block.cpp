/*
 * Appends an Ed25519 signature block to a file and verifies such blocks. The block sits at the
 * end: manifest, public key, signature, then a trailer of magic bytes and the block's whole size,
 * so a reader starts from the last bytes and works back to the payload. Signing and verifying
 * build the signed message through one helper from the payload's SHA-512 digest and the manifest,
 * so a change to it affects both. Verifying shows that the key inside the block made the
 * signature; whether that key is the expected one is for the caller to compare.
 */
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

constexpr char MAGIC[8] = {'Q', 'V', 'S', 'I', 'G', '2', '\0', '\0'};
// The first format: the same trailer, a block of a fixed size and no manifest.
constexpr char FIRST_MAGIC[8] = {'Q', 'V', 'S', 'I', 'G', '1', '\0', '\0'};
constexpr std::size_t FIRST_BLOCK_SIZE = SIGNATURE_FIXED_SIZE;
// Put before the digest so that a signature made for this block means nothing elsewhere (and
// nothing in a block of the first format, whose context differs).
constexpr std::string_view SIGNED_CONTEXT{
    "Quorvane release signature 2, SHA-512 of the payload, then the manifest:"};
// Bounds the memory that hashing takes, whatever the payload's size.
constexpr std::size_t READ_PIECE = 64 * 1024;
constexpr std::size_t DIGEST_SIZE = 64;

constexpr const char* NO_SIGNATURE = "서명이 없습니다";
constexpr const char* BAD_SIGNATURE = "서명이 올바르지 않습니다";
constexpr const char* BAD_MANIFEST = "서명된 제품 정보를 읽을 수 없습니다";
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

enum class BlockKind { none, first_format, broken, present };

struct Block {
  BlockKind kind = BlockKind::none;
  std::uint64_t size = 0;  // of the whole block, when present (or of the first format)
};

// Little-endian, so the last byte goes in first: 2C 01 followed by six zero bytes gives 0x012C,
// which is 300.
std::uint64_t read_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i)
    v = (v << 8) | p[i];
  return v;
}

// Reads exactly `n` bytes at `offset`; false when the file ends first.
bool read_exactly(const HeldFile& file, std::uint64_t offset, void* out, std::size_t n) {
  return file.read_at(offset, out, n) == n;
}

// What the file ends with. Throws std::filesystem_error when it cannot be read.
Block block_at_end(const HeldFile& file, std::uint64_t file_size) {
  // A file too short for a trailer counts as unsigned, not as broken; this also keeps the
  // subtraction below from wrapping.
  if (file_size < SIGNATURE_TRAILER_SIZE)
    return {};
  std::uint8_t trailer[SIGNATURE_TRAILER_SIZE];
  if (!read_exactly(file, file_size - SIGNATURE_TRAILER_SIZE, trailer, sizeof trailer))
    return {};
  const std::uint64_t size = read_le64(trailer + sizeof MAGIC);
  if (std::memcmp(trailer, FIRST_MAGIC, sizeof FIRST_MAGIC) == 0) {
    if (size != FIRST_BLOCK_SIZE || file_size < FIRST_BLOCK_SIZE)
      return {BlockKind::broken, 0};
    return {BlockKind::first_format, size};
  }
  if (std::memcmp(trailer, MAGIC, sizeof MAGIC) != 0)
    return {};
  // The strict lower bound leaves at least one byte for the manifest, and the last test keeps
  // file_size - size from wrapping in the callers.
  if (size <= SIGNATURE_FIXED_SIZE || size > SIGNATURE_FIXED_SIZE + MAX_MANIFEST_SIZE ||
      size > file_size)
    return {BlockKind::broken, 0};
  return {BlockKind::present, size};
}

// The SHA-512 digest of the first `payload_size` bytes, read in pieces; empty when the file
// ends before.
std::vector<std::uint8_t> payload_digest(const HeldFile& file, std::uint64_t payload_size) {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr) != 1)
    throw std::runtime_error("SHA-512 unavailable");
  std::vector<char> piece(READ_PIECE);
  std::uint64_t at = 0;
  // An empty payload skips the loop and still yields a 64-byte digest, so callers can take an
  // empty result to mean that the file ended early.
  while (at < payload_size) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(payload_size - at, READ_PIECE));
    if (!read_exactly(file, at, piece.data(), n))
      return {};
    if (EVP_DigestUpdate(ctx.get(), piece.data(), n) != 1)
      throw std::runtime_error("SHA-512 failed");
    at += n;
  }
  std::vector<std::uint8_t> digest(DIGEST_SIZE);
  unsigned int digest_size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &digest_size) != 1 || digest_size != DIGEST_SIZE)
    throw std::runtime_error("SHA-512 failed");
  return digest;
}

// The message that is signed.
std::vector<std::uint8_t> signed_message(const std::vector<std::uint8_t>& digest,
                                         std::string_view manifest) {
  // Context and digest have fixed lengths, so the manifest can follow without a length of its own
  // and the message still splits in one way only.
  std::vector<std::uint8_t> message(SIGNED_CONTEXT.size() + digest.size() + manifest.size());
  std::uint8_t* at = message.data();
  at = std::copy(SIGNED_CONTEXT.begin(), SIGNED_CONTEXT.end(), at);
  at = std::copy(digest.begin(), digest.end(), at);
  std::copy(manifest.begin(), manifest.end(), at);
  return message;
}

Pkey read_private_key(const std::filesystem::path& key_file) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_file(key_file.c_str(), "r"));
  if (!bio)
    throw std::runtime_error("키 파일을 읽을 수 없습니다: " + key_file.string());
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  // The PEM reader accepts other key types too; they are refused here because the block has room
  // for Ed25519 sizes only.
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
    throw std::runtime_error("Ed25519 개인 키가 아닙니다: " + key_file.string());
  return key;
}

SignerKey public_key_of(EVP_PKEY* key) {
  SignerKey out{};
  // Holds the room available going in and the length written coming out.
  std::size_t size = out.size();
  if (EVP_PKEY_get_raw_public_key(key, out.data(), &size) != 1 || size != out.size())
    throw std::runtime_error("cannot read the Ed25519 public key");
  return out;
}

// ASCII only, with neither '=' nor a line end, so a name cannot break the manifest's line
// structure.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Takes "KEY=VALUE\n" off the front of `text`; the value, or nullopt.
std::optional<std::string_view> take_line(std::string_view& text, std::string_view key) {
  // The size test comes first because it makes text[key.size()] a valid index.
  if (text.size() <= key.size() || text.substr(0, key.size()) != key || text[key.size()] != '=')
    return std::nullopt;
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos)
    return std::nullopt;
  // For "product=abc\n" and the key "product", end is 11, so the value is the 11 - 7 - 1 = 3
  // characters from index 8. It is a view into the caller's text, not a copy.
  const std::string_view value = text.substr(key.size() + 1, end - key.size() - 1);
  text.remove_prefix(end + 1);
  return value;
}

// Works on one open file throughout: finds the block, reads it, hashes what comes before it,
// checks the signature and then parses the manifest.
VerifiedBlock verify_open_block(const HeldFile& file) {
  const std::uint64_t file_size = file.identity().size;
  const Block block = block_at_end(file, file_size);
  switch (block.kind) {
    case BlockKind::none:
      throw SignatureError(NO_SIGNATURE);
    case BlockKind::first_format:
      throw SignatureError(OLD_SIGNATURE_FORMAT);
    case BlockKind::broken:
      throw SignatureError(BAD_SIGNATURE);
    case BlockKind::present:
      break;
  }
  // A file of 5000 bytes with a block of 180 has a payload of 4820 bytes, and the block starts at
  // offset 4820.
  const std::uint64_t payload_size = file_size - block.size;
  // The trailer is left out, as block_at_end has already read and checked it.
  std::vector<std::uint8_t> bytes(block.size - SIGNATURE_TRAILER_SIZE);
  if (!read_exactly(file, payload_size, bytes.data(), bytes.size()))
    throw SignatureError(UNREADABLE);
  // Key and signature have fixed sizes, so whatever remains in front of them is the manifest; its
  // length is not stored separately.
  const std::size_t manifest_size = bytes.size() - SIGNATURE_PUBLIC_KEY_SIZE - SIGNATURE_SIZE;
  const std::string_view manifest(reinterpret_cast<const char*>(bytes.data()), manifest_size);
  const std::uint8_t* public_key = bytes.data() + manifest_size;
  const std::uint8_t* signature = public_key + SIGNATURE_PUBLIC_KEY_SIZE;
  const std::vector<std::uint8_t> digest = payload_digest(file, payload_size);
  if (digest.empty())
    throw SignatureError(UNREADABLE);
  const std::vector<std::uint8_t> message = signed_message(digest, manifest);

  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key,
                                       SIGNATURE_PUBLIC_KEY_SIZE));
  MdCtx ctx(EVP_MD_CTX_new());
  // The digest type stays null because Ed25519 does its own hashing and takes the whole message in
  // one call. Any result but 1, an internal error included, counts as a bad signature.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestVerify(ctx.get(), signature, SIGNATURE_SIZE, message.data(), message.size()) != 1)
    throw SignatureError(BAD_SIGNATURE);
  // Read only once the signature vouches for it.
  const std::optional<SignedRelease> release = parse_manifest(manifest);
  if (!release)
    throw SignatureError(BAD_MANIFEST);
  VerifiedBlock out{{}, *release};
  // Copied out, since public_key points into bytes, which ends with this function.
  std::copy_n(public_key, out.signer.size(), out.signer.begin());
  return out;
}

}  // namespace

// Chosen when compiling, so a 32-bit x86 build reports linux-x86 even on a 64-bit system.
const char* release_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-x86";
#else
  return "linux-other";
#endif
}

// Turns read errors into SignatureError, the type verify_release catches; a std::runtime_error
// from the hashing passes through unchanged.
VerifiedBlock verify_block(const HeldFile& file) {
  try {
    return verify_open_block(file);
  } catch (const std::filesystem::filesystem_error&) {
    throw SignatureError(UNREADABLE);
  }
}

VerifiedBlock verify_block(const std::filesystem::path& file) {
  // HeldFile has no default constructor; the optional lets it be opened inside the try and used
  // after it.
  std::optional<HeldFile> held;
  try {
    held.emplace(file);
  } catch (const std::filesystem::filesystem_error&) {
    throw SignatureError(UNREADABLE);
  }
  return verify_block(*held);
}

// The order of the lines and the final line end matter: these exact bytes are signed, and
// parse_manifest takes the lines in this order.
std::string manifest_text(const SignedRelease& release) {
  return "product=" + release.product + "\nplatform=" + release.platform +
         "\nversion=" + release.version + "\n";
}

// A line is looked for only once the one before it was found, and nothing may remain after the
// version. Missing, reordered or extra lines therefore give nullopt.
std::optional<SignedRelease> parse_manifest(std::string_view text) {
  SignedRelease out;
  const auto product = take_line(text, "product");
  const auto platform = product ? take_line(text, "platform") : std::nullopt;
  const auto version = platform ? take_line(text, "version") : std::nullopt;
  if (!version || !text.empty() || !is_release_name(*product) || !is_release_name(*platform) ||
      !is_release_version(*version))
    return std::nullopt;
  return SignedRelease{std::string(*product), std::string(*platform), std::string(*version)};
}

bool is_release_name(std::string_view text) {
  return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), is_name_char);
}

// "1.20.3" passes as three pieces, while "", ".1", "1..2" and "1." fail because a piece needs at
// least one digit.
bool is_release_version(std::string_view text) {
  std::size_t pieces = 0;
  std::size_t digits = 0;
  for (const char c : text) {
    if (c == '.') {
      if (digits == 0)
        return false;
      ++pieces;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      // Nine digits cap a piece at 999999999, which fits in 32 bits.
      if (++digits > 9)
        return false;
    } else {
      return false;
    }
  }
  // The last piece has no dot after it, so it is checked and counted here: at most 16 pieces, or
  // 15 dots.
  return digits > 0 && pieces + 1 <= 16;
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
  // From here the stream owns the descriptor and fclose closes it; only when fdopen fails must it
  // be closed directly.
  std::FILE* out = ::fdopen(fd, "w");
  if (!out)
    ::close(fd);
  const bool written =
      out && PEM_write_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // Closed even after a failed write, and checked because buffered bytes may fail only when they
  // are flushed.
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

// Checking, hashing and signing come before the first change to the file, so a failure in any of
// them leaves it as it was.
void sign_file(const std::filesystem::path& file, const std::filesystem::path& key_file,
               const SignedRelease& release) {
  // The same tests as in parse_manifest, so that no block is signed whose manifest would be
  // refused on verifying.
  if (!is_release_name(release.product))
    throw std::invalid_argument("제품 이름이 올바르지 않습니다: '" + release.product + "'");
  if (!is_release_name(release.platform))
    throw std::invalid_argument("플랫폼 이름이 올바르지 않습니다: '" + release.platform + "'");
  if (!is_release_version(release.version))
    throw std::invalid_argument("버전이 올바르지 않습니다: '" + release.version + "'");
  const std::string manifest = manifest_text(release);
  const Pkey key = read_private_key(key_file);
  std::uint64_t payload_size = 0;
  std::vector<std::uint8_t> digest;
  try {
    const HeldFile held(file);
    const std::uint64_t file_size = held.identity().size;
    const Block block = block_at_end(held, file_size);
    // A block of either format is cut off before hashing, so signing again replaces it instead of
    // stacking a second one. A broken trailer is not cut off and counts as payload.
    const bool replaced = block.kind == BlockKind::present || block.kind == BlockKind::first_format;
    payload_size = replaced ? file_size - block.size : file_size;
    digest = payload_digest(held, payload_size);
  } catch (const std::filesystem::filesystem_error&) {
    // reported below
  }
  // Covers both the exception caught above and a file that ended early.
  if (digest.empty())
    throw std::runtime_error("파일을 읽을 수 없습니다: " + file.string());
  const std::vector<std::uint8_t> message = signed_message(digest, manifest);

  std::vector<std::uint8_t> block(manifest.begin(), manifest.end());
  const SignerKey signer = public_key_of(key.get());
  block.insert(block.end(), signer.begin(), signer.end());
  // An offset rather than a pointer, because resize may move the buffer.
  const std::size_t signature_at = block.size();
  block.resize(block.size() + SIGNATURE_SIZE);
  std::size_t signature_size = SIGNATURE_SIZE;
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), block.data() + signature_at, &signature_size, message.data(),
                     message.size()) != 1 ||
      signature_size != SIGNATURE_SIZE)
    throw std::runtime_error("Ed25519 signing failed");
  block.insert(block.end(), std::begin(MAGIC), std::end(MAGIC));
  // Adds the eight bytes of the size field itself, appended next, since block_at_end expects the
  // size to cover the whole block.
  const std::uint64_t block_size = block.size() + 8;
  // Lowest byte first, as read_le64 expects: 300 is stored as 2C 01 and six zeros.
  for (std::size_t i = 0; i < 8; ++i)
    block.push_back(static_cast<std::uint8_t>(block_size >> (8 * i)));

  // In place, so that the file keeps its mode (an executable stays executable).
  std::filesystem::resize_file(file, payload_size);
  // Append mode keeps the payload, which a plain output open would truncate, and puts the block
  // right behind it.
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(block.data()),
            static_cast<std::streamsize>(block.size()));
  // Closing flushes the buffer, so the test below also sees a write that fails late.
  out.close();
  if (!out)
    throw std::runtime_error("파일을 쓸 수 없습니다: " + file.string());
}

}  // namespace quorvane::platform
