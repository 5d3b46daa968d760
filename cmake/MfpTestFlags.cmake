# Compile flags that differ between test code and the product. Run once at the end of the
# top-level list file, after mfp_apply_pch (its anchors take the flags of their kind, so the
# reused precompiled headers keep matching the sources that include them).
#
# - Release: test code compiles at -Og. A test's run time is spent in the product's libraries
#   and programs, which keep the release optimisation; optimising the test sources themselves
#   (GoogleTest's macros and matchers, mostly) took about half of the release build's time.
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
    elseif(MFP_FUZZ)
      target_compile_options(${t} PRIVATE -fsanitize=fuzzer-no-link
        -fsanitize-coverage-ignorelist=${CMAKE_SOURCE_DIR}/cmake/fuzz-coverage-ignore.txt)
    endif()
  endforeach()
endfunction()
