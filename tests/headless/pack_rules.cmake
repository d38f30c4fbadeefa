# What the packing leaves out and what it refuses, on small game folders made
# here: dot names and .quorelignore's rules stay out of the archive, the
# listing (--list, --verbose) says what went in and what stayed out and why,
# and a folder without index.html fails both the configure step of the whole
# project and the packing tool, naming the folder.
#   cmake -DPACK=<quorel_pack> -DSOURCE=<source tree> -DGENERATOR=<generator>
#         -DWORK=<scratch folder> -P pack_rules.cmake
file(REMOVE_RECURSE "${WORK}")
set(failures 0)
macro(fail message)
  message(SEND_ERROR "${message}")
  math(EXPR failures "${failures} + 1")
endmacro()

set(game "${WORK}/game")
set(packed
  index.html
  css/style.css
  scenes/one.txt
  art/logo.psd
  .well-known/security.txt
  sub/.htaccess)
# file|why it stays out (as the listing gives it)
set(left_out
  ".DS_Store|a dot-file"
  ".git/|a dot-folder"
  "css/.style.css.swp|a dot-file"
  ".quorelignore|the packing's rules"
  "notes.md|.quorelignore line 3: *.md"
  "drafts/|.quorelignore line 4: drafts/"
  "scenes/drafts/|.quorelignore line 4: drafts/"
  "art/sources.psd|.quorelignore line 6: /art/*.psd"
  "build/|.quorelignore line 8: /build/"
  "scenes/x.tmp|.quorelignore line 9: **/*.tmp")
foreach(name IN LISTS packed)
  file(WRITE "${game}/${name}" "bytes of ${name}")
endforeach()
foreach(name .DS_Store .git/HEAD css/.style.css.swp notes.md drafts/a.txt scenes/drafts/b.txt
             art/sources.psd build/out.js scenes/x.tmp)
  file(WRITE "${game}/${name}" "bytes of ${name}")
endforeach()
file(WRITE "${game}/.quorelignore" "# notes and drafts stay home

*.md
drafts/
# art sources, but the logo ships
/art/*.psd
!/art/logo.psd
/build/
**/*.tmp
!.well-known/
!.htaccess
")

execute_process(COMMAND "${PACK}" --verbose "--list=${WORK}/packed.txt" "${game}" "${WORK}/game.zip"
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "packing failed (${result}):\n${err}")
endif()
file(READ "${WORK}/packed.txt" listing)
if(NOT out STREQUAL listing)
  fail("--verbose printed other lines than the listing:\n${out}\n---\n${listing}")
endif()

file(ARCHIVE_EXTRACT INPUT "${WORK}/game.zip" DESTINATION "${WORK}/unpacked")
file(GLOB_RECURSE unpacked LIST_DIRECTORIES false RELATIVE "${WORK}/unpacked" "${WORK}/unpacked/*")
list(SORT unpacked)
set(expected ${packed})
list(SORT expected)
if(NOT unpacked STREQUAL expected)
  fail("the archive holds [${unpacked}], expected [${expected}]")
endif()
foreach(name IN LISTS packed)
  string(FIND "${listing}" "packed ${name}\n" at)
  if(at EQUAL -1)
    fail("the listing does not say ${name} was packed")
  endif()
endforeach()
foreach(case IN LISTS left_out)
  string(FIND "${case}" "|" bar)
  string(SUBSTRING "${case}" 0 ${bar} name)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${case}" ${bar} -1 why)
  string(FIND "${listing}" "left out ${name} (${why})\n" at)
  if(at EQUAL -1)
    fail("the listing does not say ${name} was left out (${why})")
  endif()
endforeach()
# A left-out folder is listed once, not file by file.
string(FIND "${listing}" "drafts/a.txt" at)
if(NOT at EQUAL -1)
  fail("the listing went into a left-out folder:\n${listing}")
endif()
list(LENGTH packed packed_count)
list(LENGTH left_out left_out_count)
string(FIND "${listing}" "# ${packed_count} packed, ${left_out_count} left out\n" at)
if(NOT at EQUAL 0)
  fail("the listing's first line does not count ${packed_count} and ${left_out_count}:\n${listing}")
endif()

# Without index.html at the root (one in a subfolder does not count, nor one
# the rules leave out) the packing fails, naming the folder, and writes no archive.
set(no_index_cases
  "readme.txt|"
  "sub/index.html|"
  "index.html|index.html\n")
foreach(case IN LISTS no_index_cases)
  string(FIND "${case}" "|" bar)
  string(SUBSTRING "${case}" 0 ${bar} name)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${case}" ${bar} -1 rules)
  set(folder "${WORK}/no index/${name}")
  file(WRITE "${folder}/${name}" "x")
  if(rules)
    file(WRITE "${folder}/.quorelignore" "${rules}")
  endif()
  execute_process(COMMAND "${PACK}" "${folder}" "${WORK}/no-index.zip"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(result EQUAL 0)
    fail("packed a folder without index.html at its root (${name}, rules \"${rules}\")")
  elseif(NOT err MATCHES "the game folder [^\n]*no index/${name} has no index.html at its root")
    fail("the error for a folder without index.html does not name it:\n${err}")
  endif()
  if(EXISTS "${WORK}/no-index.zip")
    fail("an archive was written for a folder without index.html")
  endif()
endforeach()

# The whole project's configure step refuses such a game folder, naming it.
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}/configure" -G "${GENERATOR}"
    "-DQUOREL_GAME_DIR=${WORK}/no index/readme.txt"
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
# CMake wraps its messages' lines.
string(REGEX REPLACE "[ \n]+" " " err "${err}")
if(result EQUAL 0)
  fail("the configure step accepted a game folder without index.html")
elseif(NOT err MATCHES "The game folder [^\n]*no index/readme.txt has no index.html at its root")
  fail("the configure step's error does not name the folder:\n${err}")
endif()

if(failures)
  message(FATAL_ERROR "${failures} checks failed; the listing:\n${listing}\nthe tool said:\n${err}")
endif()
file(REMOVE_RECURSE "${WORK}")
message(STATUS "ok: packing rules")
