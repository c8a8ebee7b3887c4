# Every target of ours builds with warnings as errors.
function(tavrin_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wpedantic -Wno-missing-field-initializers)
endfunction()
