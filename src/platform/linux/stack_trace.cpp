/*
 * Captures the calling thread's stack as text, at most 64 raw frames, and demangles the C++ names;
 * a frame that cannot be demangled keeps its raw text.
 */
#include "platform/stack_trace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace quorvane::platform {

namespace {
// backtrace_symbols gives "module(mangled+0x1f) [0xaddr]"; demangle the symbol part.
std::string demangle_frame(const char* raw) {
  std::string s(raw);
  auto open = s.find('(');
  auto plus = s.find('+', open == std::string::npos ? 0 : open);
  // No name between "(" and "+", as in "module(+0x1f)", leaves nothing to demangle.
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1)
    return s;
  std::string mangled = s.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), std::free);
  if (status != 0 || !name)
    return s;
  return s.substr(0, open + 1) + name.get() + s.substr(plus);
}
}  // namespace

std::vector<std::string> capture_stack(int skip) {
  void* frames[64];
  int n = backtrace(frames, 64);
  std::vector<std::string> out;
  std::unique_ptr<char*, void (*)(void*)> syms(backtrace_symbols(frames, n), std::free);
  // The extra 1 drops this function's own frame: with skip 0 the first entry is frames[1], the
  // caller.
  for (int i = skip + 1; i < n; ++i) {
    out.push_back(syms ? demangle_frame(syms.get()[i]) : std::string("?"));
  }
  return out;
}

}  // namespace quorvane::platform
