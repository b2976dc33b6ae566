# The shipped database of the web application, built by the bundle tool from
# the brand's bundle-data/ and fonts/, or the demo's bundle-data/ and a free
# font from Debian's fonts-dejavu-core.
set(ATELIER_BUNDLE_INPUT ${CMAKE_BINARY_DIR}/bundle-input)
set(ATELIER_BUNDLE_DB ${ATELIER_RESOURCES_DIR}/sync/bundleStorage/bundle.db)
set(ATELIER_BUNDLE_DATA ${CMAKE_SOURCE_DIR}/bundle-data)
if(IS_DIRECTORY ${ATELIER_BRAND_DIR}/bundle-data)
  set(ATELIER_BUNDLE_DATA ${ATELIER_BRAND_DIR}/bundle-data)
endif()
if(IS_DIRECTORY ${ATELIER_BRAND_DIR}/fonts)
  file(GLOB ATELIER_BUNDLE_FONTS CONFIGURE_DEPENDS ${ATELIER_BRAND_DIR}/fonts/*.ttf ${ATELIER_BRAND_DIR}/fonts/*.otf)
  if(NOT ATELIER_BUNDLE_FONTS)
    atelier_brand_fail("fonts/ holds no .ttf or .otf file")
  endif()
else()
  set(ATELIER_BUNDLE_FONTS /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
endif()
file(GLOB_RECURSE ATELIER_BUNDLE_FILES CONFIGURE_DEPENDS ${ATELIER_BUNDLE_DATA}/*)
add_custom_command(
  OUTPUT ${ATELIER_BUNDLE_DB}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${ATELIER_BUNDLE_INPUT}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${ATELIER_BUNDLE_DATA} ${ATELIER_BUNDLE_INPUT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ATELIER_BUNDLE_INPUT}/fonts
  COMMAND ${CMAKE_COMMAND} -E copy ${ATELIER_BUNDLE_FONTS} ${ATELIER_BUNDLE_INPUT}/fonts/
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ATELIER_RESOURCES_DIR}/sync/bundleStorage
  COMMAND atelier-bundle-tool ${ATELIER_BUNDLE_INPUT} ${ATELIER_BUNDLE_DB} --resources ${ATELIER_RESOURCES_DIR}
  DEPENDS atelier-bundle-tool ${ATELIER_BUNDLE_FILES} ${ATELIER_BUNDLE_FONTS} ${CMAKE_BINARY_DIR}/resources.stamp
  COMMENT "Building the shipped database")
# The same fonts as files, for the font list and the text renderer.
set(ATELIER_BUNDLE_FONT_FILES)
foreach(font IN LISTS ATELIER_BUNDLE_FONTS)
  get_filename_component(name ${font} NAME)
  list(APPEND ATELIER_BUNDLE_FONT_FILES ${ATELIER_RESOURCES_DIR}/sync/bundleStorage/fonts/${name})
endforeach()
add_custom_command(
  OUTPUT ${ATELIER_BUNDLE_FONT_FILES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ATELIER_RESOURCES_DIR}/sync/bundleStorage/fonts
  COMMAND ${CMAKE_COMMAND} -E copy ${ATELIER_BUNDLE_FONTS} ${ATELIER_RESOURCES_DIR}/sync/bundleStorage/fonts/
  DEPENDS ${ATELIER_BUNDLE_FONTS} ${CMAKE_BINARY_DIR}/resources.stamp
  COMMENT "Shipping the bundled fonts as files")
add_custom_target(atelier_bundle ALL DEPENDS ${ATELIER_BUNDLE_DB} ${ATELIER_BUNDLE_FONT_FILES})
