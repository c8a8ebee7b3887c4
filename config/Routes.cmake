# The web application's route tables: the native navigation policy and the page bridge are both
# generated from these lists, in this order.
set(TAVRIN_APP_ROUTE_PREFIXES
  /login /register /referrer /papers /summarizes /research-drawing /subjects /notes /assistants
  /mindmap /balances /desktop /settings /activities /workflow /workflow-creator /writer)
# Pages of the product's public site, opened in the system browser; "/" itself is one too.
set(TAVRIN_SITE_ROUTE_PREFIXES
  /about /browsers /docs /download /payment /pricing /product /sysinfo /t)

# Each list as quoted, comma-separated items that read the same in C++ and in JavaScript.
foreach(_routes TAVRIN_APP_ROUTE_PREFIXES TAVRIN_SITE_ROUTE_PREFIXES)
  set(${_routes}_LIST "")
  foreach(_route IN LISTS ${_routes})
    if(NOT "${_route}" MATCHES "^/[a-z0-9-]+$")
      message(FATAL_ERROR "${_routes}: '${_route}' is not a one-segment lower-case path")
    endif()
    string(APPEND ${_routes}_LIST "\"${_route}\", ")
  endforeach()
  list(LENGTH ${_routes} ${_routes}_COUNT)
endforeach()
