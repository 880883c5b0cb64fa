# libFuzzer targets. Include this file from any CMakeLists.txt that adds one:
#
#   include(${CMAKE_SOURCE_DIR}/fuzz/fuzz.cmake)
#   tavo_fuzz_target(<name> <source> [libraries...])
#
# A target builds only with clang and -DTAVO_FUZZ=ON (fuzz/run.sh sets up
# such a build in build-fuzz); otherwise the call does nothing. Each target
# needs a seed corpus folder fuzz/corpus/<name>/ in the repository and may
# have a libFuzzer dictionary fuzz/<name>.dict. The libraries it links are
# instrumented only when the whole build has
# -fsanitize=fuzzer-no-link,address,undefined in CMAKE_C_FLAGS and
# CMAKE_CXX_FLAGS, as fuzz/run.sh configures it.
include_guard(GLOBAL)

option(TAVO_FUZZ "Build the libFuzzer targets (clang only)" OFF)
set(TAVO_FUZZ_SECONDS 60 CACHE STRING "Run time of each fuzz target for the 'fuzz' target, in seconds")

# The state lives in cache variables and function-local values only, so that
# every folder that includes this file sees the same, whichever came first.
if(TAVO_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  if(NOT CMAKE_CXX_FLAGS MATCHES "fuzzer-no-link")
    message(WARNING "TAVO_FUZZ is on but CMAKE_CXX_FLAGS lacks -fsanitize=fuzzer-no-link: "
                    "the libraries will not be instrumented. Use fuzz/run.sh.")
  endif()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _tavo_fuzz_collect)
elseif(TAVO_FUZZ)
  message(STATUS "TAVO_FUZZ needs clang; the fuzz targets are left out with ${CMAKE_CXX_COMPILER_ID}")
endif()

function(tavo_fuzz_target name source)
  if(NOT (TAVO_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    return()
  endif()
  set(fuzz_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  if(NOT IS_DIRECTORY ${fuzz_dir}/corpus/${name})
    message(FATAL_ERROR "Fuzz target ${name} has no seed corpus folder fuzz/corpus/${name}/")
  endif()
  add_executable(${name} ${source})
  # UB must stop the run like a crash does, or the fuzzer would not keep it.
  set(flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(${name} PRIVATE ${flags})
  target_link_options(${name} PRIVATE ${flags})
  target_link_libraries(${name} PRIVATE ${ARGN})
  set_property(GLOBAL APPEND PROPERTY TAVO_FUZZ_TARGETS ${name})
endfunction()

# Called once the whole project is read, so targets from every folder count:
# 'fuzz_targets' builds them all, 'fuzz' builds and runs each for
# TAVO_FUZZ_SECONDS.
function(_tavo_fuzz_collect)
  get_property(targets GLOBAL PROPERTY TAVO_FUZZ_TARGETS)
  if(NOT targets)
    return()
  endif()
  add_custom_target(fuzz_targets)
  add_dependencies(fuzz_targets ${targets})
  set(binaries "")
  foreach(t IN LISTS targets)
    list(APPEND binaries $<TARGET_FILE:${t}>)
  endforeach()
  set(fuzz_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  add_custom_target(fuzz
    COMMAND ${fuzz_dir}/run_targets.sh ${TAVO_FUZZ_SECONDS} ${fuzz_dir}
            ${CMAKE_BINARY_DIR}/fuzz-work ${binaries}
    USES_TERMINAL
    VERBATIM
    COMMENT "Running the fuzz targets, ${TAVO_FUZZ_SECONDS} s each")
  add_dependencies(fuzz fuzz_targets)
endfunction()
