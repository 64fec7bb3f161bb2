add_library(parlowick_warnings INTERFACE)
target_compile_options(parlowick_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wunused -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
  # GCC 12's optimiser reports std::optional<std::string> members as maybe-uninitialized.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>
  $<$<BOOL:${PARLOWICK_WERROR}>:-Werror>)
