# Turns files into C++ byte arrays at build time.
#
#   tavo_embed(<out.cpp> <namespace> NAME <symbol> FILE <path> [NAME … FILE …])
#
# defines `extern const std::string_view <namespace>::<symbol>;` for each
# file. A symbol ending in _GZ holds the file gzip-compressed.
set(TAVO_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(tavo_embed out namespace)
  set(pairs "")
  set(deps "")
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args kw1 name kw2 path)
    list(APPEND pairs "${name}=${path}")
    list(APPEND deps ${path})
  endwhile()
  string(REPLACE ";" "|" pairs_arg "${pairs}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DNAMESPACE=${namespace} "-DPAIRS=${pairs_arg}"
            -P ${TAVO_EMBED_SCRIPT}
    DEPENDS ${deps} ${TAVO_EMBED_SCRIPT}
    COMMENT "Embedding ${out}"
    VERBATIM)
endfunction()

# Script mode: write the .cpp.
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED OUT)
  string(REPLACE "|" ";" pairs "${PAIRS}")
  set(code "// Generated at build time; do not edit.\n#include <string_view>\n\nnamespace ${NAMESPACE} {\n")
  foreach(pair ${pairs})
    string(FIND "${pair}" "=" eq)
    string(SUBSTRING "${pair}" 0 ${eq} name)
    math(EXPR start "${eq} + 1")
    string(SUBSTRING "${pair}" ${start} -1 path)
    if(name MATCHES "_GZ$")
      set(gz ${OUT}.${name}.gz)
      file(REMOVE ${gz})
      file(ARCHIVE_CREATE OUTPUT ${gz} PATHS ${path} FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9)
      set(path ${gz})
    endif()
    file(READ ${path} hex HEX)
    string(LENGTH "${hex}" hexlen)
    math(EXPR size "${hexlen} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
    string(REGEX REPLACE "(('\\\\x..',){32})" "\\1\n" bytes "${bytes}")
    string(APPEND code "static const char ${name}_bytes[] = {${bytes}0};\n")
    string(APPEND code "extern const std::string_view ${name};\n")
    string(APPEND code "const std::string_view ${name}{${name}_bytes, ${size}};\n\n")
  endforeach()
  string(APPEND code "}  // namespace ${NAMESPACE}\n")
  file(WRITE ${OUT}.tmp "${code}")
  file(RENAME ${OUT}.tmp ${OUT})
endif()
