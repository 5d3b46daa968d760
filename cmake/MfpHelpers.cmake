# mfp_add_test(<name> SOURCES <files...> LIBS <libs...>)
# One GoogleTest program, registered with ctest under its own name.
function(mfp_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "MFP_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
endfunction()

# mfp_check_exports(<shared-library-target> <file listing the names, one a line>)
# A test that compares the library's dynamic symbol table with the list.
function(mfp_check_exports target listfile)
  add_test(NAME ${target}_exports
           COMMAND ${CMAKE_SOURCE_DIR}/cmake/check_exports.sh $<TARGET_FILE:${target}> ${listfile})
endfunction()
