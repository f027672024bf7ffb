# Warnings on, and errors, for our own targets. wxWidgets' style flags are
# enumerators of different types that are meant to be or-ed together, which
# clang would otherwise flag at every window we create.
function(obrelle_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
        -Wno-sign-conversion -Werror $<$<CXX_COMPILER_ID:Clang>:-Wno-enum-enum-conversion>)
endfunction()
