# The project's version, set once by project() in the top CMakeLists.txt, for everything that
# shows it: generated/Version.h for the code (kVersionText), generated/VERSION for scripts, and
# a version resource for each Windows program (orlimbex_version_resource).

set(ORLIMBEX_VERSION ${PROJECT_VERSION})
# A version written as "1.1" still makes a four-part resource version.
foreach(part MAJOR MINOR PATCH)
  if(PROJECT_VERSION_${part} STREQUAL "")
    set(ORLIMBEX_VERSION_${part} 0)
  else()
    set(ORLIMBEX_VERSION_${part} ${PROJECT_VERSION_${part}})
  endif()
endforeach()

set(ORLIMBEX_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Version.h.in ${ORLIMBEX_GENERATED_DIR}/Version.h @ONLY)
# Included as "generated/Version.h": the folder's name says where the file comes from.
target_include_directories(orlimbex_core PUBLIC ${CMAKE_BINARY_DIR})
# The bare version for scripts (scripts/package-windows names the package with it).
file(CONFIGURE OUTPUT ${ORLIMBEX_GENERATED_DIR}/VERSION CONTENT "@ORLIMBEX_VERSION@\n" @ONLY)

set(ORLIMBEX_VERSION_RESOURCE_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/VersionInfo.rc.in)

# Gives the Windows program or DLL `target`, whose file is `file_name`, a version resource with
# the project's version and `description`; nothing elsewhere. A resource script of its own,
# generated as a source of the target, so that a new version rebuilds it (windres reports no
# included files to Ninja).
function(orlimbex_version_resource target file_name description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(ORLIMBEX_FILE_TYPE VFT_DLL)
  else()
    set(ORLIMBEX_FILE_TYPE VFT_APP)
  endif()
  set(ORLIMBEX_FILE_NAME ${file_name})
  set(ORLIMBEX_FILE_DESCRIPTION ${description})
  set(script ${ORLIMBEX_GENERATED_DIR}/${target}-version.rc)
  configure_file(${ORLIMBEX_VERSION_RESOURCE_TEMPLATE} ${script} @ONLY)
  target_sources(${target} PRIVATE ${script})
endfunction()
