find_package(Threads REQUIRED)

# nlohmann-json is header-only; the cross build finds the same headers in /usr/include.
find_package(nlohmann_json 3.11 QUIET)
if(NOT nlohmann_json_FOUND)
  add_library(nlohmann_json INTERFACE)
  add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
  find_path(NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  # A system include folder of its own so the cross compiler does not pick up other host headers.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/third/nlohmann)
  file(COPY ${NLOHMANN_INCLUDE}/nlohmann/ DESTINATION ${CMAKE_BINARY_DIR}/third/nlohmann)
  target_include_directories(nlohmann_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/third)
endif()

if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  # The X11 desktop: windows, properties and XTest keystrokes.
  pkg_check_modules(X11DESKTOP REQUIRED IMPORTED_TARGET GLOBAL x11 xtst)
endif()
