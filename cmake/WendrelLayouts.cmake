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
  set(files)
  foreach(file ${ARGN})
    get_filename_component(path ${file} ABSOLUTE)
    get_filename_component(class ${file} NAME_WE)
    set_source_files_properties(${path} PROPERTIES QT_RESOURCE_ALIAS ${class})
    list(APPEND files ${path})
  endforeach()
  # Each call adds a resource of its own, so a target may have its layouts added in several calls.
  get_property(count TARGET ${target} PROPERTY WENDREL_LAYOUT_RESOURCES)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(TARGET ${target} PROPERTY WENDREL_LAYOUT_RESOURCES ${count})
  qt_add_resources(${target} wendrel_layouts_${count} PREFIX /layouts FILES ${files})
endfunction()
