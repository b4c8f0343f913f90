#pragma once

#include <cstddef>
#include <string>

struct x509_store_st;

namespace quorvane {

// The certificates that TLS connections trust, loaded once per process for each trust setting
// and shared by every connection, instead of each connection reading the whole CA bundle into
// a store of its own. Works where libcurl runs on OpenSSL; elsewhere (and when a store cannot
// be built) the functions return null and each connection loads its certificates as libcurl
// does by itself.

// Whether connections can share a store: libcurl runs on OpenSSL.
bool trust_store_shareable();

// The store for `bundle` (PEM text: the system's bundle plus an extra CA), or for the system's
// default CA file and folder when `bundle` is null, plus the default folder in both cases, as
// libcurl would load them. Owned by the process; null when none can be shared.
x509_store_st* shared_trust_store(const std::string* bundle);

// A new store for `bundle` (PEM text), or for the PEM file `file` when `bundle` is null, plus the
// folder `folder` of certificates under hashed names, which is read on demand. A subject's one
// certificate that the folder holds as the text does, and no other, is left to the folder, so the
// store keeps in memory only those it cannot find there (on Debian the folder holds the whole
// system bundle). Null when the text or file holds no certificate or the folder cannot be used.
x509_store_st* load_trust_store(const std::string* bundle, const std::string& file,
                                const std::string& folder);

// Frees a store from load_trust_store.
void free_trust_store(x509_store_st* store);

// How many certificates the store holds in memory.
std::size_t certificates_held(x509_store_st* store);

// For CURLOPT_SSL_CTX_FUNCTION with the store as CURLOPT_SSL_CTX_DATA: puts the shared store
// into a new connection's context, with the verification flags libcurl gave the context's own.
int install_trust_store(void* curl, void* ssl_ctx, void* store);

// How many stores this process has loaded so far.
std::size_t trust_stores_loaded();

}  // namespace quorvane
