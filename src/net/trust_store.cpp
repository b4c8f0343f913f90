#include "net/trust_store.h"

#include <curl/curl.h>

#include <map>
#include <mutex>

#ifdef QUORVANE_OPENSSL_TRUST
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

// Every certificate and revocation list of the PEM text; false when it holds no certificate.
bool add_pem(X509_STORE* store, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr)
    return false;
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (infos == nullptr)
    return false;
  int certs = 0;
  bool ok = true;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509 != nullptr) {
      ok = ok && X509_STORE_add_cert(store, info->x509) == 1;
      ++certs;
    }
    if (info->crl != nullptr)
      ok = ok && X509_STORE_add_crl(store, info->crl) == 1;
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  return ok && certs > 0;
}

X509_STORE* load_store(const std::string* bundle) {
  const DefaultLocations where = default_locations();
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr)
    return nullptr;
  bool ok = bundle != nullptr
                ? add_pem(store, *bundle)
                : !where.file.empty() && X509_STORE_load_file(store, where.file.c_str()) == 1;
  if (ok && !where.folder.empty())
    ok = X509_STORE_load_path(store, where.folder.c_str()) == 1;
  if (!ok) {
    X509_STORE_free(store);
    return nullptr;
  }
  return store;
}

std::mutex flags_lock;

}  // namespace

x509_store_st* shared_trust_store(const std::string* bundle) {
  static const bool openssl = curl_runs_on_openssl();
  if (!openssl)
    return nullptr;
  std::lock_guard lock(stores_lock);
  const std::string key = store_key(bundle);
  auto it = stores().find(key);
  if (it == stores().end()) {
    X509_STORE* store = load_store(bundle);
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
