// trust_root.exe CERT.der: adds a root certificate to the user's Root store, as a user who
// trusts a publisher's certificate authority would. For the tests' throwaway Wine prefixes.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <cstdio>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2)
    return 2;
  HANDLE f = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE)
    return 3;
  std::vector<BYTE> der(GetFileSize(f, nullptr));
  DWORD read = 0;
  const BOOL ok = ReadFile(f, der.data(), static_cast<DWORD>(der.size()), &read, nullptr);
  CloseHandle(f);
  if (!ok || read != der.size())
    return 3;
  if (!CertAddEncodedCertificateToSystemStoreW(L"Root", der.data(),
                                               static_cast<DWORD>(der.size()))) {
    std::fprintf(stderr, "trust_root: error 0x%08lx\n", GetLastError());
    return 1;
  }
  return 0;
}
