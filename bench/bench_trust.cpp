// Loading the certificate store that TLS connections share: the system's CA bundle with the
// hashed certificate folder beside it (read on demand), against the whole bundle parsed into
// memory. Counters: the certificates held in memory and the heap they take.
#include "net/trust_store.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <filesystem>
#include <string>

namespace quorvane {
namespace {

const std::string kBundle = "/etc/ssl/certs/ca-certificates.crt";
const std::string kFolder = "/etc/ssl/certs";

void load(benchmark::State& state, const std::string& folder) {
  if (!std::filesystem::exists(kBundle)) {
    state.SkipWithError("no system CA bundle");
    return;
  }
  std::size_t held = 0;
  double heap = 0;
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    x509_store_st* store = load_trust_store(nullptr, kBundle, folder);
    heap = static_cast<double>(mallinfo2().uordblks - before);
    if (store == nullptr) {
      state.SkipWithError("the store did not load");
      return;
    }
    held = certificates_held(store);
    free_trust_store(store);
  }
  state.counters["certificates_held"] = static_cast<double>(held);
  state.counters["heap_bytes"] = heap;
}

void BM_TrustStoreWithFolder(benchmark::State& state) {
  load(state, kFolder);
}
BENCHMARK(BM_TrustStoreWithFolder)->Unit(benchmark::kMillisecond);

void BM_TrustStoreWholeBundle(benchmark::State& state) {
  load(state, "");
}
BENCHMARK(BM_TrustStoreWholeBundle)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane
