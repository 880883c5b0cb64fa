# The distribution's hardening flags in optimised builds, as dpkg-buildflags
# gives them with every hardening feature switched on: _FORTIFY_SOURCE, the
# stack protector, format-string checks, full RELRO and immediate binding.
# Position-independent executables come from CMake itself. The build type
# keeps its own optimisation and debug settings; sanitizer and fuzz builds
# get none of this (fortified functions hide faults from AddressSanitizer).
option(TAVO_HARDENING "Optimised builds: the distribution's hardening flags (dpkg-buildflags)" ON)

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)

set(_tavo_optimised FALSE)
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(_tavo_optimised TRUE)
endif()

set(TAVO_HARDENED OFF)
if(TAVO_HARDENING AND _tavo_optimised AND NOT TAVO_SANITIZE AND NOT TAVO_FUZZ)
  find_program(TAVO_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT TAVO_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "dpkg-buildflags (package dpkg-dev) is needed for the hardening flags; "
                        "install it or configure with -DTAVO_HARDENING=OFF")
  endif()
  function(_tavo_buildflags kind out)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${TAVO_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()
    separate_arguments(_flags UNIX_COMMAND "${_flags}")
    # Optimisation, debug information and path mapping stay the build's own,
    # and a plain -Wformat would weaken the build's -Wformat=2.
    list(FILTER _flags EXCLUDE REGEX "^(-g.*|-O.*|-f(file|debug|macro)-prefix-map=.*|-Wformat)$")
    set(${out} ${_flags} PARENT_SCOPE)
  endfunction()
  _tavo_buildflags(CPPFLAGS _cpp)
  _tavo_buildflags(CFLAGS _c)
  _tavo_buildflags(CXXFLAGS _cxx)
  _tavo_buildflags(LDFLAGS _ld)
  add_compile_options(${_cpp})
  foreach(_f IN LISTS _c)
    add_compile_options($<$<COMPILE_LANGUAGE:C>:${_f}>)
  endforeach()
  foreach(_f IN LISTS _cxx)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${_f}>)
  endforeach()
  add_link_options(${_ld})
  set(TAVO_HARDENED ON)
  list(JOIN _cpp " " _s1)
  list(JOIN _cxx " " _s2)
  list(JOIN _ld " " _s3)
  message(STATUS "TaVo: hardening flags ${_s1} ${_s2} ${_s3}")
endif()
