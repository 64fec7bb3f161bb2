# GoogleTest: Debian's packaged build on Linux; built from Debian's sources for the cross build.
if(WIN32)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # googletest 1.12 defines the GTest:: aliases itself.
else()
  find_package(GTest REQUIRED)
endif()

# Every `unit` and `system` test program, and through add_dependencies whatever they start: the
# sanitizer builds make only this target, so a test that runs another program of the build must
# declare it with add_dependencies(<test> <program>).
add_custom_target(parlowick_unit_tests)

# Whether `target` links a platform layer (a library marked PARLOWICK_PLATFORM_LAYER), directly or
# through the libraries it links.
function(parlowick_links_platform target out)
  set(seen "")
  set(todo ${target})
  set(found OFF)
  while(todo)
    list(POP_FRONT todo item)
    if(item IN_LIST seen OR NOT TARGET ${item})
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(marked ${item} PARLOWICK_PLATFORM_LAYER)
    if(marked)
      set(found ON)
      break()
    endif()
    get_target_property(type ${item} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${item} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${item} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link IN LISTS links)
      # Link groups and other generator expressions: take the target names they hold.
      string(REGEX REPLACE "^\\$<LINK_GROUP:[A-Z_]+,(.*)>$" "\\1" link "${link}")
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      string(REPLACE "," ";" parts "${link}")
      list(APPEND todo ${parts})
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# parlowick_test(<name> LABELS <label>... SOURCES <file>... [LIBS <lib>...] [TIMEOUT <s>])
# One CTest test per executable: cheap to list, and under Wine each start costs a process.
function(parlowick_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main parlowick_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  # A unit test runs on the portable library and the fakes alone; one that needs the platform layer
  # says so with the label `system` (or x11, wine, e2e).
  parlowick_links_platform(${name} links_platform)
  if("unit" IN_LIST T_LABELS AND links_platform)
    message(FATAL_ERROR "${name}: a `unit` test links a platform library; label it `system` (or x11, wine, e2e)")
  endif()
  if("unit" IN_LIST T_LABELS OR "system" IN_LIST T_LABELS)
    add_dependencies(parlowick_unit_tests ${name})
  endif()
  # Tests on the shared display (or on Wine's desktop) press keys, move focus and start a window
  # manager: one at a time, while the rest of the suite runs in parallel.
  if("x11" IN_LIST T_LABELS OR "e2e" IN_LIST T_LABELS OR "wine" IN_LIST T_LABELS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK x-display)
  endif()
  # Under Wine every test program's children share one desktop and its focus: programs that start
  # consoles or windows of their own may take it from a test typing into a window, so these run alone.
  if(WIN32 AND "wine" IN_LIST T_LABELS)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()
