# The one time limit of the tests: ctest ends a test that runs longer than MFP_TEST_TIMEOUT
# seconds and reports it timed out, instead of waiting for a hung one for ever. It is ctest's
# default for this build tree (the `TimeOut` of its DartConfiguration.tcl), so it holds for every
# test however ctest is run, and `ctest --timeout N` still sets another for one run; no test
# carries a TIMEOUT property of its own, which would win over both. Ten minutes; the tests of the
# ThreadSanitizer build (the printing threads, the scan jobs) run several times slower.
unset(MFP_TEST_TIMEOUT CACHE)  # an older tree kept its own (1800) in the cache
if(MFP_TSAN)
  set(MFP_TEST_TIMEOUT 900)
else()
  set(MFP_TEST_TIMEOUT 600)
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/DartConfiguration.tcl
     CONTENT "# Written by cmake/MfpHelpers.cmake: the tests' time limit in seconds.\nTimeOut: @MFP_TEST_TIMEOUT@\n"
     @ONLY)

# mfp_add_test(<name> SOURCES <files...> LIBS <libs...>)
# One GoogleTest program, registered with ctest under its own name.
function(mfp_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} mfp_test_support GTest::gtest GTest::gmock
                                        GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  # No test writes into the user's own settings (autostart entries, desktop defaults).
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
    "MFP_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp;XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-tmp/xdg-config")
endfunction()

# mfp_check_exports(<shared-library-target> <file listing the names, one a line>)
# A test that compares the library's dynamic symbol table with the list.
function(mfp_check_exports target listfile)
  add_test(NAME ${target}_exports
           COMMAND ${CMAKE_SOURCE_DIR}/cmake/check_exports.sh $<TARGET_FILE:${target}> ${listfile})
endfunction()

# mfp_add_fuzzer(<name> SOURCES <files...> LIBS <libs...> [MAX_LEN <bytes>])
# A libFuzzer target (only with -DMFP_FUZZ=ON and clang), built by the `fuzzers` target and
# run by ctest for MFP_FUZZ_SECONDS under the label "fuzz". Inputs are at most MAX_LEN bytes
# (libFuzzer's own default, 4096, when not given).
function(mfp_add_fuzzer name)
  if(NOT MFP_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "MAX_LEN" "SOURCES;LIBS" ${ARGN})
  set(max_len)
  if(F_MAX_LEN)
    set(max_len -max_len=${F_MAX_LEN})
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
  set(corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name}
           COMMAND ${name} -max_total_time=${MFP_FUZZ_SECONDS} -rss_limit_mb=4096 ${max_len} -print_final_stats=1 ${corpus})
  set_tests_properties(${name} PROPERTIES LABELS fuzz)
endfunction()

# mfp_shard_test(<test> <count>)
# Splits a GoogleTest program whose time goes mostly into waiting for the simulated device into
# <count> ctest entries that run side by side, each with one share of its cases (GoogleTest's
# own sharding). Call it after the test's properties are set: every share takes them.
function(mfp_shard_test name count)
  get_test_property(${name} ENVIRONMENT env)
  get_test_property(${name} LABELS labels)
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "GTEST_TOTAL_SHARDS=${count};GTEST_SHARD_INDEX=0")
  math(EXPR last "${count} - 1")
  foreach(i RANGE 1 ${last})
    add_test(NAME ${name}_share${i} COMMAND ${name})
    set(share_env "GTEST_TOTAL_SHARDS=${count};GTEST_SHARD_INDEX=${i}")
    if(env)
      list(PREPEND share_env ${env})
    endif()
    set_tests_properties(${name}_share${i} PROPERTIES ENVIRONMENT "${share_env}")
    if(labels)
      set_tests_properties(${name}_share${i} PROPERTIES LABELS "${labels}")
    endif()
  endforeach()
endfunction()
