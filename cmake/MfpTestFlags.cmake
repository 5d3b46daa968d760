# Compile flags that differ between test code and the product. Run once at the end of the
# top-level list file, after mfp_apply_pch (its anchors take the flags of their kind, so the
# reused precompiled headers keep matching the sources that include them).
#
# - Test programs compile as unity sources (a few test sources per compile): each compile loads
#   the precompiled GoogleTest/Qt header and instantiates the same matchers once, not per file.
#   So a test source keeps its file-local names apart from its neighbours' (or shares them
#   through the test's fixture header).
# - Release: test code compiles at -Og. A test's run time is spent in the product's libraries
#   and programs, which keep the release optimisation; optimising the test sources themselves
#   (GoogleTest's macros and matchers, mostly) took a quarter of their compile time.
# - Fuzz builds: only product code carries the fuzzers' coverage hooks. The tests never run
#   under a fuzzer, and the hooks cost their sources a sixth of their compile time.
function(mfp_apply_test_flags)
  _mfp_targets_under(${CMAKE_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      continue()
    endif()
    _mfp_links(${t} GTest::gtest test)
    if(test)
      target_compile_options(${t} PRIVATE $<$<CONFIG:Release>:-Og>)
      if(type STREQUAL "EXECUTABLE")
        set_target_properties(${t} PROPERTIES UNITY_BUILD ON)
      endif()
    elseif(MFP_FUZZ)
      target_compile_options(${t} PRIVATE -fsanitize=fuzzer-no-link
        -fsanitize-coverage-ignorelist=${CMAKE_SOURCE_DIR}/cmake/fuzz-coverage-ignore.txt)
    endif()
  endforeach()
endfunction()
