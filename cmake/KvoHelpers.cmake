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

# kvo_test_compile_settings(<target>): what every test program's code is compiled
# with. Test code is compiled at -O1 in optimised builds (the code under test
# keeps its own level; test code at -O2 doubled the build's compile time for no
# faster test) and reuses one precompiled header of the test framework and the
# standard library (kvo_test_pch, defined by kvo_add_test_pch).
function(kvo_test_compile_settings target)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock)
  target_compile_definitions(${target} PRIVATE
      KVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      KVO_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/../shared/testdata"
      KVO_TABLES_DIR="${CMAKE_SOURCE_DIR}/../shared/tables"
      KVO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # -pthread everywhere (the GTK programs get it from pkg-config), so that one
  # precompiled header suits them all.
  target_compile_options(${target} PRIVATE -pthread)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE -O1)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # At -O1, g++ 12 reports std::string's own copies inside its inlined
      # operator+ as out of bounds (a known false positive of that version).
      target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow
                             -Wno-stringop-overread)
    endif()
  endif()
  if(KVO_TEST_PCH AND TARGET kvo_test_pch AND NOT target STREQUAL "kvo_test_pch")
    target_precompile_headers(${target} REUSE_FROM kvo_test_pch)
  endif()
  if(KVO_TEST_PCH AND CCACHE_PROGRAM AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # The compiler cache keeps such compilations only with this option.
    target_compile_options(${target} PRIVATE -fpch-preprocess)
  endif()
endfunction()

# kvo_add_test_pch(): the target holding the test programs' precompiled header.
function(kvo_add_test_pch)
  if(NOT KVO_TEST_PCH)
    return()
  endif()
  add_library(kvo_test_pch OBJECT ${CMAKE_SOURCE_DIR}/tests/support/test_pch.cpp)
  kvo_test_compile_settings(kvo_test_pch)
  target_precompile_headers(kvo_test_pch PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/test_pch.h)
endfunction()

# kvo_add_test(<target> SOURCES ... LIBS ... [LABELS ...] [PROPERTIES key value ...]):
# a GoogleTest program whose cases CTest runs one process each, in parallel;
# every case gets its own platform root. Labels: "timing" for cases that check
# real-time waits (the only ones the test command runs a second time),
# "no-asan" for long runs that go in the plain build only (the address-sanitizer
# build leaves such a program out). With TSAN, the
# program is also one of the thread-sanitizer build's tests (target
# kvo_tsan_tests, label "tsan"). LABELS given inside PROPERTIES are merged too.
# With KVO_TEST_PER_PROGRAM the program is one CTest test that runs all its
# cases in one process (each case still with its own platform root), and
# GoogleTest's XML report in <build>/gtest-results names the cases: a
# sanitizer's start-up and leak check then run once per program, not once per
# case, and the build does not run the program to list its cases.
function(kvo_add_test target)
  cmake_parse_arguments(ARG "TSAN" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  kvo_test_compile_settings(${target})
  list(LENGTH ARG_SOURCES source_count)
  if(KVO_TEST_UNITY AND source_count GREATER 1)
    # A program's files compiled together: the precompiled header is loaded and
    # the headers past it are parsed once per batch instead of once per file.
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} kvo_test_support GTest::gtest GTest::gmock)
  set(labels ${ARG_LABELS})
  set(props)
  set(program_props)  # with KVO_TEST_PER_PROGRAM: all but a case's time limit
  set(key)
  foreach(item IN LISTS ARG_PROPERTIES)
    if(NOT key)
      set(key ${item})
    else()
      if(key STREQUAL "LABELS")
        list(APPEND labels ${item})
      else()
        list(APPEND props ${key} ${item})
        if(NOT key STREQUAL "TIMEOUT")
          list(APPEND program_props ${key} ${item})
        endif()
      endif()
      set(key)
    endif()
  endforeach()
  if(ASAN AND "no-asan" IN_LIST labels)
    # The sanitizer build runs none of its cases: it does not build it either.
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  if(ARG_TSAN)
    set_property(GLOBAL APPEND PROPERTY KVO_TSAN_TESTS ${target})
    list(APPEND labels tsan)
  endif()
  if(KVO_TEST_PER_PROGRAM)
    # A case's time limit does not fit the whole program: it gets half an hour.
    add_test(NAME ${target}
             COMMAND ${target} --gtest_output=xml:${CMAKE_BINARY_DIR}/gtest-results/${target}.xml)
    set_tests_properties(${target} PROPERTIES TIMEOUT 1800 ${program_props})
    if(labels)
      set_tests_properties(${target} PROPERTIES LABELS "${labels}")
    endif()
    return()
  endif()
  if(props)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
  endif()
  if(labels)
    # The discovered cases are known only at build time: a file CTest reads after
    # the discovery's own gives each of them every label.
    set(f ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
    file(WRITE ${f} "foreach(t IN LISTS ${target}_TESTS)\n"
                    "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${labels}\")\n"
                    "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${f})
  endif()
endfunction()

# kvo_add_fuzzer(<target> SOURCES ... LIBS ... [SECONDS n] [MAX_LEN n] [CORPUS file-or-dir...]):
# a fuzz harness defining LLVMFuzzerTestOneInput. With clang and KVO_LIBFUZZER it
# is a libFuzzer program; otherwise it links our own driver, which replays the
# seeds and then feeds mutated inputs for a bounded time. The seeds (files and
# folders of CORPUS, read in place through links in <build>/fuzz-seeds/<target>)
# reach both; inputs are cut to MAX_LEN bytes (default 4096: a few packets,
# frames or sections, so that a harness runs thousands of inputs a second).
# CTest runs it (label "fuzz") for at most SECONDS (default 10); the tests are
# added at the end of the configuration by kvo_add_fuzz_tests, which shares
# KVO_FUZZ_BUDGET among them.
function(kvo_add_fuzzer target)
  cmake_parse_arguments(ARG "" "SECONDS;MAX_LEN" "SOURCES;LIBS;CORPUS" ${ARGN})
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 10)
  endif()
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 4096)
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
  else()
    target_link_libraries(${target} PRIVATE kvo_fuzz_driver)
  endif()
  # One flat folder of links to the seed files, for libFuzzer (which takes
  # folders only and reads a link to a folder as one file) and our driver
  # alike: a folder given as corpus contributes each file below it but the
  # scripts and notes beside the data. Missing test data is left out.
  set(seeds ${CMAKE_BINARY_DIR}/fuzz-seeds/${target})
  file(REMOVE_RECURSE ${seeds})
  file(MAKE_DIRECTORY ${seeds})
  set(n 0)
  foreach(c IN LISTS ARG_CORPUS)
    if(IS_DIRECTORY ${c})
      file(GLOB_RECURSE files LIST_DIRECTORIES false ${c}/*)
      list(FILTER files EXCLUDE REGEX "(\\.sh|\\.py|/LICENSE[^/]*|/README[^/]*)$")
      list(SORT files)
    elseif(EXISTS ${c})
      set(files ${c})
    else()
      set(files "")
    endif()
    foreach(f IN LISTS files)
      get_filename_component(name ${f} NAME)
      file(CREATE_LINK ${f} ${seeds}/${n}-${name} SYMBOLIC)
      math(EXPR n "${n} + 1")
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES KVO_FUZZ_SECONDS ${ARG_SECONDS}
                        KVO_FUZZ_MAX_LEN ${ARG_MAX_LEN} KVO_FUZZ_SEEDS ${seeds})
  set_property(GLOBAL APPEND PROPERTY KVO_FUZZ_TARGETS ${target})
endfunction()

# Adds the CTest case of every fuzz harness. All of them together get at most
# KVO_FUZZ_BUDGET seconds (each at most its own SECONDS, at least 3).
function(kvo_add_fuzz_tests)
  get_property(targets GLOBAL PROPERTY KVO_FUZZ_TARGETS)
  list(LENGTH targets count)
  if(count EQUAL 0)
    return()
  endif()
  math(EXPR share "${KVO_FUZZ_BUDGET} / ${count}")
  if(share LESS 3)
    set(share 3)
  endif()
  foreach(target IN LISTS targets)
    get_target_property(seconds ${target} KVO_FUZZ_SECONDS)
    get_target_property(max_len ${target} KVO_FUZZ_MAX_LEN)
    get_target_property(seeds ${target} KVO_FUZZ_SEEDS)
    if(seconds GREATER share)
      set(seconds ${share})
    endif()
    if(KVO_LIBFUZZER AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # libFuzzer adds what it finds to the first folder, a fresh one of the build.
      set(work ${CMAKE_BINARY_DIR}/fuzz-corpus/${target})
      file(MAKE_DIRECTORY ${work})
      add_test(NAME ${target} COMMAND ${target} -max_total_time=${seconds} -max_len=${max_len}
               -print_final_stats=1 ${work} ${seeds})
    else()
      add_test(NAME ${target} COMMAND ${target} --seconds ${seconds} --max-len ${max_len} ${seeds})
    endif()
    set_tests_properties(${target} PROPERTIES LABELS fuzz)
  endforeach()
endfunction()

# kvo_add_tool(<name> SOURCES ... LIBS ...): a developer tool, built into build/tools/.
function(kvo_add_tool name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
endfunction()
