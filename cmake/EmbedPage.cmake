# Embedding a page's build output into the program.
#
# parlowick_embed_page(<library> FUNCTION <name> DIR <folder> [DEPENDS <file>...])
# makes a static library defining `const parlowick::shell::AssetTable& <name>()`. Linux builds
# store each file Brotli-compressed; the Windows build, which has no Brotli decoder, stores them
# as they are, and makes the tool with the build machine's own compiler.
if(WIN32)
  include(ExternalProject)
  set(host_tools ${CMAKE_BINARY_DIR}/host-tools)
  ExternalProject_Add(parlowick_host_tools
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools/host
    BINARY_DIR ${host_tools}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
    BUILD_BYPRODUCTS ${host_tools}/embed_page ${host_tools}/make_icon
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  set(embed_page_command ${host_tools}/embed_page)
  set(embed_page_depends parlowick_host_tools ${host_tools}/embed_page)
  set(embed_page_mode stored)
else()
  add_executable(embed_page ${PROJECT_SOURCE_DIR}/tools/embed_page.cpp)
  pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
  pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
  target_link_libraries(embed_page PRIVATE PkgConfig::BROTLIENC PkgConfig::LIBCRYPTO parlowick_warnings)
  set(embed_page_command embed_page)
  set(embed_page_depends embed_page)
  set(embed_page_mode "")
endif()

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
    COMMAND ${embed_page_command} ${E_DIR} ${out_cpp} ${out_blob} ${E_FUNCTION} ${embed_page_mode}
    DEPENDS ${embed_page_depends} ${files} ${E_DEPENDS}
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
