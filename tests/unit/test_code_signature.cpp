// The Linux code signature: real files in a temporary folder, signed with fresh keys.
#include "platform/code_signature.h"
#include "platform/linux/signature_block.h"
#include "support/first_format_signature.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using platform::SignedRelease;
using test::read_file;
using test::write_file;

constexpr const char* NO_SIGNATURE = "서명이 없습니다";
constexpr const char* BAD_SIGNATURE = "서명이 올바르지 않습니다";
constexpr const char* OTHER_SIGNER = "다른 서명자의 파일입니다";
constexpr const char* REFERENCE_UNSIGNED = "실행 중인 프로그램에 유효한 서명이 없습니다";

const SignedRelease RELEASE{"quorvane", "linux-x86_64", "1.0.3"};
// The size of the block that signs RELEASE.
const std::size_t BLOCK_SIZE =
    platform::manifest_text(RELEASE).size() + platform::SIGNATURE_FIXED_SIZE;

// Larger than one read piece and not a multiple of it, so that a digest of only part of the
// payload would show.
std::string payload(unsigned seed, std::size_t size = 200 * 1024 + 13) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes)
    b = static_cast<char>(random());
  return bytes;
}

// What verify_release says: nullopt when it accepts.
std::optional<std::string> verdict(const fs::path& file, const fs::path& reference) {
  try {
    platform::verify_release(platform::HeldFile(file), reference);
    return std::nullopt;
  } catch (const platform::SignatureError& e) {
    return std::string(e.what());
  }
}

class CodeSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::generate_signing_key(key_);
    platform::generate_signing_key(other_key_);
    write_file(reference_, payload(1));
    platform::sign_file(reference_, key_, {"quorvane", "linux-x86_64", "1.0.2"});
  }

  // A file holding `bytes`, signed as RELEASE with `key` unless it is empty.
  fs::path make(const std::string& name, const std::string& bytes, const fs::path& key) {
    const fs::path p = dir_.path() / name;
    write_file(p, bytes);
    if (!key.empty())
      platform::sign_file(p, key, RELEASE);
    return p;
  }

  test::TempDir dir_;
  fs::path key_ = dir_.path() / "release.pem";
  fs::path other_key_ = dir_.path() / "other.pem";
  fs::path reference_ = dir_.path() / "running program";
};

void flip_byte(const fs::path& p, std::size_t at_from_end) {
  std::string bytes = read_file(p);
  bytes[bytes.size() - 1 - at_from_end] ^= 0x01;
  write_file(p, bytes);
}

TEST_F(CodeSignature, AcceptsOnlyAnIntactFileOfTheSameSigner) {
  struct Case {
    const char* label;
    std::string bytes;
    bool other_signer;
    bool unsigned_file;
    std::function<void(const fs::path&)> after_signing;
    std::optional<std::string> expected;
  };
  const auto none = [](const fs::path&) {};
  // Counted from the end: the first byte of the public key, of the signature, of the manifest.
  const std::size_t key_at = platform::SIGNATURE_FIXED_SIZE - 1;
  const std::size_t signature_at = key_at - platform::SIGNATURE_PUBLIC_KEY_SIZE;
  const std::size_t manifest_at = BLOCK_SIZE - 1;
  const Case cases[] = {
      {"same signer", payload(2), false, false, none, std::nullopt},
      {"same signer, empty payload", "", false, false, none, std::nullopt},
      {"same signer, payload smaller than a block", "tiny", false, false, none, std::nullopt},
      {"another signer", payload(2), true, false, none, OTHER_SIGNER},
      {"unsigned", payload(2), false, true, none, NO_SIGNATURE},
      {"empty and unsigned", "", false, true, none, NO_SIGNATURE},
      {"payload byte flipped near its end", payload(2), false, false,
       [](const fs::path& p) { flip_byte(p, BLOCK_SIZE); }, BAD_SIGNATURE},
      {"payload byte flipped at its start", payload(2), false, false,
       [](const fs::path& p) {
         std::string b = read_file(p);
         b[0] ^= 0x40;
         write_file(p, b);
       },
       BAD_SIGNATURE},
      {"signature byte flipped", payload(2), false, false,
       [&](const fs::path& p) { flip_byte(p, signature_at); }, BAD_SIGNATURE},
      {"public key byte flipped", payload(2), false, false,
       [&](const fs::path& p) { flip_byte(p, key_at); }, BAD_SIGNATURE},
      {"manifest byte flipped", payload(2), false, false,
       [&](const fs::path& p) { flip_byte(p, manifest_at); }, BAD_SIGNATURE},
      // A release passed off as a newer one.
      {"signed version rewritten", payload(2), false, false,
       [&](const fs::path& p) {
         std::string b = read_file(p);
         const std::size_t at = b.rfind("version=1.0.3\n");
         ASSERT_NE(at, std::string::npos);
         b.replace(at, 13, "version=9.0.3");
         write_file(p, b);
       },
       BAD_SIGNATURE},
      {"block size in the trailer changed", payload(2), false, false,
       [](const fs::path& p) { flip_byte(p, 0); }, BAD_SIGNATURE},
      {"block cut short", payload(2), false, false,
       [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 1); }, NO_SIGNATURE},
      {"block removed", payload(2), false, false,
       [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - BLOCK_SIZE); }, NO_SIGNATURE},
      // The same key's signature of the first format vouches for no product or version.
      {"block of the first format, same key", payload(2), false, true,
       [&](const fs::path& p) { test::sign_first_format(p, key_); },
       platform::OLD_SIGNATURE_FORMAT},
      {"bytes appended after the block", payload(2), false, false,
       [](const fs::path& p) { write_file(p, read_file(p) + "extra"); }, NO_SIGNATURE},
      // Another signer's file wearing the running program's public key.
      {"own key put in another signer's block", payload(2), true, false,
       [&](const fs::path& p) {
         std::string b = read_file(p);
         const std::string own = read_file(reference_);
         b.replace(b.size() - 1 - key_at, platform::SIGNATURE_PUBLIC_KEY_SIZE,
                   own.substr(own.size() - 1 - key_at, platform::SIGNATURE_PUBLIC_KEY_SIZE));
         write_file(p, b);
       },
       BAD_SIGNATURE},
      // The running program's block moved onto other bytes.
      {"own block on another payload", payload(3), false, true,
       [&](const fs::path& p) {
         const std::string own = read_file(reference_);
         const std::size_t own_block =
             platform::manifest_text({"quorvane", "linux-x86_64", "1.0.2"}).size() +
             platform::SIGNATURE_FIXED_SIZE;
         write_file(p, read_file(p) + own.substr(own.size() - own_block));
       },
       BAD_SIGNATURE},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path key = c.unsigned_file ? fs::path() : c.other_signer ? other_key_ : key_;
    const fs::path file = make("download " + std::to_string(n++), c.bytes, key);
    c.after_signing(file);
    EXPECT_EQ(verdict(file, reference_), c.expected);
  }
  // A file that cannot be opened is never held, let alone verified.
  EXPECT_THROW(platform::HeldFile(dir_.path() / "missing"), fs::filesystem_error);
  try {
    platform::verify_block(dir_.path() / "missing");
    ADD_FAILURE() << "a missing file verified";
  } catch (const platform::SignatureError& e) {
    EXPECT_STREQ(e.what(), "파일을 읽을 수 없습니다");
  }
}

TEST_F(CodeSignature, TheSignatureSaysWhichReleaseTheFileIs) {
  const SignedRelease cli{"quorvane-cli", "linux-x86_64", "2.10.0.1"};
  const fs::path file = make("download", payload(2), {});
  platform::sign_file(file, key_, cli);
  EXPECT_EQ(platform::verify_release(platform::HeldFile(file), reference_), cli);
  EXPECT_EQ(platform::verify_block(file).release, cli);
  EXPECT_EQ(std::string(platform::release_platform()), "linux-x86_64");
}

TEST_F(CodeSignature, OnlyReleaseNamesAndVersionsAreSigned) {
  const fs::path file = make("program", payload(6), {});
  const SignedRelease refused[] = {
      {"Quorvane", "linux-x86_64", "1.0.3"},
      {"", "linux-x86_64", "1.0.3"},
      {"quorvane\nversion=9.9.9", "linux-x86_64", "1.0.3"},
      {"quorvane", "linux x86_64", "1.0.3"},
      {"quorvane", "linux-x86_64", ""},
      {"quorvane", "linux-x86_64", "1.0.3-beta"},
      {"quorvane", "linux-x86_64", "1..3"},
      {"quorvane", "linux-x86_64", "1.0."},
      {"quorvane", "linux-x86_64", " 1.0.3"},
      {"quorvane", "linux-x86_64", "+1.0.3"},
      {"quorvane", "linux-x86_64", "1.0.1234567890"},
      {"quorvane", "linux-x86_64", "1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17"},
      {std::string(65, 'q'), "linux-x86_64", "1.0.3"},
  };
  for (const SignedRelease& r : refused) {
    SCOPED_TRACE(r.product + " " + r.platform + " " + r.version);
    EXPECT_THROW(platform::sign_file(file, key_, r), std::invalid_argument);
    EXPECT_EQ(read_file(file), payload(6));
  }
  // The longest allowed.
  const SignedRelease longest{std::string(64, 'q'), "linux-x86_64",
                              "1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.999999999"};
  platform::sign_file(file, key_, longest);
  EXPECT_EQ(platform::verify_block(file).release, longest);
}

// The file the signature check reads and the update installs.
TEST(HeldFile, HoldsOnlyARegularFileAndKnowsWhetherItsNameStillStandsForIt) {
  test::TempDir dir;
  const fs::path file = dir.path() / "program.new";
  write_file(file, "0123456789");
  const fs::path link = dir.path() / "link";
  fs::create_symlink(file, link);
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A planted link is not followed; a FIFO does not hang the open; a folder is no file.
  for (const fs::path& p : {link, fifo, dir.path()})
    EXPECT_THROW(platform::HeldFile{p}, fs::filesystem_error) << p;

  const platform::HeldFile held(file);
  EXPECT_EQ(held.path(), file);
  char bytes[8] = {};
  EXPECT_EQ(held.read_at(6, bytes, sizeof bytes), 4u);
  EXPECT_EQ(std::string(bytes, 4), "6789");
  const platform::FileIdentity identity = held.identity();
  EXPECT_EQ(identity.size, 10u);
  EXPECT_EQ(platform::identity_at(file), identity);
  EXPECT_NE(platform::identity_at(link), identity) << "the link itself, not what it points to";
  EXPECT_EQ(platform::identity_at(dir.path() / "missing"), std::nullopt);

  // Replaced under its name: the held file is still the old one.
  const fs::path other = dir.path() / "other";
  write_file(other, "0123456789");
  fs::rename(other, file);
  EXPECT_EQ(held.identity(), identity);
  EXPECT_NE(platform::identity_at(file), identity);
  EXPECT_EQ(held.read_at(0, bytes, 4), 4u);
  // Moved elsewhere: the name no longer leads to it.
  const platform::HeldFile second(file);
  const platform::FileIdentity second_identity = second.identity();
  fs::rename(file, dir.path() / "moved");
  EXPECT_EQ(platform::identity_at(dir.path() / "moved"), second_identity);
  EXPECT_EQ(platform::identity_at(file), std::nullopt);
}

TEST(SignatureManifest, ReadsBackExactlyWhatIsWrittenAndNothingElse) {
  EXPECT_EQ(platform::manifest_text(RELEASE),
            "product=quorvane\nplatform=linux-x86_64\nversion=1.0.3\n");
  EXPECT_EQ(platform::parse_manifest(platform::manifest_text(RELEASE)), RELEASE);
  const char* refused[] = {
      "",
      "product=quorvane\nplatform=linux-x86_64\nversion=1.0.3",
      "product=quorvane\nplatform=linux-x86_64\nversion=1.0.3\n\n",
      "product=quorvane\nplatform=linux-x86_64\nversion=1.0.3\nversion=9.9.9\n",
      "platform=linux-x86_64\nproduct=quorvane\nversion=1.0.3\n",
      "product=quorvane\r\nplatform=linux-x86_64\r\nversion=1.0.3\r\n",
      "product = quorvane\nplatform=linux-x86_64\nversion=1.0.3\n",
      "product=quorvane\nplatform=linux-x86_64\n",
      "product=quorvane\nplatform=linux-x86_64\nversion=1.0.3-rc1\n",
      "product=\nplatform=linux-x86_64\nversion=1.0.3\n",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(platform::parse_manifest(text), std::nullopt);
  }
}

TEST_F(CodeSignature, TheRunningProgramMustCarryAValidSignatureOfItsOwn) {
  const fs::path download = make("download", payload(2), key_);
  ASSERT_EQ(verdict(download, reference_), std::nullopt);

  struct Case {
    const char* label;
    std::function<fs::path()> reference;
  };
  const Case cases[] = {
      {"unsigned", [&] { return make("unsigned program", payload(1), {}); }},
      {"tampered",
       [&] {
         const fs::path p = make("tampered program", payload(1), key_);
         flip_byte(p, BLOCK_SIZE + 100);
         return p;
       }},
      {"first format",
       [&] {
         const fs::path p = make("first-format program", payload(1), {});
         test::sign_first_format(p, key_);
         return p;
       }},
      {"missing", [&] { return dir_.path() / "no such program"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(verdict(download, c.reference()), REFERENCE_UNSIGNED);
    // Even a file that carries no signature at all is turned away for the program's sake.
    EXPECT_EQ(verdict(make("plain", "x", {}), c.reference()), REFERENCE_UNSIGNED);
  }
}

TEST_F(CodeSignature, SigningAgainReplacesTheBlock) {
  const std::string bytes = payload(4);
  const fs::path file = make("program", bytes, key_);
  platform::sign_file(file, key_, RELEASE);
  platform::sign_file(file, other_key_, RELEASE);
  EXPECT_EQ(fs::file_size(file), bytes.size() + BLOCK_SIZE);
  EXPECT_EQ(read_file(file).substr(0, bytes.size()), bytes);
  EXPECT_EQ(platform::verify_block(file).signer, platform::signing_key_public(other_key_));
  EXPECT_EQ(verdict(file, reference_), OTHER_SIGNER);

  // Another release of another length, then the first format, then this one again.
  const SignedRelease longer{"quorvane-cli", "linux-x86_64", "10.20.30"};
  platform::sign_file(file, key_, longer);
  EXPECT_EQ(fs::file_size(file),
            bytes.size() + platform::manifest_text(longer).size() + platform::SIGNATURE_FIXED_SIZE);
  EXPECT_EQ(platform::verify_block(file).release, longer);
  fs::resize_file(file, bytes.size());
  test::sign_first_format(file, key_);
  EXPECT_EQ(verdict(file, reference_), platform::OLD_SIGNATURE_FORMAT);
  platform::sign_file(file, key_, RELEASE);
  EXPECT_EQ(fs::file_size(file), bytes.size() + BLOCK_SIZE);
  EXPECT_EQ(read_file(file).substr(0, bytes.size()), bytes);
  EXPECT_EQ(verdict(file, reference_), std::nullopt);
}

TEST_F(CodeSignature, KeysAreTheOwnersAloneAndNeverOverwritten) {
  struct stat st {};
  ASSERT_EQ(::stat(key_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_NE(platform::signing_key_public(key_), platform::signing_key_public(other_key_));

  const std::string before = read_file(key_);
  EXPECT_THROW(platform::generate_signing_key(key_), std::runtime_error);
  EXPECT_EQ(read_file(key_), before);

  const fs::path not_a_key = make("not a key", "-----BEGIN PRIVATE KEY-----\n", {});
  const fs::path file = make("program", payload(5), {});
  EXPECT_THROW(platform::sign_file(file, not_a_key, RELEASE), std::runtime_error);
  EXPECT_EQ(read_file(file), payload(5));
}

}  // namespace
}  // namespace quorvane
