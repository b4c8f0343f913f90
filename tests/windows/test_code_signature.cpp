// The update's Authenticode check through WinVerifyTrust, on programs that wine-tests.sh signed
// with osslsigncode and certificates it made with openssl for this run (QUORVANE_SIGNING_DIR):
//   ca.der              the test root, trusted for the test through the user's Root store
//   signed_a.exe        signed by leaf A (issued by the test root)
//   signed_a_again.exe  another file signed by leaf A
//   signed_b.exe        signed by leaf B (same root, same subject name, another certificate)
//   unsigned.exe        not signed
//   tampered_a.exe      signed_a.exe with one byte of its code changed after signing
//   untrusted.exe       signed by a self-signed certificate nobody trusts, with the same subject
#include "platform/code_signature.h"
#include "platform/env.h"
#include "platform/held_file.h"
#include "support/temp_dir.h"
#include "wine_support.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

class CodeSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto dir = env_path("QUORVANE_SIGNING_DIR");
    ASSERT_TRUE(dir) << "QUORVANE_SIGNING_DIR is not set: run through tests/support/wine-tests.sh";
    dir_ = *dir;
    const std::string der = test::read_file(dir_ / "ca.der");
    root_store_ =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    ASSERT_NE(root_store_, nullptr);
    ASSERT_TRUE(CertAddEncodedCertificateToStore(
        root_store_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
        static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &root_))
        << GetLastError();
  }
  void TearDown() override {
    if (root_ != nullptr)
      CertDeleteCertificateFromStore(root_);  // frees the context too
    if (root_store_ != nullptr)
      CertCloseStore(root_store_, 0);
  }

  fs::path file(const char* name) const { return dir_ / name; }

  // The reason verify_same_signer gives, or "" when it accepts.
  std::string refusal(const char* name, const char* reference = "signed_a.exe") const {
    try {
      verify_same_signer(file(name), file(reference));
      return "";
    } catch (const SignatureError& e) {
      return e.what();
    }
  }

 private:
  fs::path dir_;
  HCERTSTORE root_store_ = nullptr;
  const CERT_CONTEXT* root_ = nullptr;
};

TEST_F(CodeSignature, TheSameCertificateIsAccepted) {
  EXPECT_EQ(refusal("signed_a_again.exe"), "");
  EXPECT_EQ(refusal("signed_a.exe"), "");
}

TEST_F(CodeSignature, AnotherCertificateIsRefused) {
  EXPECT_EQ(refusal("signed_b.exe"), "다른 서명자의 파일입니다");
  EXPECT_EQ(refusal("signed_a.exe", "signed_b.exe"), "다른 서명자의 파일입니다");
}

TEST_F(CodeSignature, UnsignedTamperedAndUntrustedFilesAreRefused) {
  EXPECT_EQ(refusal("unsigned.exe"), "서명이 없습니다");
  EXPECT_EQ(refusal("tampered_a.exe"), "서명이 올바르지 않습니다");
  // Windows refuses the untrusted root itself (CERT_E_UNTRUSTEDROOT). Wine's WinVerifyTrust
  // does not check the root and calls the signature valid; the file is still refused there
  // because its certificate is not the running program's.
  const std::string untrusted = refusal("untrusted.exe");
  if (test::under_wine())
    EXPECT_EQ(untrusted, "다른 서명자의 파일입니다");
  else
    EXPECT_EQ(untrusted.rfind("서명을 신뢰할 수 없습니다 (0x", 0), 0u) << untrusted;
}

TEST_F(CodeSignature, TheRunningProgramMustBeSignedItself) {
  // (An untrusted root is not among them: Wine accepts it, see above.)
  for (const char* reference : {"unsigned.exe", "tampered_a.exe"}) {
    EXPECT_EQ(refusal("signed_a.exe", reference), "실행 중인 프로그램에 유효한 서명이 없습니다")
        << reference;
  }
}

// The file the signature check reads and the update installs: nobody changes it while it is
// held, and its name is known to stand for it or not.
TEST(HeldFile, NobodyWritesRenamesOrDeletesAHeldFile) {
  test::TempDir dir;
  const fs::path path = dir.path() / L"시세 [beta].exe.new";
  test::write_file(path, "0123456789");
  {
    const HeldFile held(path);
    char bytes[8] = {};
    EXPECT_EQ(held.read_at(6, bytes, sizeof bytes), 4u);
    EXPECT_EQ(std::string(bytes, 4), "6789");
    const FileIdentity identity = held.identity();
    EXPECT_EQ(identity.size, 10u);
    EXPECT_EQ(identity_at(path), identity);

    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (writer != INVALID_HANDLE_VALUE)
      CloseHandle(writer);
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_FALSE(MoveFileExW(path.c_str(), (dir.path() / L"moved").c_str(), 0));
    // Readers are welcome.
    HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    if (reader != INVALID_HANDLE_VALUE)
      CloseHandle(reader);
  }
  // Released, and replaced under its name: the name stands for another file.
  const std::optional<FileIdentity> before = identity_at(path);
  ASSERT_TRUE(before);
  const fs::path other = dir.path() / "other";
  test::write_file(other, "0123456789");
  ASSERT_TRUE(MoveFileExW(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_NE(identity_at(path), before);
  EXPECT_EQ(identity_at(dir.path() / "missing"), std::nullopt);
  EXPECT_THROW(HeldFile(dir.path() / "missing"), fs::filesystem_error);
  EXPECT_THROW(HeldFile(dir.path()), fs::filesystem_error) << "a folder is no file";
}

}  // namespace
}  // namespace quorvane::platform
