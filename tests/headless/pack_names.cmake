# The packing tool on a small game folder whose file names a CMake list or a
# line-based list would break, and names no request can reach: every file goes
# into the archive under its exact name with its bytes, and each unservable
# name gets a warning naming it.
#   cmake -DPACK=<quorel_pack> -DWORK=<scratch folder> -P pack_names.cmake
string(ASCII 10 lf)
string(ASCII 9 tab)
string(ASCII 195 169 e_acute)
# name|servable (1) or a part of the reason its warning gives. In the names
# <semi>, <lb>, <rb>, <lf>, <tab> and <e> stand for ';', '[', ']', a line
# feed, a tab and an e with an acute accent, which this table (a CMake list)
# cannot hold as they are.
set(cases
  "index.html|1"
  "a<semi>b.txt|1"
  "semi<semi>colons<semi>everywhere.js|1"
  "<lb>bracket<rb><semi>x.css|1"
  "<lb>open.txt|1"
  "-starts-with-dash.txt|1"
  "css/Style.CSS|1"
  "sub/deeper/file.json|1"
  "line<lf>feed.txt|control character"
  "tab<tab>stop.txt|control character"
  "sp ace.html|a space"
  "folder with space/x.txt|a space"
  "100%.png|'%'"
  "what?.txt|'?'"
  "hash#.txt|'#'"
  "caf<e>.css|beyond ASCII"
  "quote\".txt|'\"'"
  "Twice.txt|1"
  "twice.txt|only in letter case")

# Sets `name`, `shown` (as the tool's warning writes it) and `expected` from a case.
macro(decode case)
  string(FIND "${case}" "|" bar REVERSE)
  string(SUBSTRING "${case}" 0 ${bar} name)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${case}" ${after} -1 expected)
  set(shown "${name}")
  string(REPLACE "\"" "\\\"" shown "${shown}")
  foreach(pair "<semi>|;" "<lb>|[" "<rb>|]" "<lf>|${lf}" "<tab>|${tab}" "<e>|${e_acute}")
    string(FIND "${pair}" "|" at)
    string(SUBSTRING "${pair}" 0 ${at} token)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${pair}" ${at} -1 value)
    string(REPLACE "${token}" "${value}" name "${name}")
  endforeach()
  foreach(pair "<semi>|;" "<lb>|[" "<rb>|]" "<lf>|\\n" "<tab>|\\t" "<e>|\\xC3\\xA9")
    string(FIND "${pair}" "|" at)
    string(SUBSTRING "${pair}" 0 ${at} token)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${pair}" ${at} -1 value)
    string(REPLACE "${token}" "${value}" shown "${shown}")
  endforeach()
endmacro()

file(REMOVE_RECURSE "${WORK}")
set(game "${WORK}/game")
set(failures 0)
macro(fail message)
  message(SEND_ERROR "${message}")
  math(EXPR failures "${failures} + 1")
endmacro()

set(count 0)
foreach(case IN LISTS cases)
  decode("${case}")
  file(WRITE "${game}/${name}" "bytes of ${name}")
  math(EXPR count "${count} + 1")
endforeach()
file(WRITE "${game}/empty.txt" "")
math(EXPR count "${count} + 1")

execute_process(COMMAND "${PACK}" "${game}" "${WORK}/game.zip"
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "packing failed (${result}):\n${err}")
endif()

# Every entry is in the archive's directory...
file(SIZE "${WORK}/game.zip" size)
math(EXPR end_at "${size} - 22")
file(READ "${WORK}/game.zip" end_record HEX OFFSET ${end_at})
string(SUBSTRING "${end_record}" 20 4 entries_hex)
string(SUBSTRING "${entries_hex}" 2 2 high)
string(SUBSTRING "${entries_hex}" 0 2 low)
math(EXPR entries "0x${high}${low}")
if(NOT entries EQUAL count)
  fail("the archive holds ${entries} entries, the folder ${count} files")
endif()

# ...under its exact name, with its bytes.
file(ARCHIVE_EXTRACT INPUT "${WORK}/game.zip" DESTINATION "${WORK}/unpacked")
foreach(case IN LISTS cases)
  decode("${case}")
  if(NOT EXISTS "${WORK}/unpacked/${name}")
    fail("not in the archive: ${shown}")
  else()
    file(READ "${WORK}/unpacked/${name}" bytes)
    if(NOT bytes STREQUAL "bytes of ${name}")
      fail("wrong bytes for ${shown}: ${bytes}")
    endif()
  endif()
  string(FIND "${err}" "warning: game file \"${shown}\" can never be served" warned)
  if(expected STREQUAL "1")
    if(NOT warned EQUAL -1)
      fail("a servable name was warned about: ${shown}")
    endif()
  elseif(warned EQUAL -1)
    fail("no warning names ${shown}")
  else()
    string(FIND "${err}" "warning: game file \"${shown}\" can never be served: " at)
    string(SUBSTRING "${err}" ${at} -1 line)
    string(FIND "${line}" "\n" line_end)
    string(SUBSTRING "${line}" 0 ${line_end} line)
    string(FIND "${line}" "${expected}" reason)
    if(reason EQUAL -1)
      fail("the warning for ${shown} does not say why (${expected}): ${line}")
    endif()
  endif()
endforeach()

# Packing again leaves an unchanged archive untouched.
file(TIMESTAMP "${WORK}/game.zip" before "%s")
file(SHA256 "${WORK}/game.zip" hash_before)
execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 1.1)
execute_process(COMMAND "${PACK}" "${game}" "${WORK}/game.zip" RESULT_VARIABLE result
  OUTPUT_QUIET ERROR_QUIET)
file(TIMESTAMP "${WORK}/game.zip" after "%s")
if(NOT result EQUAL 0 OR NOT before STREQUAL after)
  fail("repacking unchanged files rewrote the archive")
endif()
file(WRITE "${game}/index.html" "changed")
execute_process(COMMAND "${PACK}" "${game}" "${WORK}/game.zip" RESULT_VARIABLE result
  OUTPUT_QUIET ERROR_QUIET)
file(SHA256 "${WORK}/game.zip" hash_after)
if(NOT result EQUAL 0 OR hash_before STREQUAL hash_after)
  fail("an edited file did not repack the archive")
endif()

if(failures)
  message(FATAL_ERROR "${failures} checks failed; the tool said:\n${err}")
endif()
file(REMOVE_RECURSE "${WORK}")
message(STATUS "ok: packing of ${count} files")
