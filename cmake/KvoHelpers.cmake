# kvo_add_library(<target> [LIBS ...]): a static library from every .c/.cpp of the
# calling folder (sub-folders included), with the project root on the include path.
function(kvo_add_library target)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  # Sub-folders that are libraries of their own are not part of this one.
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${ex}/")
  endforeach()
  if(NOT srcs)
    # A folder whose first code has not landed yet.
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp "// no sources yet\n")
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_LIBS} Threads::Threads)
endfunction()

# kvo_add_test(<target> SOURCES ... LIBS ...): a GoogleTest program whose cases
# CTest runs one process each, in parallel; every case gets its own platform root.
# With TSAN, the program is also one of the ThreadSanitizer build's tests
# (target kvo_tsan_tests, CTest label "tsan").
function(kvo_add_test target)
  cmake_parse_arguments(ARG "TSAN" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} kvo_test_support GTest::gtest GTest::gmock)
  target_compile_definitions(${target} PRIVATE
      KVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      KVO_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/../shared/testdata"
      KVO_TABLES_DIR="${CMAKE_SOURCE_DIR}/../shared/tables"
      KVO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(ARG_TSAN)
    set_property(GLOBAL APPEND PROPERTY KVO_TSAN_TESTS ${target})
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS tsan ${ARG_PROPERTIES})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${ARG_PROPERTIES})
  endif()
endfunction()

# kvo_add_fuzzer(<target> SOURCES ... LIBS ... [SECONDS n] [CORPUS dir...]): a fuzz
# harness defining LLVMFuzzerTestOneInput. With clang and KVO_LIBFUZZER it is a
# libFuzzer program; otherwise it links our own driver, which replays the corpus
# and then feeds mutated inputs for a bounded time. Either way CTest runs it for
# SECONDS (default 20), so the sanitizer build checks it on every CI run.
function(kvo_add_fuzzer target)
  cmake_parse_arguments(ARG "" "SECONDS" "SOURCES;LIBS;CORPUS" ${ARGN})
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 20)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  target_compile_definitions(${target} PRIVATE
      KVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      KVO_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/../shared/testdata"
      KVO_TABLES_DIR="${CMAKE_SOURCE_DIR}/../shared/tables")
  if(KVO_LIBFUZZER AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    # libFuzzer takes folders (it adds what it finds to the first one, a fresh
    # folder of the build); seed files are for our own driver only.
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${target}-corpus)
    file(MAKE_DIRECTORY ${work})
    set(dirs)
    foreach(c IN LISTS ARG_CORPUS)
      if(IS_DIRECTORY ${c})
        list(APPEND dirs ${c})
      endif()
    endforeach()
    add_test(NAME ${target} COMMAND ${target} -max_total_time=${ARG_SECONDS} ${work} ${dirs})
  else()
    target_link_libraries(${target} PRIVATE kvo_fuzz_driver)
    add_test(NAME ${target} COMMAND ${target} --seconds ${ARG_SECONDS} ${ARG_CORPUS})
  endif()
  set_tests_properties(${target} PROPERTIES LABELS fuzz)
  set_property(GLOBAL APPEND PROPERTY KVO_FUZZ_TARGETS ${target})
endfunction()

# kvo_add_tool(<name> SOURCES ... LIBS ...): a developer tool, built into build/tools/.
function(kvo_add_tool name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
endfunction()
