# Everything the app knows before it starts comes from here: product data,
# the service domain and the update key. The values end up in one generated
# header, tavo/konfiguration.h; nothing is read at run time.

set(TAVO_DEMO_PUBLIC_KEY_FILE ${CMAKE_CURRENT_LIST_DIR}/../demo/schluessel/demo.pub)
file(READ ${TAVO_DEMO_PUBLIC_KEY_FILE} _tavo_demo_pub HEX)
execute_process(COMMAND base64 -w0 ${TAVO_DEMO_PUBLIC_KEY_FILE}
                OUTPUT_VARIABLE TAVO_DEMO_PUBLIC_KEY RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "Cannot read the demo public key ${TAVO_DEMO_PUBLIC_KEY_FILE}")
endif()

set(SERVICE_DOMAIN "tavo.test" CACHE STRING
    "Domain of the dashboard service: companies live at https://<label>.<SERVICE_DOMAIN>")
set(UPDATE_PUBLIC_KEY "${TAVO_DEMO_PUBLIC_KEY}" CACHE STRING
    "base64 of the minisign public key file that signs update packages")

# --- the service domain -----------------------------------------------------
# Lower-case ASCII labels of letters, digits and inner hyphens, at least two.
# The company rules lower the user's input before comparing, so an upper-case
# domain could never match.
set(_label "[a-z0-9]([a-z0-9-]*[a-z0-9])?")
if(SERVICE_DOMAIN STREQUAL "")
  message(FATAL_ERROR "SERVICE_DOMAIN is empty. Set it to the dashboard service's domain, e.g. -DSERVICE_DOMAIN=example.com")
endif()
if(NOT SERVICE_DOMAIN MATCHES "^${_label}(\\.${_label})+$")
  message(FATAL_ERROR "SERVICE_DOMAIN \"${SERVICE_DOMAIN}\" is not a domain name: use lower-case labels of a-z, 0-9 and inner hyphens, separated by single dots, at least two labels, no scheme, port, path or trailing dot.")
endif()
string(LENGTH "${SERVICE_DOMAIN}" _len)
if(_len GREATER 253)
  message(FATAL_ERROR "SERVICE_DOMAIN is longer than 253 characters.")
endif()

# --- the update key -----------------------------------------------------------
# base64 of a two-line minisign public key file (113 bytes from minisign 0.11,
# 114 from some other tools); its second line is the base64 of a 42-byte key
# record: "Ed", 8-byte key id, 32-byte Ed25519 key.
function(_tavo_check_key key)
  set(_err "UPDATE_PUBLIC_KEY is not the base64 text of a minisign public key file")
  if(NOT key MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "${_err}: it contains characters outside the base64 alphabet.")
  endif()
  set(_tmp ${CMAKE_BINARY_DIR}/CMakeFiles/tavo_key_check)
  file(WRITE ${_tmp}.b64 "${key}")
  execute_process(COMMAND base64 -d ${_tmp}.b64 OUTPUT_FILE ${_tmp}.pub RESULT_VARIABLE _rc ERROR_QUIET)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${_err}: it does not decode as base64.")
  endif()
  # 113 bytes from minisign 0.11, 114 from some other tools, fewer when the
  # key id printed in the comment has leading zeros left out: the size alone
  # says little, the two lines below say what matters.
  file(SIZE ${_tmp}.pub _size)
  if(_size GREATER 1024)
    message(FATAL_ERROR "${_err}: it decodes to ${_size} bytes, far more than a key file has.")
  endif()
  file(STRINGS ${_tmp}.pub _lines)
  list(LENGTH _lines _n)
  if(NOT _n EQUAL 2)
    message(FATAL_ERROR "${_err}: the decoded file has ${_n} lines, a key file has 2.")
  endif()
  list(GET _lines 0 _comment)
  list(GET _lines 1 _record)
  if(NOT _comment MATCHES "^untrusted comment: ")
    message(FATAL_ERROR "${_err}: the first line is not an \"untrusted comment:\" line.")
  endif()
  if(NOT _record MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "${_err}: the second line is not base64.")
  endif()
  file(WRITE ${_tmp}.rec "${_record}")
  execute_process(COMMAND base64 -d ${_tmp}.rec OUTPUT_FILE ${_tmp}.bin RESULT_VARIABLE _rc ERROR_QUIET)
  file(SIZE ${_tmp}.bin _rsize)
  if(NOT _rc EQUAL 0 OR NOT _rsize EQUAL 42)
    message(FATAL_ERROR "${_err}: its key line does not decode to the 42 bytes of an Ed25519 key record.")
  endif()
  # As hex: the record is binary, and text reading would stop at a line feed.
  file(READ ${_tmp}.bin _tag LIMIT 2 HEX)
  if(NOT _tag STREQUAL "4564")
    message(FATAL_ERROR "${_err}: the key record is not an Ed25519 (\"Ed\") key.")
  endif()
  file(REMOVE ${_tmp}.b64 ${_tmp}.pub ${_tmp}.rec ${_tmp}.bin)
endfunction()
_tavo_check_key("${UPDATE_PUBLIC_KEY}")

if(TAVO_RELEASE)
  if(UPDATE_PUBLIC_KEY STREQUAL TAVO_DEMO_PUBLIC_KEY)
    message(FATAL_ERROR "TAVO_RELEASE: UPDATE_PUBLIC_KEY is the demo key, whose secret half is public. Configure your own key with -DUPDATE_PUBLIC_KEY=\"$(base64 -w0 your.pub)\".")
  endif()
  if(SERVICE_DOMAIN MATCHES "(^|\\.)test$")
    message(FATAL_ERROR "TAVO_RELEASE: SERVICE_DOMAIN \"${SERVICE_DOMAIN}\" is a .test name that exists only on test machines. Configure the real service domain.")
  endif()
endif()

# --- derived values ---------------------------------------------------------
string(REPLACE "." ";" _labels "${SERVICE_DOMAIN}")
list(REVERSE _labels)
list(JOIN _labels "." TAVO_APP_ID)
set(TAVO_APP_ID "${TAVO_APP_ID}.dashboard")
set(TAVO_UPDATE_ENDPOINT "https://${SERVICE_DOMAIN}/desktop/latest.json")
string(REPLACE "." "\\." TAVO_DOMAIN_REGEX_BODY "${SERVICE_DOMAIN}")
set(TAVO_PRODUCT_NAME "TaVo Dashboard")
set(TAVO_VERSION "${PROJECT_VERSION}")
# The end-to-end tests build a second copy under a newer version, so that the
# copy under test has something real to update to.
set(TAVO_TEST_VERSION "" CACHE STRING
    "Test builds only: build as this semantic version instead of the project's")
if(NOT TAVO_TEST_VERSION STREQUAL "")
  if(TAVO_RELEASE)
    message(FATAL_ERROR "TAVO_TEST_VERSION must not be set in a release build: a release carries the project's version.")
  endif()
  set(_num "(0|[1-9][0-9]*)")
  set(_ids "[0-9A-Za-z-]+(\\.[0-9A-Za-z-]+)*")
  if(NOT TAVO_TEST_VERSION MATCHES "^${_num}\\.${_num}\\.${_num}(-${_ids})?(\\+${_ids})?$")
    message(FATAL_ERROR "TAVO_TEST_VERSION \"${TAVO_TEST_VERSION}\" is not a semantic version (MAJOR.MINOR.PATCH[-pre][+build]).")
  endif()
  set(TAVO_VERSION "${TAVO_TEST_VERSION}")
endif()
set(TAVO_DESCRIPTION "TaVo Dashboard – Desktop-App")
set(TAVO_AUTHORS "TaVo")
set(TAVO_PACKAGE_NAME "tavo-desktop")
set(TAVO_ASSET_SCHEME "tavo")
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "AMD64")
  set(TAVO_ARCH "x86_64")
else()
  set(TAVO_ARCH "${CMAKE_SYSTEM_PROCESSOR}")
endif()
if(TAVO_TESTHOOKS)
  set(TAVO_TESTHOOKS_VALUE true)
else()
  set(TAVO_TESTHOOKS_VALUE false)
endif()
if(UPDATE_PUBLIC_KEY STREQUAL TAVO_DEMO_PUBLIC_KEY)
  set(TAVO_DEMO_KEY_VALUE true)
else()
  set(TAVO_DEMO_KEY_VALUE false)
endif()

message(STATUS "TaVo: service ${SERVICE_DOMAIN}, app id ${TAVO_APP_ID}, updates from ${TAVO_UPDATE_ENDPOINT}")

set(TAVO_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/konfiguration.h.in ${TAVO_GENERATED_DIR}/tavo/konfiguration.h @ONLY)

add_library(tavo_konfiguration INTERFACE)
target_include_directories(tavo_konfiguration INTERFACE ${TAVO_GENERATED_DIR} ${CMAKE_CURRENT_LIST_DIR}/..)
