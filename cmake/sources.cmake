# Every folder keeps its code, its unit tests (*_test.cpp) and its fuzz
# targets (*_fuzz.cpp) side by side; these helpers split them apart.
function(collect_sources out_var dir)
  file(GLOB all CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER all EXCLUDE REGEX "(_test|_fuzz|/main)\\.cpp$")
  set(${out_var} ${all} PARENT_SCOPE)
endfunction()

function(collect_tests out_var dir)
  file(GLOB all CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  set(${out_var} ${all} PARENT_SCOPE)
endfunction()

# Upper bound of one unit test (one GoogleTest case), which only stops a test
# that hangs: the slowest case (an HTTP upload to a stalled peer) took 14 s
# in a strict run with other tests beside it; see bench/README.md.
set(STORMLARK_UNIT_TEST_TIMEOUT 120)

# Test sources are compiled in batches (CMake's unity build) in every
# build: GoogleTest, the peers' headers and the code under test are parsed
# once per eight sources. The code itself is compiled one source at a time
# in the strict build (see cmake/build_speed.cmake for why).
option(STORMLARK_UNITY_TESTS "Compile each unit-test binary's sources in batches" ON)

# One GoogleTest binary per folder, each case registered with CTest. Its
# sources get GoogleTest, the C++ library, fmt and Boost.JSON precompiled
# (see cmake/build_speed.cmake).
function(add_unit_tests name dir)
  collect_tests(tests ${dir})
  if(NOT tests OR NOT STORMLARK_TESTS)
    return()
  endif()
  add_executable(${name} ${tests})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gmock GTest::gtest_main)
  stormlark_compile_flags(${name})
  stormlark_precompile_headers(${name} HEAVY_HEADERS ${STORMLARK_PCH_JSON} ${STORMLARK_PCH_GTEST})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(STORMLARK_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
    # GCC 12 warns of a coroutine frame holding a type from an anonymous
    # namespace once several sources share one, and, with more to inline in
    # one run, of overlapping copies inside std::string that cannot happen
    # (GCC bug 105329); the code's own sources keep both warnings.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage -Wno-restrict)
    endif()
  endif()
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    PROPERTIES ENVIRONMENT "STORMLARK_SOURCE_DIR=${CMAKE_SOURCE_DIR};STORMLARK_BINARY_DIR=${CMAKE_BINARY_DIR}"
               TIMEOUT ${STORMLARK_UNIT_TEST_TIMEOUT}
    DISCOVERY_TIMEOUT 30)
endfunction()
