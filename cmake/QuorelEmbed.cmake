# Files built into a target's own bytes: the one way the build embeds a file.
#
#   quorel_embed_files(<target> <set>
#                      [TEXT <symbol> <file>]...
#                      [BYTES <symbol> <file> [SLICE <offset> <size>]]...
#                      [ASSEMBLY <lines>])
#
#     Adds to <target> a generated assembler file that pulls every file in with GNU as
#     `.incbin` when the target is built, and a generated header, included as
#     "embedded/<set>.h", that names each file in namespace quorel::embedded::<set>:
#       TEXT    constexpr std::string_view <symbol>: the file's bytes, followed by a NUL
#               that the view leaves out (so <symbol>.data() is a C string too);
#       BYTES   constexpr std::span<const unsigned char> <symbol>: the file's bytes, or the
#               <size> bytes at <offset> with SLICE.
#     A changed file assembles its object again (and, when its size changed, rebuilds the
#     sources that include the header); nothing else is rebuilt. Files may be made by the
#     build itself: they are read when the target is built, not when CMake runs.
#
#     In the assembler file each file's bytes start at the global label
#     quorel_<set>_<symbol> and end at the local label .Lquorel_<set>_<symbol>_end, all in
#     one read-only section. ASSEMBLY lines come first in that section, so a table laid
#     out there can name the files by those labels (resources/CMakeLists.txt lays out the
#     resource table this way).
#
# GNU as reads the same file for ELF (Linux) and PE (the mingw-w64 build); only the section
# directives differ.

include_guard(GLOBAL)

set(QUOREL_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_FILE}" CACHE INTERNAL "")

# A path as an assembler string, quotes and backslashes escaped.
function(quorel_assembler_string out path)
  string(REPLACE "\\" "\\\\" path "${path}")
  string(REPLACE "\"" "\\\"" path "${path}")
  set(${out} "\"${path}\"" PARENT_SCOPE)
endfunction()

# Writes `content` to `path` only when it changed, so dependants rebuild only then.
function(quorel_write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  # Build time: the header, with each file's size, from the list the configure step wrote
  # (cmake -DLIST=<set>.list -DHEADER=<file> -DNAMESPACE=<name> -P QuorelEmbed.cmake).
  # A line of the list is <TEXT|BYTES>|<symbol>|<asm symbol>|<offset or ->|<size or ->|<file>.
  file(STRINGS "${LIST}" entries)
  set(body "")
  set(declarations "")
  foreach(entry IN LISTS entries)
    set(fields "")
    set(rest "${entry}")
    foreach(i RANGE 4)
      string(FIND "${rest}" "|" at)
      string(SUBSTRING "${rest}" 0 ${at} field)
      list(APPEND fields "${field}")
      math(EXPR at "${at} + 1")
      string(SUBSTRING "${rest}" ${at} -1 rest)
    endforeach()
    list(GET fields 0 kind)
    list(GET fields 1 symbol)
    list(GET fields 2 label)
    list(GET fields 4 size)
    if(size STREQUAL "-")
      if(NOT EXISTS "${rest}")
        message(FATAL_ERROR "Cannot embed ${rest}: it does not exist")
      endif()
      file(SIZE "${rest}" size)
    endif()
    if(kind STREQUAL "TEXT")
      string(APPEND declarations "extern \"C\" const char ${label}[];\n")
      string(APPEND body "inline constexpr std::string_view ${symbol}{${label}, ${size}u};\n")
    else()
      string(APPEND declarations "extern \"C\" const unsigned char ${label}[];\n")
      string(APPEND body
        "inline constexpr std::span<const unsigned char> ${symbol}{${label}, ${size}u};\n")
    endif()
  endforeach()
  quorel_write_if_changed("${HEADER}"
"// Made by cmake/QuorelEmbed.cmake when the build ran; the bytes are linked in by
// ${NAMESPACE}.s.
#pragma once

#include <span>
#include <string_view>

${declarations}
namespace quorel::embedded::${NAMESPACE} {

${body}
}  // namespace quorel::embedded::${NAMESPACE}
")
  return()
endif()

function(quorel_embed_files target set)
  if(NOT set MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "quorel_embed_files(${target}): the set name '${set}' is no C++ name")
  endif()
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_embed")
  set(source "${dir}/${set}.s")
  set(header "${dir}/embedded/${set}.h")
  set(list_file "${dir}/${set}.list")
  set(stamp "${dir}/${set}.stamp")
  file(MAKE_DIRECTORY "${dir}/embedded")

  if(WIN32)
    set(section "  .section .rdata,\"dr\"\n")
  else()
    set(section "  .section .rodata.quorel_${set},\"a\"\n")
  endif()
  set(assembly "")
  set(data "")
  set(lines "")
  set(files "")
  set(symbols "")
  list(LENGTH ARGN count)
  set(i 0)
  while(i LESS count)
    list(GET ARGN ${i} kind)
    math(EXPR i "${i} + 1")
    if(kind STREQUAL "ASSEMBLY")
      if(i LESS count)
        list(GET ARGN ${i} assembly)
        math(EXPR i "${i} + 1")
      endif()
      continue()
    endif()
    if(NOT kind MATCHES "^(TEXT|BYTES)$")
      message(FATAL_ERROR "quorel_embed_files(${target} ${set}): expected TEXT, BYTES or "
        "ASSEMBLY, not '${kind}'")
    endif()
    math(EXPR last "${i} + 1")
    if(last GREATER_EQUAL count)
      message(FATAL_ERROR "quorel_embed_files(${target} ${set}): ${kind} needs a symbol and a file")
    endif()
    list(GET ARGN ${i} symbol)
    list(GET ARGN ${last} file)
    math(EXPR i "${i} + 2")
    if(NOT symbol MATCHES "^[A-Za-z_][A-Za-z0-9_]*$" OR symbol IN_LIST symbols)
      message(FATAL_ERROR "quorel_embed_files(${target} ${set}): '${symbol}' is no C++ name "
        "or is given twice")
    endif()
    list(APPEND symbols ${symbol})
    cmake_path(ABSOLUTE_PATH file NORMALIZE)
    set(offset "-")
    set(size "-")
    if(i LESS count)
      list(GET ARGN ${i} next)
      if(next STREQUAL "SLICE")
        if(NOT kind STREQUAL "BYTES")
          message(FATAL_ERROR "quorel_embed_files(${target} ${set}): SLICE is for BYTES only")
        endif()
        math(EXPR at "${i} + 1")
        list(GET ARGN ${at} offset)
        math(EXPR at "${i} + 2")
        list(GET ARGN ${at} size)
        math(EXPR i "${i} + 3")
      endif()
    endif()
    set(label "quorel_${set}_${symbol}")
    quorel_assembler_string(path "${file}")
    if(offset STREQUAL "-")
      set(incbin "  .incbin ${path}\n")
    else()
      set(incbin "  .incbin ${path}, ${offset}, ${size}\n")
    endif()
    string(APPEND data "  .balign 16\n  .globl ${label}\n")
    if(NOT WIN32)
      string(APPEND data "  .type ${label}, %object\n")
    endif()
    string(APPEND data "${label}:\n${incbin}.L${label}_end:\n")
    if(NOT WIN32)
      string(APPEND data "  .size ${label}, .L${label}_end - ${label}\n")
    endif()
    if(kind STREQUAL "TEXT")
      string(APPEND data "  .byte 0\n")
    endif()
    string(APPEND lines "${kind}|${symbol}|${label}|${offset}|${size}|${file}\n")
    list(APPEND files "${file}")
  endwhile()
  list(REMOVE_DUPLICATES files)

  set(note "")
  if(NOT WIN32)
    set(note "  .section .note.GNU-stack,\"\",%progbits\n")
  endif()
  quorel_write_if_changed("${source}"
"# Made by cmake/QuorelEmbed.cmake for ${target}; the files are read when it is built.
${section}${assembly}${data}${note}")
  quorel_write_if_changed("${list_file}" "${lines}")

  # The header carries the files' sizes, so it is written when the target is built; the
  # stamp makes the rule run at every build, and the header keeps its time stamp when
  # no size changed.
  set_source_files_properties("${stamp}" PROPERTIES SYMBOLIC TRUE)
  add_custom_command(OUTPUT "${stamp}"
    BYPRODUCTS "${header}"
    COMMAND "${CMAKE_COMMAND}" "-DLIST=${list_file}" "-DHEADER=${header}" "-DNAMESPACE=${set}"
      -P "${QUOREL_EMBED_SCRIPT}"
    DEPENDS "${list_file}" "${QUOREL_EMBED_SCRIPT}" ${files}
    VERBATIM)
  # The assembler does not report .incbin inputs as dependencies.
  set_source_files_properties("${source}" PROPERTIES OBJECT_DEPENDS "${files}")
  # clang's driver warns about the preprocessor flags CMake hands every assembler file.
  if(CMAKE_ASM_COMPILER_ID MATCHES "Clang")
    set_source_files_properties("${source}" PROPERTIES COMPILE_OPTIONS
      "-Wno-unused-command-line-argument")
  endif()
  target_sources(${target} PRIVATE "${source}" "${stamp}" "${header}")
  target_include_directories(${target} PRIVATE "${dir}")
endfunction()
