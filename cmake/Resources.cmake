# The application's resources directory lives beside the binary in the build
# tree: resources/ with the brand's Info.json, and its editor and window
# colour when it has them.
set(ATELIER_RESOURCES_DIR ${CMAKE_BINARY_DIR}/Resources)
file(GLOB_RECURSE ATELIER_RESOURCE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/*)
set(ATELIER_BRAND_RESOURCE_COMMANDS
  COMMAND ${CMAKE_COMMAND} -E copy ${ATELIER_BRAND_DIR}/Info.json ${ATELIER_RESOURCES_DIR}/Info.json)
list(APPEND ATELIER_RESOURCE_FILES ${ATELIER_BRAND_DIR}/Info.json)
if(EXISTS ${ATELIER_BRAND_DIR}/branding.json)
  list(APPEND ATELIER_BRAND_RESOURCE_COMMANDS
    COMMAND ${CMAKE_COMMAND} -E copy ${ATELIER_BRAND_DIR}/branding.json ${ATELIER_RESOURCES_DIR}/sync/branding.json)
  list(APPEND ATELIER_RESOURCE_FILES ${ATELIER_BRAND_DIR}/branding.json)
endif()
if(IS_DIRECTORY ${ATELIER_BRAND_DIR}/webapp)
  if(NOT EXISTS ${ATELIER_BRAND_DIR}/webapp/index.html)
    atelier_brand_fail("webapp/ has no index.html")
  endif()
  # The brand's editor replaces the demo's whole, nothing of it left behind.
  list(APPEND ATELIER_BRAND_RESOURCE_COMMANDS
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${ATELIER_RESOURCES_DIR}/sync/webapp
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${ATELIER_BRAND_DIR}/webapp ${ATELIER_RESOURCES_DIR}/sync/webapp)
  file(GLOB_RECURSE ATELIER_BRAND_WEBAPP_FILES CONFIGURE_DEPENDS ${ATELIER_BRAND_DIR}/webapp/*)
  list(APPEND ATELIER_RESOURCE_FILES ${ATELIER_BRAND_WEBAPP_FILES})
endif()
# Atelier's texts name the product ("Quit Atelier?"): a brand's name them by its name.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/Localizable.json)
file(READ ${CMAKE_SOURCE_DIR}/resources/Localizable.json ATELIER_STRINGS)
string(REPLACE "\\" "\\\\" ATELIER_STRINGS_NAME "${ATELIER_DISPLAY_NAME}")
string(REPLACE "\"" "\\\"" ATELIER_STRINGS_NAME "${ATELIER_STRINGS_NAME}")
string(REPLACE "Atelier" "${ATELIER_STRINGS_NAME}" ATELIER_STRINGS "${ATELIER_STRINGS}")
file(WRITE ${CMAKE_BINARY_DIR}/Localizable.json.new "${ATELIER_STRINGS}")
file(COPY_FILE ${CMAKE_BINARY_DIR}/Localizable.json.new ${CMAKE_BINARY_DIR}/Localizable.json ONLY_IF_DIFFERENT)
list(APPEND ATELIER_BRAND_RESOURCE_COMMANDS
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/Localizable.json ${ATELIER_RESOURCES_DIR}/Localizable.json)
list(APPEND ATELIER_RESOURCE_FILES ${CMAKE_BINARY_DIR}/Localizable.json)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/resources.stamp
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/resources ${ATELIER_RESOURCES_DIR}
  ${ATELIER_BRAND_RESOURCE_COMMANDS}
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/resources.stamp
  DEPENDS ${ATELIER_RESOURCE_FILES}
  COMMENT "Copying resources")
add_custom_target(atelier_resources ALL DEPENDS ${CMAKE_BINARY_DIR}/resources.stamp)
