// Writes the benchmark's pages to a folder, byte for byte, for compare_bs4.py.
#include <fstream>
#include <iostream>
#include <string>

namespace quorvane::bench {
std::string full_stock_page();
std::string full_index_page();
}  // namespace quorvane::bench

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: quorvane_bench_pages FOLDER\n";
    return 2;
  }
  const std::string dir = argv[1];
  std::ofstream(dir + "/stock_page.html", std::ios::binary) << quorvane::bench::full_stock_page();
  std::ofstream(dir + "/index_page.html", std::ios::binary) << quorvane::bench::full_index_page();
  return 0;
}
