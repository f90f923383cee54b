# The Windows program's resources (icon, version, manifest), the portable zip and the installer.
# The icon is the one the Linux build draws for the desktop (VT_HOST_BUILD), packed into an .ico.
set(VT_HOST_ICONS ${VT_HOST_BUILD}/assets/desktop/hicolor)
set(VT_ICON ${CMAKE_BINARY_DIR}/voxtape.ico)
set(VT_ICON_SIZES 16 32 48 256)
set(VT_ICON_PNGS)
foreach(size ${VT_ICON_SIZES})
  list(APPEND VT_ICON_PNGS ${VT_HOST_ICONS}/${size}x${size}/apps/voxtape.png)
endforeach()
find_program(VT_CONVERT convert)
if(NOT VT_CONVERT)
  message(FATAL_ERROR "ImageMagick's convert is needed to make the program's icon")
endif()
add_custom_command(
  OUTPUT ${VT_ICON}
  COMMAND ${VT_CONVERT} ${VT_ICON_PNGS} ${VT_ICON}
  DEPENDS ${VT_ICON_PNGS}
  COMMENT "Packing the program's icon"
  VERBATIM)
add_custom_target(voxtape_icon DEPENDS ${VT_ICON})

string(REPLACE "." "," VT_VERSION_COMMAS "${PROJECT_VERSION},0")
set(VT_VERSION_QUAD "${PROJECT_VERSION}.0")
set(VT_MANIFEST ${CMAKE_BINARY_DIR}/voxtape.exe.manifest)
configure_file(${CMAKE_SOURCE_DIR}/assets/windows/voxtape.exe.manifest ${VT_MANIFEST} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/assets/windows/voxtape.rc.in ${CMAKE_BINARY_DIR}/voxtape.rc @ONLY)
target_sources(voxtape PRIVATE ${CMAKE_BINARY_DIR}/voxtape.rc)
add_dependencies(voxtape voxtape_icon)
set_source_files_properties(${CMAKE_BINARY_DIR}/voxtape.rc PROPERTIES OBJECT_DEPENDS
                            "${VT_ICON};${VT_MANIFEST}")
# A window program: no console opens beside it.
set_target_properties(voxtape PROPERTIES WIN32_EXECUTABLE ON)

# The portable zip: the program folder as it is.
set(VT_ZIP ${CMAKE_BINARY_DIR}/voxtape-${PROJECT_VERSION}-win64.zip)
add_custom_target(
  voxtape_zip
  COMMAND ${CMAKE_COMMAND} -E tar cf ${VT_ZIP} --format=zip voxtape
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS voxtape voxtape_skin
  COMMENT "Zipping the program folder"
  VERBATIM)

# The installer, made with NSIS.
find_program(VT_MAKENSIS makensis)
set(VT_INSTALLER ${CMAKE_BINARY_DIR}/voxtape-${PROJECT_VERSION}-win64-setup.exe)
add_custom_target(
  voxtape_installer
  COMMAND ${VT_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DVERSION_QUAD=${VT_VERSION_QUAD}
          -DPROGRAM_DIR=${VT_PROGRAM_DIR} -DICON=${VT_ICON} -DOUTFILE=${VT_INSTALLER}
          ${CMAKE_SOURCE_DIR}/assets/windows/voxtape.nsi
  DEPENDS voxtape voxtape_skin ${VT_ICON}
  COMMENT "Making the installer"
  VERBATIM)
