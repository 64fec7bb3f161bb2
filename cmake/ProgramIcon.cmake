# The program's icon on Windows, rendered from its SVG into six PNG images (32, 16, 24, 48, 64 and
# 256 pixels, in that order) and put together as an icon file that the program's resources and the
# installer take: ${PARLOWICK_ICON}, made by the target parlowick_icon.
find_program(PARLOWICK_RSVG_CONVERT rsvg-convert REQUIRED)
set(icon_svg ${PROJECT_SOURCE_DIR}/packaging/linux/com.brindlefox.parlowick.svg)
set(icon_dir ${CMAKE_BINARY_DIR}/icon)
set(PARLOWICK_ICON_DIR ${icon_dir})
set(PARLOWICK_ICON ${icon_dir}/parlowick.ico)
set(icon_pngs "")
set(icon_renders "")
foreach(size 32 16 24 48 64 256)
  list(APPEND icon_pngs ${icon_dir}/parlowick-${size}.png)
  list(APPEND icon_renders COMMAND ${PARLOWICK_RSVG_CONVERT} --width=${size} --height=${size} --format=png
       --output=${icon_dir}/parlowick-${size}.png ${icon_svg})
endforeach()
add_custom_command(
  OUTPUT ${PARLOWICK_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}
  ${icon_renders}
  COMMAND ${host_tools}/make_icon ${PARLOWICK_ICON} ${icon_pngs}
  DEPENDS ${icon_svg} parlowick_host_tools ${host_tools}/make_icon
  BYPRODUCTS ${icon_pngs}
  COMMENT "Rendering the program's icon"
  VERBATIM)
add_custom_target(parlowick_icon DEPENDS ${PARLOWICK_ICON})
