# Writes the C++ source of the resources built into the program (base/resources.h): one byte
# array per file and the table embedded_resources() returns. Run as a script at build time:
#   cmake -DROOT=<resources folder> -DFILES=<rel;paths> -DOUT=<file.cpp> -P embed_resources.cmake
# With FILES empty the table is empty and the program reads its resources from files.
set(text "// Made by cmake/embed_resources.cmake from the files under resources/.\n")
string(APPEND text "#include \"base/resources.h\"\n\nnamespace quorvane {\n")
set(entries "")
set(n 0)
foreach(rel IN LISTS FILES)
  file(READ ${ROOT}/${rel} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  # 0x.., with a line break after every 32 bytes (CMake's expressions know no {32}).
  string(REPEAT "[0-9a-f][0-9a-f]" 32 line)
  string(REGEX REPLACE "(${line})" "\\1\n" bytes "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
  # An empty file still needs an array of one byte.
  if(size EQUAL 0)
    set(bytes "0")
  endif()
  string(APPEND text "\nalignas(16) static const unsigned char resource_${n}[] = {\n${bytes}};\n")
  string(APPEND entries "      {\"${rel}\", resource_${n}, ${size}},\n")
  math(EXPR n "${n} + 1")
endforeach()
if(n EQUAL 0)
  string(APPEND text "\nstd::span<const EmbeddedResource> embedded_resources() {\n  return {};\n}\n")
else()
  string(APPEND text "\nstd::span<const EmbeddedResource> embedded_resources() {\n"
                     "  static const EmbeddedResource table[] = {\n${entries}  };\n"
                     "  return table;\n}\n")
endif()
string(APPEND text "\n}  // namespace quorvane\n")
# Rewritten only when it changes, so that an unchanged list compiles nothing again.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUT} "${text}")
