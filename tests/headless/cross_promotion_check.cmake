# The configure-time check of the cross-promotion address, run alone on a table
# of addresses: web addresses pass, anything else fails naming the variable.
#   cmake -DCHECK=<path of cmake/CheckCrossPromotion.cmake> -P cross_promotion_check.cmake
set(accepted
  "https://www.quorel-games.example/promotions/ashmere-chronicle-store-page.html"
  "http://a.example/"
  "HTTPS://A.EXAMPLE/x?y=1")
set(refused
  "steam://advertise/1428710"
  "STEAM://advertise/1"
  "ftp://a.example/"
  "file:///etc/passwd"
  "www.example.com"
  "https://"
  "https:/a.example"
  "https://a.example/x y"
  "https://a.example/x\"y")
list(APPEND refused "")

set(failures 0)
foreach(address IN LISTS accepted)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DQUOREL_CROSS_PROMOTION_URL=${address}" -P "${CHECK}"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(SEND_ERROR "refused a web address: ${address}\n${err}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
foreach(address IN LISTS refused)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DQUOREL_CROSS_PROMOTION_URL=${address}" -P "${CHECK}"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(result EQUAL 0)
    message(SEND_ERROR "accepted: \"${address}\"")
    math(EXPR failures "${failures} + 1")
  elseif(NOT err MATCHES "QUOREL_CROSS_PROMOTION_URL")
    message(SEND_ERROR "the error for \"${address}\" does not name the variable:\n${err}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures} cases failed")
endif()
message(STATUS "ok: cross-promotion check")
