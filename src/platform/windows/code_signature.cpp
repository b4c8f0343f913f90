#include "platform/code_signature.h"
#include "platform/windows/trust_status.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <softpub.h>
#include <wintrust.h>
#include <winver.h>
// clang-format on

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::platform {

namespace {

constexpr const char* NO_PRODUCT = "서명된 파일에 제품 정보가 없습니다";

struct CertFree {
  void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};
using Cert = std::unique_ptr<const CERT_CONTEXT, CertFree>;

// Who signed a file: the signing certificate and the root its chain ends at.
struct Signer {
  Cert leaf;
  Cert root;
};

enum class Revocation { checked, skipped };

// Checks the Authenticode signature of `file` (read through `handle` when there is one) and
// returns its signer; throws SignatureError with the reason.
Signer verified_signer(const std::filesystem::path& file, HANDLE handle, Revocation revocation) {
  const std::wstring path = file.wstring();
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof file_info;
  file_info.pcwszFilePath = path.c_str();
  file_info.hFile = handle;

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  if (revocation == Revocation::checked) {
    // Along the chain, the root aside.
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
  } else {
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
  }
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;

  const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  Signer signer;
  if (status == ERROR_SUCCESS) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* sgnr =
        provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    if (sgnr && sgnr->csCertChain > 0 && sgnr->pasCertChain) {
      const CERT_CONTEXT* leaf = sgnr->pasCertChain[0].pCert;
      const CERT_CONTEXT* root = sgnr->pasCertChain[sgnr->csCertChain - 1].pCert;
      if (leaf && root) {
        signer.leaf.reset(CertDuplicateCertificateContext(leaf));
        signer.root.reset(CertDuplicateCertificateContext(root));
      }
    }
  }
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

  if (const std::optional<std::string> refusal = trust_refusal(status))
    throw SignatureError(*refusal);
  if (!signer.leaf)
    throw SignatureError("서명자 인증서를 찾을 수 없습니다");
  return signer;
}

// One attribute of a certificate's subject ("" when it has none).
std::wstring subject_attribute(const CERT_CONTEXT* cert, const char* oid) {
  void* type = const_cast<char*>(oid);
  const DWORD n = CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, type, nullptr, 0);
  if (n <= 1)
    return {};
  std::wstring out(n, L'\0');
  CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, type, out.data(), n);
  out.resize(n - 1);
  return out;
}

bool same_certificate(const CERT_CONTEXT* a, const CERT_CONTEXT* b) {
  return a->cbCertEncoded == b->cbCertEncoded &&
         std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

// The same publisher: the names a certificate authority vouches for (organisation and common
// name), under the same root. Not the same certificate: a code-signing certificate is renewed
// every year or so, with a new key, and a release signed after a renewal must still install.
bool same_publisher(const Signer& a, const Signer& b) {
  const std::wstring common_name = subject_attribute(a.leaf.get(), szOID_COMMON_NAME);
  return !common_name.empty() &&
         common_name == subject_attribute(b.leaf.get(), szOID_COMMON_NAME) &&
         subject_attribute(a.leaf.get(), szOID_ORGANIZATION_NAME) ==
             subject_attribute(b.leaf.get(), szOID_ORGANIZATION_NAME) &&
         same_certificate(a.root.get(), b.root.get());
}

std::string utf8(const wchar_t* w, std::size_t n) {
  if (n == 0)
    return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(n), out.data(), size, nullptr, nullptr);
  return out;
}

// A text of the file's version resource, in its first language ("" when missing).
std::string version_text(const std::vector<std::uint8_t>& info, const wchar_t* name) {
  void* translation = nullptr;
  UINT size = 0;
  wchar_t block[64];
  if (VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &translation, &size) &&
      size >= 4) {
    WORD pair[2];
    std::memcpy(pair, translation, sizeof pair);
    std::swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\%ls", pair[0], pair[1], name);
  } else {
    std::swprintf(block, 64, L"\\StringFileInfo\\041204b0\\%ls", name);
  }
  void* value = nullptr;
  if (!VerQueryValueW(info.data(), block, &value, &size) || size == 0)
    return {};
  const auto* text = static_cast<const wchar_t*>(value);
  return utf8(text, wcsnlen(text, size));
}

// The platform the file's machine type makes it for; "" for one this program does not know.
std::string platform_of(const HeldFile& file) {
  std::uint8_t dos[0x40];
  std::uint32_t header_at = 0;
  std::uint8_t header[6];
  if (file.read_at(0, dos, sizeof dos) != sizeof dos || dos[0] != 'M' || dos[1] != 'Z')
    return {};
  std::memcpy(&header_at, dos + 0x3C, sizeof header_at);
  if (file.read_at(header_at, header, sizeof header) != sizeof header ||
      std::memcmp(header, "PE\0\0", 4) != 0)
    return {};
  switch (header[4] | (header[5] << 8)) {
    case IMAGE_FILE_MACHINE_AMD64:
      return "windows-x86_64";
    case IMAGE_FILE_MACHINE_ARM64:
      return "windows-arm64";
    case IMAGE_FILE_MACHINE_I386:
      return "windows-x86";
    default:
      return "windows-other";
  }
}

// Product and version from the version resource, the platform from the machine type. The
// resource is read by name, which is safe while `file` holds the file against writes, renames
// and deletion; Authenticode covers both.
SignedRelease release_of(const HeldFile& file) {
  const std::wstring path = file.path().wstring();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0)
    throw SignatureError(NO_PRODUCT);
  std::vector<std::uint8_t> info(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, info.data()))
    throw SignatureError(NO_PRODUCT);
  SignedRelease release{version_text(info, L"ProductName"), "", version_text(info, L"FileVersion")};
  if (release.product.empty() || release.version.empty())
    throw SignatureError(NO_PRODUCT);
  try {
    release.platform = platform_of(file);
  } catch (const std::filesystem::filesystem_error&) {
    throw SignatureError("파일을 읽을 수 없습니다");
  }
  return release;
}

}  // namespace

std::optional<std::string> trust_refusal(long status) {
  switch (status) {
    case ERROR_SUCCESS:
      return std::nullopt;
    case static_cast<LONG>(TRUST_E_NOSIGNATURE):
    case static_cast<LONG>(TRUST_E_SUBJECT_FORM_UNKNOWN):
    case static_cast<LONG>(TRUST_E_PROVIDER_UNKNOWN):
      return "서명이 없습니다";
    case static_cast<LONG>(CRYPT_E_REVOKED):
      return "서명 인증서가 폐기되었습니다";
    case static_cast<LONG>(CERT_E_REVOCATION_FAILURE):
      // Not proof of a good certificate: a stolen key's certificate is revoked precisely so
      // that its signatures stop counting, and whoever can block the revocation server is the
      // one who would want them to.
      return "서명 인증서의 폐기 여부를 확인할 수 없습니다";
    case static_cast<LONG>(TRUST_E_BAD_DIGEST):
      return "서명이 올바르지 않습니다";
    default: {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
      return std::string("서명을 신뢰할 수 없습니다 (") + code + ")";
    }
  }
}

const char* release_platform() {
#if defined(_M_X64) || defined(__x86_64__)
  return "windows-x86_64";
#elif defined(_M_ARM64) || defined(__aarch64__)
  return "windows-arm64";
#else
  return "windows-x86";
#endif
}

SignedRelease verify_release(const HeldFile& file, const std::filesystem::path& reference) {
  Signer own;
  try {
    // Its revocation is not checked: the program only needs to know its publisher, and a
    // program whose certificate was revoked must still be able to update to a release signed
    // with a new one.
    own = verified_signer(reference, nullptr, Revocation::skipped);
  } catch (const SignatureError&) {
    // Whatever is wrong with it, the running program cannot vouch for anything.
    throw SignatureError("실행 중인 프로그램에 유효한 서명이 없습니다");
  }
  const Signer signer =
      verified_signer(file.path(), reinterpret_cast<HANDLE>(file.native()), Revocation::checked);
  if (!same_publisher(signer, own))
    throw SignatureError("다른 서명자의 파일입니다");
  return release_of(file);
}

}  // namespace quorvane::platform
