// A small program for the code-signature test to sign, re-sign and tamper with.
#include <cstdio>

int main() {
  std::puts("Quorvane signing sample");
  return 0;
}
