# SPDX-License-Identifier: MIT
# wendrel_add_headless_layouts(TARGET FILE...): builds each form's stored layout into TARGET for
# the class library's headless back end, which links no toolkit and so has no Qt resources: each
# layout becomes a C++ source holding its bytes, registered under the form's class (the file's
# name without folder and extension, or CLASS given as FILE=CLASS).
set(WENDREL_EMBED_LAYOUT_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedLayout.cmake)
function(wendrel_add_headless_layouts target)
  foreach(entry ${ARGN})
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 file)
    get_filename_component(path ${file} ABSOLUTE)
    get_filename_component(class ${file} NAME_WE)
    list(LENGTH parts n)
    if(n GREATER 1)
      list(GET parts 1 class)
    endif()
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_layout_${class}.cpp)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${path} -DOUTPUT=${out} -DNAME=${class}
              -P ${WENDREL_EMBED_LAYOUT_SCRIPT}
      DEPENDS ${path} ${WENDREL_EMBED_LAYOUT_SCRIPT} VERBATIM)
    target_sources(${target} PRIVATE ${out})
  endforeach()
endfunction()
