# Build settings. Each is a cache variable with the shipped default; configure checks every value
# and the generated header carries them into the code.

set(TAVRIN_CHANNEL "public" CACHE STRING "Release channel: public or internal")
set(TAVRIN_PRODUCTION_HOST "tavrin.test" CACHE STRING "Host name of the production web application")
set(TAVRIN_CORPORATE_HOST "quenlo.test" CACHE STRING "The maker's corporate domain")
set(TAVRIN_INTERNAL_TEST_HOST "tavrin-qa.quenlo.test" CACHE STRING "Host name of the internal test environment")
set(TAVRIN_UPDATE_HOST "static.tavrin.test" CACHE STRING "Object-storage host of the production domain that serves updates")
# Outside sign-in and payment hosts that pages may send to the system browser, each matched
# exactly: WeChat sign-in, official accounts and pay, then Alipay's gateway, rendered pages and QR
# payment links. The navigation policy trusts them and the open-URL allow-list admits them.
set(TAVRIN_TRUSTED_OUTSIDE_HOSTS
  "open.weixin.qq.com;mp.weixin.qq.com;pay.weixin.qq.com;openapi.alipay.com;render.alipay.com;qr.alipay.com"
  CACHE STRING "The six outside sign-in and payment hosts, in order")
set(TAVRIN_FORMS_HOST "quenlo.forms.test" CACHE STRING "The maker's form pages on an outside online-forms service")
# Only ever the public half: standard base64 of a minisign public-key file.
set(TAVRIN_UPDATER_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDQyN0UzNzYzQjZDM0NDQTAKUldTZ3pNTzJZemQrUXVmSnROSWRqODN4L0Zqd2JrZms5THlIZGwwZCt1MVBMRG51WUc2WGpBelAK"
  CACHE STRING "Base64 of the minisign public key that signs update archives")

set(_host_re "^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$")
foreach(var TAVRIN_PRODUCTION_HOST TAVRIN_CORPORATE_HOST TAVRIN_INTERNAL_TEST_HOST TAVRIN_UPDATE_HOST TAVRIN_FORMS_HOST)
  if(NOT "${${var}}" MATCHES "${_host_re}")
    message(FATAL_ERROR "${var} must be a lower-case DNS host name, got '${${var}}'")
  endif()
endforeach()
string(REGEX MATCH "\\.${TAVRIN_PRODUCTION_HOST}$" _under_production ".${TAVRIN_UPDATE_HOST}")
if(NOT _under_production OR TAVRIN_UPDATE_HOST STREQUAL TAVRIN_PRODUCTION_HOST)
  message(FATAL_ERROR "TAVRIN_UPDATE_HOST must be a host under ${TAVRIN_PRODUCTION_HOST}")
endif()
string(REGEX MATCH "\\.${TAVRIN_CORPORATE_HOST}$" _under_corporate ".${TAVRIN_INTERNAL_TEST_HOST}")
if(NOT _under_corporate OR TAVRIN_INTERNAL_TEST_HOST STREQUAL TAVRIN_CORPORATE_HOST)
  message(FATAL_ERROR "TAVRIN_INTERNAL_TEST_HOST must be a host under ${TAVRIN_CORPORATE_HOST}")
endif()
list(LENGTH TAVRIN_TRUSTED_OUTSIDE_HOSTS _outside_count)
if(NOT _outside_count EQUAL 6)
  message(FATAL_ERROR "TAVRIN_TRUSTED_OUTSIDE_HOSTS must list six hosts, got ${_outside_count}")
endif()
set(TAVRIN_TRUSTED_OUTSIDE_HOSTS_CXX "")
foreach(_host IN LISTS TAVRIN_TRUSTED_OUTSIDE_HOSTS)
  if(NOT "${_host}" MATCHES "${_host_re}")
    message(FATAL_ERROR "TAVRIN_TRUSTED_OUTSIDE_HOSTS: '${_host}' is not a lower-case DNS host name")
  endif()
  string(APPEND TAVRIN_TRUSTED_OUTSIDE_HOSTS_CXX "\"${_host}\", ")
endforeach()
string(STRIP "${TAVRIN_CHANNEL}" _channel)
if(NOT _channel STREQUAL "" AND NOT _channel STREQUAL "public" AND NOT _channel STREQUAL "internal")
  message(FATAL_ERROR "TAVRIN_CHANNEL must be public or internal, got '${TAVRIN_CHANNEL}'")
endif()
string(LENGTH "${TAVRIN_UPDATER_PUBKEY}" _key_length)
if(NOT _key_length EQUAL 152 OR NOT TAVRIN_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "TAVRIN_UPDATER_PUBKEY must be 152 characters of standard base64")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Routes.cmake)

set(TAVRIN_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.hpp.in
  ${TAVRIN_GENERATED_DIR}/config/build_settings.hpp @ONLY)
