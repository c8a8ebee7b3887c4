# Every target of ours builds with warnings as errors.
function(tavrin_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Werror -Wpedantic -Wno-missing-field-initializers>
    $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Werror>
    # GCC 12 reports overlapping copies inside libstdc++'s string concatenation at -O3 that
    # cannot happen (a known false positive of -Wrestrict).
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<COMPILE_LANGUAGE:CXX>>:-Wno-restrict>
    # GCC reports false uninitialised reads through std::variant once ASan instruments the code.
    $<$<AND:$<BOOL:${TAVRIN_SANITIZE}>,$<CXX_COMPILER_ID:GNU>,$<COMPILE_LANGUAGE:CXX>>:-Wno-maybe-uninitialized>)
endfunction()
