# The same app built as a newer version, for e2e_update (and e2e_proxy) to install over the
# copy under test: a full second build tree with TAVO_TEST_VERSION set, of
# which only the program is built. Needs the program in this build and the
# test hooks (the tests drive the window by WebDriver); without them the test
# finds TAVO_DESKTOP_NEXT empty and reports itself skipped.
set(TAVO_E2E_NEXT_VERSION 1.0.2)
# A newer program built elsewhere (another build tree's e2e-neue-version) may
# stand in for the second build: the sanitizer build takes the plain build's,
# since the newer copy is only installed and started, never what is tested.
set(TAVO_E2E_NEXT_PROGRAM "" CACHE FILEPATH
    "An existing build of the app as version ${TAVO_E2E_NEXT_VERSION}, used instead of building one")

if(TAVO_E2E_NEXT_PROGRAM AND TAVO_TESTHOOKS)
  set_property(TEST e2e_update e2e_proxy APPEND PROPERTY ENVIRONMENT
    "TAVO_DESKTOP_NEXT=${TAVO_E2E_NEXT_PROGRAM}"
    "TAVO_DESKTOP_NEXT_VERSION=${TAVO_E2E_NEXT_VERSION}")
elseif(TARGET tavo-desktop AND TAVO_TESTHOOKS)
  include(ExternalProject)
  set(_next_dir ${CMAKE_BINARY_DIR}/e2e-neue-version)
  ExternalProject_Add(tavo_desktop_neue_version
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${_next_dir}
    CMAKE_ARGS
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
      -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
      -DCMAKE_C_FLAGS=${CMAKE_C_FLAGS}
      -DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS}
      -DSERVICE_DOMAIN=${SERVICE_DOMAIN}
      -DUPDATE_PUBLIC_KEY=${UPDATE_PUBLIC_KEY}
      -DTAVO_WERROR=${TAVO_WERROR}
      -DTAVO_SANITIZE=${TAVO_SANITIZE}
      -DTAVO_TESTHOOKS=ON
      -DTAVO_TESTS=OFF
      -DTAVO_TEST_VERSION=${TAVO_E2E_NEXT_VERSION}
    # The outer build's job count does not reach an inner build; two jobs keep
    # it from flooding a small machine on top of the outer ones.
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target tavo-desktop --parallel 2
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${_next_dir}/src/lib/tavo-desktop
    INSTALL_COMMAND ""
    DOWNLOAD_COMMAND ""
    UPDATE_COMMAND "")
  set_property(TEST e2e_update e2e_proxy APPEND PROPERTY ENVIRONMENT
    "TAVO_DESKTOP_NEXT=${_next_dir}/src/lib/tavo-desktop"
    "TAVO_DESKTOP_NEXT_VERSION=${TAVO_E2E_NEXT_VERSION}")
endif()
