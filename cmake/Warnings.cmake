add_library(parlowick_warnings INTERFACE)
target_compile_options(parlowick_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wunused -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
  $<$<BOOL:${PARLOWICK_WERROR}>:-Werror>)
