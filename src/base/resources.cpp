/*
 * Serves resource bytes by name, trying the copies built into the program before the file on disk.
 */
#include "base/resources.h"

#include "base/paths.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quorvane {

std::optional<std::string_view> embedded_resource(std::string_view rel_path) {
  for (const EmbeddedResource& r : embedded_resources()) {
    // Names must match exactly, case and '/' included; the view returned points at the built-in
    // bytes.
    if (rel_path == r.name)
      return std::string_view(reinterpret_cast<const char*>(r.data), r.size);
  }
  return std::nullopt;
}

std::string read_resource(std::string_view rel_path) {
  if (auto bytes = embedded_resource(rel_path))
    return std::string(*bytes);
  const auto path = resource_path(path_from_utf8(rel_path));
  // Binary mode keeps Windows from translating line ends, so the bytes match the file.
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot open " + path_text(path) + " for reading");
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad())
    throw std::runtime_error("cannot read " + path_text(path));
  return bytes;
}

}  // namespace quorvane
