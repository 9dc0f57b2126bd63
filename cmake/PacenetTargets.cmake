# Compile options shared by every target of the project.
add_library(pacenet_warnings INTERFACE)
target_compile_options(pacenet_warnings INTERFACE -Wall -Wextra -Wpedantic)
# g++ 12 reports std::variant and std::optional members as "maybe uninitialized" at -O2 where
# they are not (moves of a variant of vectors out of an optional); the warning cannot be trusted.
target_compile_options(pacenet_warnings INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
# g++ 12 also reports impossible overlaps (-Wrestrict) inside std::string's inlined assign at -O2,
# with sizes near 2^63 that no string can have; the same code is clean at -O0 and in clang.
target_compile_options(pacenet_warnings INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
if(PACENET_WERROR)
  target_compile_options(pacenet_warnings INTERFACE -Werror)
endif()
if(PACENET_SANITIZE)
  target_compile_options(pacenet_warnings INTERFACE
    -fsanitize=${PACENET_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(pacenet_warnings INTERFACE -fsanitize=${PACENET_SANITIZE})
endif()

# pacenet_library(NAME DIR DEPS...): one static library per source folder, named pacenet_NAME.
# A folder without sources yet becomes an interface target so the dependency chain stays whole.
function(pacenet_library name dir)
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.cpp")
  set(target pacenet_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}/src"
                                                "${CMAKE_BINARY_DIR}/generated")
    target_link_libraries(${target} PUBLIC ${ARGN} pacenet_warnings)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_SOURCE_DIR}/src"
                                                   "${CMAKE_BINARY_DIR}/generated")
    target_link_libraries(${target} INTERFACE ${ARGN} pacenet_warnings)
  endif()
endfunction()

# pacenet_tests(NAME DIR DEPS...): one GoogleTest program per test folder; every test case is a
# ctest test labelled with the folder name (the ThreadSanitizer preset picks labels by name).
function(pacenet_tests name dir)
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.cpp")
  if(NOT sources)
    return()
  endif()
  set(target ${name}_tests)
  # The log line check is linked into every test program (see tests/support/log_line_check.h).
  add_executable(${target} ${sources} "${CMAKE_SOURCE_DIR}/tests/support/log_line_check.cpp")
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_compile_definitions(${target} PRIVATE PACENET_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main
                                          pacenet_warnings)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${name}" TIMEOUT 120)
endfunction()
