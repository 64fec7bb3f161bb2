add_library(parlowick_warnings INTERFACE)
target_compile_options(parlowick_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wunused -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
  # GCC 12's optimiser reports std::optional<std::string> members as maybe-uninitialized.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>
  $<$<BOOL:${PARLOWICK_WERROR}>:-Werror>)

# In the Windows build (mingw-w64's GCC 12 library) std::latch and std::barrier can miss a wake-up
# and hang: their headers are replaced by ones that stop the build with a pointer to util/latch.hpp.
if(WIN32)
  target_include_directories(parlowick_warnings INTERFACE ${CMAKE_CURRENT_LIST_DIR}/windows-guard)
endif()
