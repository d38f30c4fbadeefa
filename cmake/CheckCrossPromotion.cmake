# The cross-promotion address must be a web address (http or https). The link
# opener replaces it by the Steam client's "steam://advertise/" address, which
# it looks up again; an address that is itself such an address (or any other
# scheme that is not the web) would never end, or would hand the shell
# something that is not a store page.
#
# Included by the top-level CMakeLists.txt at configure time, and usable alone:
#   cmake -DQUOREL_CROSS_PROMOTION_URL=<address> -P cmake/CheckCrossPromotion.cmake

function(quorel_check_cross_promotion_url address)
  # URL schemes are case-insensitive; something must follow "//".
  if(NOT address MATCHES "^[Hh][Tt][Tt][Pp][Ss]?://[^/]")
    message(FATAL_ERROR
      "QUOREL_CROSS_PROMOTION_URL must be an http:// or https:// address, not \"${address}\"")
  endif()
  # The address becomes a string literal in the program.
  if(address MATCHES "[\" \\\\]")
    message(FATAL_ERROR
      "QUOREL_CROSS_PROMOTION_URL holds a quote, a backslash or a blank: \"${address}\"")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  quorel_check_cross_promotion_url("${QUOREL_CROSS_PROMOTION_URL}")
endif()
