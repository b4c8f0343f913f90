// The update's Authenticode check through WinVerifyTrust, on programs that wine-tests.sh signed
// with osslsigncode and certificates it made with openssl for this run (QUORVANE_SIGNING_DIR).
// The publisher is "O=Quorvane Test, CN=Quorvane Test Publisher"; every publisher certificate
// names a revocation list of its root (a file: URL).
//   ca.der, ca2.der     the test root and another root, both trusted through the user's Root store
//   signed_a.exe        quorvane 1.0.3, signed by leaf A (the publisher, under the test root)
//   signed_a_again.exe  another signature by leaf A
//   renewed.exe         the publisher's renewed certificate: same subject and root, new key
//   other_ca.exe        the same subject under the other root
//   other_org.exe       another organisation, the same common name, under the test root
//   other_cn.exe        the same organisation, another common name, under the test root
//   revoked.exe         a publisher certificate that the test root's list revokes
//   no_crl.exe          a publisher certificate whose revocation list cannot be fetched
//   cli.exe             quorvane-cli 2.0.1, signed by leaf A
//   bare.exe            a program without a version resource, signed by leaf A
//   unsigned.exe        not signed
//   tampered_a.exe      signed_a.exe with one byte of its code changed after signing
//   untrusted.exe       signed by a self-signed certificate nobody trusts, with the same subject
#include "platform/code_signature.h"
#include "platform/env.h"
#include "platform/held_file.h"
#include "platform/windows/trust_status.h"
#include "support/temp_dir.h"
#include "wine_support.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
// clang-format on

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* OTHER_SIGNER = "다른 서명자의 파일입니다";

class CodeSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto dir = env_path("QUORVANE_SIGNING_DIR");
    ASSERT_TRUE(dir) << "QUORVANE_SIGNING_DIR is not set: run through tests/support/wine-tests.sh";
    dir_ = *dir;
    root_store_ =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    ASSERT_NE(root_store_, nullptr);
    for (const char* name : {"ca.der", "ca2.der"}) {
      const std::string der = test::read_file(dir_ / name);
      const CERT_CONTEXT* root = nullptr;
      ASSERT_TRUE(CertAddEncodedCertificateToStore(
          root_store_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
          static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &root))
          << GetLastError();
      roots_.push_back(root);
    }
  }
  void TearDown() override {
    for (const CERT_CONTEXT* root : roots_)
      CertDeleteCertificateFromStore(root);  // frees the context too
    if (root_store_ != nullptr)
      CertCloseStore(root_store_, 0);
  }

  fs::path file(const char* name) const { return dir_ / name; }

  // What verify_release says: "ok PRODUCT VERSION PLATFORM", or the reason it refuses.
  std::string verdict(const char* name, const char* reference = "signed_a.exe") const {
    try {
      const SignedRelease r = verify_release(HeldFile(file(name)), file(reference));
      return "ok " + r.product + " " + r.version + " " + r.platform;
    } catch (const SignatureError& e) {
      return e.what();
    }
  }

 private:
  fs::path dir_;
  HCERTSTORE root_store_ = nullptr;
  std::vector<const CERT_CONTEXT*> roots_;
};

TEST_F(CodeSignature, TheSamePublisherIsAcceptedAndTheFileSaysWhatItIs) {
  const std::string ok = "ok quorvane 1.0.3 windows-x86_64";
  EXPECT_EQ(verdict("signed_a_again.exe"), ok);
  EXPECT_EQ(verdict("signed_a.exe"), ok);
  EXPECT_EQ(verdict("cli.exe"), "ok quorvane-cli 2.0.1 windows-x86_64");
  EXPECT_EQ(std::string(release_platform()), "windows-x86_64");
}

TEST_F(CodeSignature, ARenewedCertificateOfTheSamePublisherIsAccepted) {
  EXPECT_EQ(verdict("renewed.exe"), "ok quorvane 1.0.3 windows-x86_64");
  // And the other way round: a program signed after the renewal updates as well.
  EXPECT_EQ(verdict("signed_a.exe", "renewed.exe"), "ok quorvane 1.0.3 windows-x86_64");
}

TEST_F(CodeSignature, AnotherPublisherOrAnotherRootIsRefused) {
  for (const char* name : {"other_ca.exe", "other_org.exe", "other_cn.exe"}) {
    EXPECT_EQ(verdict(name), OTHER_SIGNER) << name;
    EXPECT_EQ(verdict("signed_a.exe", name), OTHER_SIGNER) << "reference " << name;
  }
}

TEST_F(CodeSignature, ARevokedOrUncheckableCertificateIsRefused) {
  // Wine's WinVerifyTrust checks no revocation: it accepts both (seen with Wine 8.0). What
  // each of its answers means is checked below.
  if (test::under_wine())
    GTEST_SKIP() << "Wine does not check revocation";
  EXPECT_EQ(verdict("revoked.exe"), "서명 인증서가 폐기되었습니다");
  EXPECT_EQ(verdict("no_crl.exe"), "서명 인증서의 폐기 여부를 확인할 수 없습니다");
}

TEST(TrustStatus, OnlySuccessPassesAndAFailedRevocationCheckIsNoSuccess) {
  struct Case {
    HRESULT status;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {ERROR_SUCCESS, std::nullopt},
      {CERT_E_REVOCATION_FAILURE, "서명 인증서의 폐기 여부를 확인할 수 없습니다"},
      {CRYPT_E_REVOKED, "서명 인증서가 폐기되었습니다"},
      {TRUST_E_NOSIGNATURE, "서명이 없습니다"},
      {TRUST_E_SUBJECT_FORM_UNKNOWN, "서명이 없습니다"},
      {TRUST_E_BAD_DIGEST, "서명이 올바르지 않습니다"},
      {CERT_E_UNTRUSTEDROOT, "서명을 신뢰할 수 없습니다 (0x800B0109)"},
      {CERT_E_EXPIRED, "서명을 신뢰할 수 없습니다 (0x800B0101)"},
      {TRUST_E_EXPLICIT_DISTRUST, "서명을 신뢰할 수 없습니다 (0x800B0111)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(trust_refusal(c.status), c.refusal) << std::hex << c.status;
}

TEST_F(CodeSignature, UnsignedTamperedUntrustedAndNamelessFilesAreRefused) {
  EXPECT_EQ(verdict("unsigned.exe"), "서명이 없습니다");
  EXPECT_EQ(verdict("tampered_a.exe"), "서명이 올바르지 않습니다");
  EXPECT_EQ(verdict("bare.exe"), "서명된 파일에 제품 정보가 없습니다");
  // Windows refuses the untrusted root itself (CERT_E_UNTRUSTEDROOT). Wine's WinVerifyTrust
  // does not check the root and calls the signature valid; the file is still refused there
  // because its chain does not end at the running program's root.
  const std::string untrusted = verdict("untrusted.exe");
  if (test::under_wine())
    EXPECT_EQ(untrusted, OTHER_SIGNER);
  else
    EXPECT_EQ(untrusted.rfind("서명을 신뢰할 수 없습니다 (0x", 0), 0u) << untrusted;
}

TEST_F(CodeSignature, TheRunningProgramMustBeSignedItself) {
  // (An untrusted root is not among them: Wine accepts it, see above.)
  for (const char* reference : {"unsigned.exe", "tampered_a.exe"}) {
    EXPECT_EQ(verdict("signed_a.exe", reference), "실행 중인 프로그램에 유효한 서명이 없습니다")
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
