#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvane {

// A resource file built into the program (the build's resource list, see
// cmake/embed_resources.cmake): its '/'-separated path under resources/ and its bytes.
struct EmbeddedResource {
  const char* name;
  const unsigned char* data;
  std::size_t size;
};

// Every resource built into the program: the source the build generates from its resource list
// defines it (empty where the resources stay files).
std::span<const EmbeddedResource> embedded_resources();

// The bytes of the resource `rel_path` built into the program, or nullopt when the program has
// none of that name. The Windows program carries its resources inside the one file the update
// replaces, so they are of its own release; the Linux build reads them from files.
std::optional<std::string_view> embedded_resource(std::string_view rel_path);

// The bytes of the resource `rel_path`: the built-in copy when there is one, else the file at
// resource_path(rel_path) (a copy beside the program may be older than the program). Throws
// std::runtime_error when neither is there or the file cannot be read.
std::string read_resource(std::string_view rel_path);

}  // namespace quorvane
