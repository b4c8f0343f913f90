#include "net/trust_store.h"

#include <curl/curl.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#ifdef QUORVANE_OPENSSL_TRUST
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#endif

namespace quorvane {

#ifdef QUORVANE_OPENSSL_TRUST

namespace {

std::mutex stores_lock;
std::size_t stores_loaded = 0;

// Stores by the SHA-256 of the bundle they hold ("" for the default locations): a CA bundle is
// hundreds of kilobytes, kept as a key for the whole run. Never freed: connections of any session
// may hold them until the process ends.
std::map<std::string, X509_STORE*>& stores() {
  static auto* all = new std::map<std::string, X509_STORE*>();
  return *all;
}

std::string store_key(const std::string* bundle) {
  if (bundle == nullptr)
    return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bundle->data(), bundle->size(), digest, &size, EVP_sha256(), nullptr) != 1)
    return "text:" + *bundle;  // no digest: the text itself, as long as it takes
  return std::string(reinterpret_cast<const char*>(digest), size);
}

bool curl_runs_on_openssl() {
  const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
  return v != nullptr && v->ssl_version != nullptr &&
         std::string(v->ssl_version).rfind("OpenSSL/", 0) == 0;
}

struct DefaultLocations {
  std::string file;
  std::string folder;
};

DefaultLocations default_locations() {
  DefaultLocations out;
  CURL* probe = curl_easy_init();
  if (probe == nullptr)
    return out;
  char* text = nullptr;
  if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &text) == CURLE_OK && text != nullptr)
    out.file = text;
  text = nullptr;
  if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &text) == CURLE_OK && text != nullptr)
    out.folder = text;
  curl_easy_cleanup(probe);
  return out;
}

// A certificate as DER, with the trust settings of a "TRUSTED CERTIFICATE" block.
std::string encoding(X509* cert) {
  unsigned char* der = nullptr;
  const int len = i2d_X509_AUX(cert, &der);
  if (len <= 0)
    return {};
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return out;
}

// The certificates of this subject that the store's lookup in `folder` (files named
// <subject hash>.0, .1, ... up to the first missing one) loads when a chain asks for the subject.
// A block whose bytes are one of `known` (certificates of this subject) is taken as it is; only
// the others are parsed, to see whose they are.
std::set<std::string> folder_certificates(const std::string& folder, const X509_NAME* subject,
                                          const std::set<std::string>& known) {
  std::set<std::string> out;
  int ok = 0;
  const unsigned long hash = X509_NAME_hash_ex(subject, nullptr, nullptr, &ok);
  if (ok == 0)
    return out;
  for (int n = 0;; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "/%08lx.%d", hash, n);
    BIO* bio = BIO_new_file((folder + name).c_str(), "r");
    if (bio == nullptr)
      break;
    char* type = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    while (PEM_read_bio(bio, &type, &header, &data, &len) == 1) {
      const std::string kind = type;
      const bool trusted = kind == PEM_STRING_X509_TRUSTED;
      if (trusted || kind == PEM_STRING_X509 || kind == PEM_STRING_X509_OLD) {
        std::string der(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
        if (known.count(der) != 0) {
          out.insert(std::move(der));
        } else {
          const unsigned char* p = data;
          X509* cert = trusted ? d2i_X509_AUX(nullptr, &p, len) : d2i_X509(nullptr, &p, len);
          if (cert != nullptr && X509_NAME_cmp(X509_get_subject_name(cert), subject) == 0)
            out.insert(encoding(cert));
          X509_free(cert);
        }
      }
      OPENSSL_free(type);
      OPENSSL_free(header);
      OPENSSL_free(data);
    }
    BIO_free(bio);
  }
  ERR_clear_error();  // the end of each file, and the first missing name
  return out;
}

// Every certificate and revocation list of the PEM text; false when it holds no certificate.
// The certificate of a subject stays out of the store's memory when `folder` holds that very one
// and no other of that subject: the store looks in the folder only for a subject it holds none
// of, so it then finds the same certificate there, and loads it when a chain needs it.
bool add_pem(X509_STORE* store, BIO* pem, const std::string& folder) {
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(pem, nullptr, nullptr, nullptr);
  if (infos == nullptr)
    return false;
  struct Subject {
    std::vector<X509*> certs;
    std::set<std::string> encodings;
  };
  std::map<std::string, Subject> subjects;  // by the subject's DER
  bool ok = true;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509 != nullptr) {
      unsigned char* der = nullptr;
      const int len = i2d_X509_NAME(X509_get_subject_name(info->x509), &der);
      Subject& subject =
          subjects[len > 0 ? std::string(reinterpret_cast<const char*>(der), len) : ""];
      OPENSSL_free(der);
      subject.certs.push_back(info->x509);
      subject.encodings.insert(encoding(info->x509));
    }
    if (info->crl != nullptr)
      ok = ok && X509_STORE_add_crl(store, info->crl) == 1;
  }
  for (const auto& [name, subject] : subjects) {
    // A subject with several certificates stays in memory, as the text has it.
    if (!folder.empty() && !name.empty() && subject.encodings.size() == 1 &&
        folder_certificates(folder, X509_get_subject_name(subject.certs.front()),
                            subject.encodings) == subject.encodings)
      continue;
    for (X509* cert : subject.certs)
      ok = ok && X509_STORE_add_cert(store, cert) == 1;
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  return ok && !subjects.empty();
}

std::mutex flags_lock;

}  // namespace

x509_store_st* load_trust_store(const std::string* bundle, const std::string& file,
                                const std::string& folder) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr)
    return nullptr;
  BIO* pem = bundle != nullptr ? BIO_new_mem_buf(bundle->data(), static_cast<int>(bundle->size()))
                               : (file.empty() ? nullptr : BIO_new_file(file.c_str(), "r"));
  bool ok = pem != nullptr && add_pem(store, pem, folder);
  BIO_free(pem);
  if (ok && !folder.empty())
    ok = X509_STORE_load_path(store, folder.c_str()) == 1;
  if (!ok) {
    X509_STORE_free(store);
    return nullptr;
  }
  return store;
}

void free_trust_store(x509_store_st* store) {
  X509_STORE_free(store);
}

std::size_t certificates_held(x509_store_st* store) {
  std::size_t n = 0;
  if (!X509_STORE_lock(store))
    return 0;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
    n += X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509 ? 1 : 0;
  X509_STORE_unlock(store);
  return n;
}

bool trust_store_shareable() {
  static const bool openssl = curl_runs_on_openssl();
  return openssl;
}

x509_store_st* shared_trust_store(const std::string* bundle) {
  if (!trust_store_shareable())
    return nullptr;
  std::lock_guard lock(stores_lock);
  const std::string key = store_key(bundle);
  auto it = stores().find(key);
  if (it == stores().end()) {
    const DefaultLocations where = default_locations();
    X509_STORE* store = load_trust_store(bundle, where.file, where.folder);
    if (store != nullptr)
      ++stores_loaded;
    it = stores().emplace(key, store).first;
  }
  return it->second;
}

int install_trust_store(void*, void* ssl_ctx, void* store) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  auto* shared = static_cast<X509_STORE*>(store);
  // libcurl set its verification flags on the context's own (empty) store; the shared store
  // takes the same ones, once, before any connection uses it with them.
  if (X509_STORE* own = SSL_CTX_get_cert_store(ctx)) {
    const unsigned long flags = X509_VERIFY_PARAM_get_flags(X509_STORE_get0_param(own));
    std::lock_guard lock(flags_lock);
    if ((X509_VERIFY_PARAM_get_flags(X509_STORE_get0_param(shared)) & flags) != flags)
      X509_STORE_set_flags(shared, flags);
  }
  SSL_CTX_set1_cert_store(ctx, shared);
  return CURLE_OK;
}

std::size_t trust_stores_loaded() {
  std::lock_guard lock(stores_lock);
  return stores_loaded;
}

#else

bool trust_store_shareable() {
  return false;
}

x509_store_st* load_trust_store(const std::string*, const std::string&, const std::string&) {
  return nullptr;
}

void free_trust_store(x509_store_st*) {}

std::size_t certificates_held(x509_store_st*) {
  return 0;
}

x509_store_st* shared_trust_store(const std::string*) {
  return nullptr;
}

int install_trust_store(void*, void*, void*) {
  return CURLE_OK;
}

std::size_t trust_stores_loaded() {
  return 0;
}

#endif

}  // namespace quorvane
