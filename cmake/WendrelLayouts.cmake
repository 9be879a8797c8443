# SPDX-License-Identifier: MIT
# wendrel_add_layouts(TARGET FILE...): builds each form's stored layout into TARGET, where
# Application->CreateForm (or TForm::ReadLayout) reads it: under the name of the form's class,
# which is the file's name without its folder and extension (TWatchForm.layout for TWatchForm).
function(wendrel_add_layouts target)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "wendrel_add_layouts: no target named ${target}")
  endif()
  if(NOT ARGN)
    message(FATAL_ERROR "wendrel_add_layouts: no layout file given for ${target}")
  endif()
  # Each call adds a resource of its own, so a target may have its layouts added in several calls.
  get_property(count TARGET ${target} PROPERTY WENDREL_LAYOUT_RESOURCES)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(TARGET ${target} PROPERTY WENDREL_LAYOUT_RESOURCES ${count})
  set(files)
  set(script)
  foreach(file ${ARGN})
    get_filename_component(path ${file} ABSOLUTE)
    get_filename_component(class ${file} NAME_WE)
    set_source_files_properties(${path} PROPERTIES QT_RESOURCE_ALIAS ${class})
    list(APPEND files ${path})
    string(APPEND script "${class} RCDATA \"${path}\"\n")
  endforeach()
  if(WIN32)
    # On Windows a layout is an RCDATA resource of the program named after the form's class, which
    # the resource compiler builds in; the script is rewritten only when it changes.
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_layouts_${count}.rc)
    file(CONFIGURE OUTPUT ${rc} CONTENT "${script}" @ONLY)
    set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${files})
    target_sources(${target} PRIVATE ${rc})
  else()
    qt_add_resources(${target} wendrel_layouts_${count} PREFIX /layouts FILES ${files})
  endif()
endfunction()
