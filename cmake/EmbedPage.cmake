# Embedding a page's build output into the program (Linux builds; the Windows build has no window).
#
# parlowick_embed_page(<library> FUNCTION <name> DIR <folder> [DEPENDS <file>...])
# makes a static library defining `const parlowick::shell::AssetTable& <name>()`.
add_executable(embed_page ${PROJECT_SOURCE_DIR}/tools/embed_page.cpp)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
target_link_libraries(embed_page PRIVATE PkgConfig::BROTLIENC PkgConfig::LIBCRYPTO parlowick_warnings)

function(parlowick_embed_page lib)
  cmake_parse_arguments(E "" "FUNCTION;DIR" "DEPENDS" ${ARGN})
  set(out_cpp ${CMAKE_CURRENT_BINARY_DIR}/${lib}.cpp)
  set(out_blob ${CMAKE_CURRENT_BINARY_DIR}/${lib}.bin)
  # A folder made by the build is known through its DEPENDS stamp; a source folder is globbed.
  set(files "")
  if(NOT E_DEPENDS)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${E_DIR}/*)
  endif()
  add_custom_command(
    OUTPUT ${out_cpp} ${out_blob}
    COMMAND embed_page ${E_DIR} ${out_cpp} ${out_blob} ${E_FUNCTION}
    DEPENDS embed_page ${files} ${E_DEPENDS}
    COMMENT "Embedding ${E_DIR}"
    VERBATIM)
  add_library(${lib} STATIC ${out_cpp})
  # The blob is pulled in by the assembler: recompile when it changes.
  set_source_files_properties(${out_cpp} PROPERTIES OBJECT_DEPENDS ${out_blob})
  # Only the shell's headers: the program or test that links the page also links the library with
  # the shell's code (the portable one alone, or inside the platform's link group).
  target_include_directories(${lib} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${lib} PRIVATE nlohmann_json::nlohmann_json)
endfunction()
