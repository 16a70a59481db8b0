# Attaches resources to a target: compiles a resource source (.rcx) with orvik_rc into the target's
# ".orvik_rsrc" section. HEADER names a generated header with the message table's symbolic names,
# found by the target and its users as #include "<HEADER>".
#   orvik_add_resources(TARGET t SOURCE file.rcx [HEADER file_messages.h])
function(orvik_add_resources)
  cmake_parse_arguments(R "" "TARGET;SOURCE;HEADER" "" ${ARGN})
  if(NOT R_TARGET OR NOT R_SOURCE)
    message(FATAL_ERROR "orvik_add_resources: TARGET and SOURCE are required")
  endif()
  get_filename_component(source ${R_SOURCE} ABSOLUTE)
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${R_TARGET}_rsrc)
  set(outputs ${base}.bin ${base}.c)
  set(header_args)
  if(R_HEADER)
    set(header_dir ${base}_include)
    list(APPEND outputs ${header_dir}/${R_HEADER})
    set(header_args --header ${header_dir}/${R_HEADER})
    target_include_directories(${R_TARGET} PUBLIC ${header_dir})
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${base}_include
    COMMAND orvik_rc ${source} --image ${base}.bin --section-source ${base}.c ${header_args}
    DEPENDS orvik_rc ${source}
    COMMENT "Compiling resources ${R_SOURCE} for ${R_TARGET}"
    VERBATIM)
  target_sources(${R_TARGET} PRIVATE ${outputs})
  set_source_files_properties(${base}.c PROPERTIES OBJECT_DEPENDS ${base}.bin)
endfunction()
