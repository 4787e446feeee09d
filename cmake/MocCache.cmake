# moc through a cache (scripts/lib/moccache.py): a fresh build folder, as CI
# makes in every clean clone, otherwise runs moc for every class, about a
# second each. The cache lives in the user's cache folder
# (~/.cache/tandro/moc) and hands back moc's output only while every file moc
# read is unchanged. -DTANDRO_MOC_CACHE=OFF runs moc itself.
option(TANDRO_MOC_CACHE "Run moc through a cache of its outputs" ON)

function(tandro_targets_in directory out)
  get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    tandro_targets_in("${subdirectory}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Sets the cached moc on every target of the tree that runs moc; call once,
# after every target is made.
function(tandro_use_moc_cache)
  if(NOT TANDRO_MOC_CACHE)
    return()
  endif()
  find_program(TANDRO_MOC_PYTHON NAMES python3 HINTS /usr/bin)
  get_target_property(moc Qt6::moc LOCATION)
  set(script "${PROJECT_SOURCE_DIR}/scripts/lib/moccache.py")
  set(paths "${TANDRO_MOC_PYTHON}${script}${moc}${PROJECT_SOURCE_DIR}${PROJECT_BINARY_DIR}")
  if(NOT TANDRO_MOC_PYTHON OR NOT moc OR paths MATCHES "['\n]")
    message(STATUS "moc runs without its cache")
    return()
  endif()
  set(wrapper "${PROJECT_BINARY_DIR}/moc-through-cache")
  set(content
      "#!/bin/sh\nexec '${TANDRO_MOC_PYTHON}' '${script}' '${moc}' '${PROJECT_SOURCE_DIR}' '${PROJECT_BINARY_DIR}' \"$@\"\n")
  # Written only when it changes: a newer moc makes automoc run moc again for
  # every target.
  set(written "")
  if(EXISTS "${wrapper}")
    file(READ "${wrapper}" written)
  endif()
  if(NOT written STREQUAL content)
    file(WRITE "${wrapper}.new" "${content}")
    file(CHMOD "${wrapper}.new" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                            WORLD_READ WORLD_EXECUTE)
    file(RENAME "${wrapper}.new" "${wrapper}")
  endif()
  tandro_targets_in("${PROJECT_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    get_target_property(automoc ${target} AUTOMOC)
    if(automoc)
      set_property(TARGET ${target} PROPERTY AUTOMOC_EXECUTABLE "${wrapper}")
    endif()
  endforeach()
endfunction()
