# Build speed: precompiled headers for the heavy library headers, and ccache
# when it is installed. Everything is here so that a new library target takes
# it with one line; see bench/README.md ("Build and test time") for the
# measurements behind the choices.
#
#   add_library(stormlark_feed STATIC ...)
#   stormlark_compile_flags(stormlark_feed)
#   stormlark_precompile_headers(stormlark_feed HEAVY_HEADERS ${STORMLARK_PCH_JSON})
#
# add_unit_tests() precompiles GoogleTest, the C++ library, fmt and
# Boost.JSON for every test target, so a test target needs no line of its
# own.
#
# A precompiled header is the same headers, parsed once per target instead
# of once per source, with the same flags (GCC refuses a .gch made with
# other options and -Winvalid-pch says so); the sets below leave the machine
# code as it was. What it can hide is a missing #include of a header the
# precompiled set holds; -DSTORMLARK_PRECOMPILED_HEADERS=OFF
# builds without it, and the fuzz build (which has none) compiles the parsing
# code without it anyway.

# Off by default: measured on a loaded machine only, the precompiled sets
# saved 15-25% on some test sources and cost more than they saved on light
# ones, with no clear gain on a whole build; the notifier's split into six
# libraries would add six more of these 175-250 MB headers. Turn it on to
# measure again on an idle machine.
option(STORMLARK_PRECOMPILED_HEADERS
  "Precompile the heavy library headers (Boost.JSON, fmt, the C++ library, GoogleTest) once per target" OFF)
option(STORMLARK_CCACHE "Compile through ccache when it is installed" ON)

# Debug information without GCC's variable tracking: the builds keep -g
# (types, functions, inlined frames, line tables: what backtraces, profiles
# and the sanitizers' reports use), but GCC no longer follows where each
# local variable lives through the optimised code, which took about a
# quarter of the compile time (driver.cpp at -O3: 22.0 s -> 16.0 s of CPU;
# a sanitizer-build test source: 23.0 s -> 18.4 s). The machine code is
# the same byte for byte (the flag only touches debug information); in a
# debugger, more locals of optimised code show as <optimized out>. Turn it
# off with -DSTORMLARK_VARIABLE_TRACKING=ON for a debugging session.
option(STORMLARK_VARIABLE_TRACKING "Let GCC track local variables for the debugger (slower builds)" OFF)
set(STORMLARK_BUILD_SPEED_FLAGS "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT STORMLARK_VARIABLE_TRACKING)
  list(APPEND STORMLARK_BUILD_SPEED_FLAGS -fno-var-tracking)
endif()

# Unity builds (CMAKE_UNITY_BUILD, on in the strict and sanitizer presets,
# that is in ./scripts/test and CI): CMake compiles each target's sources
# in batches of eight, one compiler run per batch, so Asio, Beast,
# Boost.JSON and GoogleTest are parsed and their templates instantiated
# once per batch instead of once per source. From scratch on the 2-core
# machine the sanitizer build took 326 s instead of 595 s, the strict one
# 241 s instead of about 6.5 min (bench/README.md, "Build and test time").
# The per-frame path stays one source per compiler run (see
# stormlark/CMakeLists.txt). What batches cannot show is a source that does
# not include what it uses, or a name that two sources' anonymous
# namespaces both define: the default preset compiles one source at a time
# and still fails on those. Every test runs in both batched builds, so a
# batch that changed what a call binds to would show as a failing test.
# GCC warns of a coroutine frame that holds a type from an anonymous
# namespace once several sources share one, a warning about linkage that
# means nothing inside one program.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND STORMLARK_BUILD_SPEED_FLAGS -Wno-subobject-linkage)
endif()

# ccache: it speeds every build after the first one (a new build folder, a
# second clone, the other preset's objects coming back after a switch).
# With precompiled headers ccache needs these sloppiness settings, or it
# refuses to cache any source that uses one (see ccache's manual,
# "Precompiled headers"); time_macros is safe because no source uses
# __DATE__ or __TIME__. The cache itself is the user's (CCACHE_DIR, by
# default ~/.cache/ccache); to share it between clones at different paths,
# also export CCACHE_BASEDIR (a folder above them).
if(STORMLARK_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(STORMLARK_CCACHE_PROGRAM ccache)
  if(STORMLARK_CCACHE_PROGRAM)
    # Depend mode: ccache takes the headers a source uses from the
    # compiler's own dependency file (-MD, which Ninja asks for anyway)
    # instead of running the preprocessor once more for every source it
    # has not seen, so an empty cache (every fresh machine, CI) costs
    # nothing extra.
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_DEPEND=true
      ${STORMLARK_CCACHE_PROGRAM})
  endif()
endif()

# Header sets to precompile, by library. Only what many sources of a target
# parse is worth it: a precompiled header costs its load in every source of
# the target (GCC maps it whole, debug information included), so a light
# target, or one where a single source uses a library, is better without.
# The C++ library and fmt: nearly every source.
set(STORMLARK_PCH_STD
  <algorithm> <array> <chrono> <cstdint> <filesystem> <functional> <memory>
  <optional> <string> <string_view> <utility> <variant> <vector>
  <fmt/format.h>)
# Boost.JSON: the records, the reader and the tests' peers.
set(STORMLARK_PCH_JSON ${STORMLARK_PCH_STD}
  <boost/json/array.hpp> <boost/json/object.hpp> <boost/json/parse.hpp>
  <boost/json/serialize.hpp> <boost/json/value.hpp>)
# No Asio set: Asio's headers define objects with static initialisation (its
# OpenSSL set-up, the services' ids, the call stack's thread-local pointer),
# and a precompiled header puts everything it holds into every source of the
# target: stormlark_core's lzw.cpp grew from 8 to 13 KB of code, with
# Asio's start-up objects in it. The sets here hold only headers whose
# inclusion leaves a source's object as it was (checked with objdump -d
# and nm: lzw.cpp with the JSON set differs only by an empty start-up
# function).
#
# GoogleTest and GoogleMock: every unit-test source (added by add_unit_tests
# with the JSON set).
set(STORMLARK_PCH_GTEST <gmock/gmock.h> <gtest/gtest.h>)

# stormlark_precompile_headers(<target> HEAVY_HEADERS <header>... [SKIP_SOURCES <source>...])
#
# Precompiles the headers for the target's sources (the .gch is made with
# the target's own flags, the strict warnings included). SKIP_SOURCES lists
# sources that include none of them and are better off parsing their few
# headers themselves.
function(stormlark_precompile_headers target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "HEAVY_HEADERS;SKIP_SOURCES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "stormlark_precompile_headers: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  list(REMOVE_DUPLICATES arg_HEAVY_HEADERS)
  if(NOT STORMLARK_PRECOMPILED_HEADERS OR NOT arg_HEAVY_HEADERS)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${arg_HEAVY_HEADERS})
  stormlark_skip_precompiled_headers(${target} ${arg_SKIP_SOURCES})
endfunction()

# stormlark_skip_precompiled_headers(<target> <source>...)
#
# Compiles the given sources of the target without its precompiled header.
# For GCC 12's false -Warray-bounds reports: with a precompiled header, a
# warning that GCC finds after inlining libstdc++'s std::string into the
# source is no longer recognised as coming from a system header, so the
# strict build (-Werror) fails on code that builds cleanly without one
# (seen for `"1" + std::string(400, '0')`). Does nothing when the target is
# not built (STORMLARK_TESTS off).
function(stormlark_skip_precompiled_headers target)
  if(TARGET ${target})
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()
