# Compiler flags of the project's own targets, given to each target rather
# than to the whole directory tree.
#
# -ffp-contract=off: no fused multiply-adds, whatever the language mode or
# the target machine; the distance figures must come out bit for bit as the
# plain evaluation order gives them.
#
# With STORMLARK_STRICT_WARNINGS (the strict preset) the set is wider and
# every warning is an error. Headers of the libraries come in as system
# headers and are not checked: Boost, fmt, CLI11, ICU, OpenSSL, curl,
# GoogleTest and Google Benchmark all sit in /usr/include, the compiler's own
# system directory, and any other place an imported target names is passed
# with -isystem as well (CMake's default for imported targets).
set(STORMLARK_WARNING_FLAGS -Wall -Wextra)
if(STORMLARK_STRICT_WARNINGS)
  list(APPEND STORMLARK_WARNING_FLAGS
    -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast -Wpedantic -Werror)
endif()

# STORMLARK_BUILD_SPEED_FLAGS: see cmake/build_speed.cmake.
function(stormlark_compile_flags target)
  target_compile_options(${target} PRIVATE ${STORMLARK_WARNING_FLAGS} ${STORMLARK_BUILD_SPEED_FLAGS} -ffp-contract=off)
endfunction()
