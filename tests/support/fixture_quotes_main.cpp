// quorvane-fixture-quotes [--config FILE [--count N] [--alpha A] [--holdings 1]] [--https 1]
//                         [--full-size 1] [--answers good|unreliable]
// Serves the sample quotes on a loopback port, prints its URL on stdout and runs until
// SIGTERM or SIGINT. With --config it first writes a config.json for the sample items, or for
// N mixed items, so scripts need no JSON of their own; --holdings 1 gives some of the sample
// items holdings and a target price. With --https 1 it serves HTTPS and prints
// the CA file to trust on a second line; with --full-size 1 the pages have the size of the
// real ones. "--answers unreliable" mixes errors, pages without a quote, stalls and slow answers
// among the good ones.
#include "support/sample_quotes.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
  using namespace quorvane::test;
  const char* config = nullptr;
  size_t count = 0;
  double alpha = 0.65;
  bool https = false;
  bool full_size = false;
  bool unreliable = false;
  bool holdings = false;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 == argc) {
      std::cerr << "option " << argv[i] << " needs a value\n";
      return 2;
    }
    if (std::strcmp(argv[i], "--config") == 0) {
      config = argv[i + 1];
    } else if (std::strcmp(argv[i], "--count") == 0) {
      count = std::strtoul(argv[i + 1], nullptr, 10);
    } else if (std::strcmp(argv[i], "--https") == 0) {
      https = std::strcmp(argv[i + 1], "0") != 0;
    } else if (std::strcmp(argv[i], "--full-size") == 0) {
      full_size = std::strcmp(argv[i + 1], "0") != 0;
    } else if (std::strcmp(argv[i], "--holdings") == 0) {
      holdings = std::strcmp(argv[i + 1], "0") != 0;
    } else if (std::strcmp(argv[i], "--alpha") == 0) {
      alpha = std::strtod(argv[i + 1], nullptr);
    } else if (std::strcmp(argv[i], "--answers") == 0 &&
               (std::strcmp(argv[i + 1], "good") == 0 ||
                std::strcmp(argv[i + 1], "unreliable") == 0)) {
      unreliable = std::strcmp(argv[i + 1], "unreliable") == 0;
    } else {
      std::cerr << "unknown option " << argv[i] << "\n";
      return 2;
    }
  }
  if (config != nullptr) {
    std::ofstream out(config, std::ios::binary);
    out << sample_config(count > 0 ? many_sample_items(count) : sample_items(), alpha, holdings);
    if (!out.flush()) {
      std::cerr << "cannot write " << config << "\n";
      return 1;
    }
  }
  // Block the ending signals before the server threads start, so only sigwait sees them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  FixtureServer server(https ? FixtureServer::Scheme::https : FixtureServer::Scheme::http,
                       https ? &test_ca() : nullptr);
  if (unreliable)
    serve_unreliable_quotes(server);
  else
    serve_sample_quotes(server, full_size);
  std::cout << server.url() << std::endl;
  if (https)
    std::cout << test_ca().ca_file.string() << std::endl;
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
