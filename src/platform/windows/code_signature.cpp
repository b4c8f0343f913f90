#include "platform/code_signature.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <softpub.h>
#include <wintrust.h>
// clang-format on

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace quorvane::platform {

namespace {

struct CertFree {
  void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};
using Cert = std::unique_ptr<const CERT_CONTEXT, CertFree>;

// Checks the Authenticode signature of `file` and returns its signer's (leaf) certificate;
// throws SignatureError with the reason.
Cert verified_signer(const std::filesystem::path& file) {
  const std::wstring path = file.wstring();
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof file_info;
  file_info.pcwszFilePath = path.c_str();

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  // Revocation is checked along the chain (the root aside); a revoked certificate is refused.
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;

  const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  Cert signer;
  // A revocation server out of reach is not a revoked certificate: the file was just fetched
  // over the network, and an offline check must not block every update.
  if (status == ERROR_SUCCESS || status == static_cast<LONG>(CERT_E_REVOCATION_FAILURE)) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* sgnr =
        provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    if (sgnr && sgnr->csCertChain > 0 && sgnr->pasCertChain && sgnr->pasCertChain[0].pCert)
      signer.reset(CertDuplicateCertificateContext(sgnr->pasCertChain[0].pCert));
  }
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

  switch (status) {
    case ERROR_SUCCESS:
    case static_cast<LONG>(CERT_E_REVOCATION_FAILURE):
      break;
    case static_cast<LONG>(TRUST_E_NOSIGNATURE):
    case static_cast<LONG>(TRUST_E_SUBJECT_FORM_UNKNOWN):
    case static_cast<LONG>(TRUST_E_PROVIDER_UNKNOWN):
      throw SignatureError("서명이 없습니다");
    case static_cast<LONG>(CRYPT_E_REVOKED):
      throw SignatureError("서명 인증서가 폐기되었습니다");
    case static_cast<LONG>(TRUST_E_BAD_DIGEST):
      throw SignatureError("서명이 올바르지 않습니다");
    default: {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
      throw SignatureError(std::string("서명을 신뢰할 수 없습니다 (") + code + ")");
    }
  }
  if (!signer)
    throw SignatureError("서명자 인증서를 찾을 수 없습니다");
  return signer;
}

bool same_certificate(const CERT_CONTEXT* a, const CERT_CONTEXT* b) {
  return a->cbCertEncoded == b->cbCertEncoded &&
         std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

}  // namespace

void verify_same_signer(const std::filesystem::path& file, const std::filesystem::path& reference) {
  Cert own;
  try {
    own = verified_signer(reference);
  } catch (const SignatureError&) {
    // Whatever is wrong with it, the running program cannot vouch for anything.
    throw SignatureError("실행 중인 프로그램에 유효한 서명이 없습니다");
  }
  const Cert signer = verified_signer(file);
  // The very certificate of the running program: the same publisher name under another
  // certificate is someone else as far as this check knows.
  if (!same_certificate(signer.get(), own.get()))
    throw SignatureError("다른 서명자의 파일입니다");
}

}  // namespace quorvane::platform
