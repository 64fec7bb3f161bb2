# The layering rules, checked over the sources below ROOT (run by CTest with cmake -P):
# - portable code includes no platform header: only src/platform/<os>/, the shell backends,
#   main.cpp and the Linux dictation helper (a program of its own, for Linux only) may;
# - the subsystems never include the application layer (src/app), in src/ or in their tests.
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source folder> -P CheckLayers.cmake")
endif()

set(platform_only
    "^src/(platform/linux|platform/windows|shell/gtk|shell/win32|shell/windows|dictation/linux_helper)/|^src/main\\.cpp$")
set(platform_header
    "^#[ \t]*include[ \t]*[<\"](platform/(linux|windows)/|shell/(gtk|win32|windows)/|gtk/|gdk/|glib|gio/|webkit2/|libsoup/|X11/|keybinder|curl/|openssl/|windows\\.h|unknwn\\.h|oleauto\\.h|winhttp\\.h|bcrypt\\.h|winuser\\.h|objbase\\.h|shellapi\\.h|shlobj\\.h|tlhelp32\\.h|unistd\\.h|sys/|spawn\\.h|pthread\\.h|fcntl\\.h|poll\\.h|signal\\.h|dlfcn\\.h)")
set(subsystems typing dictation speech updater documents companion commands shell util platform)
set(app_header "^#[ \t]*include[ \t]*\"app/")

set(faults 0)
file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/src/*.hpp ${ROOT}/src/*.cpp ${ROOT}/tests/*.hpp ${ROOT}/tests/*.cpp)
list(SORT sources)
foreach(rel IN LISTS sources)
  set(portable OFF)
  if(rel MATCHES "^src/" AND NOT rel MATCHES "${platform_only}")
    set(portable ON)
  endif()
  set(subsystem OFF)
  foreach(s IN LISTS subsystems)
    if(rel MATCHES "^(src|tests)/${s}/")
      set(subsystem ON)
    endif()
  endforeach()
  if(NOT portable AND NOT subsystem)
    continue()
  endif()
  file(STRINGS ${ROOT}/${rel} lines REGEX "^#[ \t]*include")
  foreach(line IN LISTS lines)
    if(portable AND line MATCHES "${platform_header}")
      message("${rel}: portable code includes a platform header: ${line}")
      math(EXPR faults "${faults} + 1")
    endif()
    if(subsystem AND line MATCHES "${app_header}")
      message("${rel}: a subsystem includes src/app: ${line}")
      math(EXPR faults "${faults} + 1")
    endif()
  endforeach()
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "${faults} layering faults")
endif()
message("layering: no faults")
