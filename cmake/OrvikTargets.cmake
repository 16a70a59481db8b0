# Helpers shared by every folder of the build.

# Adds each listed folder that has a CMakeLists.txt; folders appear as their code arrives.
function(orvik_add_existing_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# A platform family: one shared library per family, so that every process holds
# one copy of its state (handle table, last error, registry connection) however
# many of the kit's shared objects it loads.
#   orvik_platform_family(NAME base SOURCES a.cpp b.cpp LIBS other)
function(orvik_platform_family)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_library(win_${F_NAME} SHARED ${F_SOURCES})
  target_include_directories(win_${F_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/platform/include)
  target_link_libraries(win_${F_NAME} PUBLIC ${F_LIBS})
  add_library(win::${F_NAME} ALIAS win_${F_NAME})
endfunction()

# A GoogleTest executable registered with CTest under one label
# (unit, integration, netns or gui).
#   orvik_add_test(NAME base_tests LABEL unit SOURCES t.cpp LIBS win::base)
function(orvik_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set(environment "ORVIK_BUILD_DIR=${CMAKE_BINARY_DIR}" ${ORVIK_TEST_ENVIRONMENT})
  set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${environment}")
endfunction()

# A Google Benchmark executable; built with the rest and run by hand (CI does not run it).
function(orvik_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# A program that a Windows machine keeps in C:\WINDOWS\system32 (reg.exe, net.exe, sc.exe, snmp.exe, ...).
# It is built into <build>/system32 under its Windows file name; machine roots link it from there.
#   orvik_system32_program(TARGET reg_tool FILE reg.exe SOURCES reg.cpp LIBS win::registry)
function(orvik_system32_program)
  cmake_parse_arguments(P "" "TARGET;FILE" "SOURCES;LIBS" ${ARGN})
  add_executable(${P_TARGET} ${P_SOURCES})
  target_link_libraries(${P_TARGET} PRIVATE ${P_LIBS})
  set_target_properties(${P_TARGET} PROPERTIES OUTPUT_NAME ${P_FILE} SUFFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/system32
    BUILD_RPATH "${CMAKE_BINARY_DIR}/lib")
endfunction()

# A library that a Windows machine keeps in C:\WINDOWS\system32 and programs load by name at run time
# (LoadLibraryW, never linked). Built into <build>/system32 under its Windows file name.
#   orvik_system32_library(TARGET imagehlp FILE IMAGEHLP.DLL SOURCES a.cpp LIBS other)
function(orvik_system32_library)
  cmake_parse_arguments(L "" "TARGET;FILE" "SOURCES;LIBS" ${ARGN})
  add_library(${L_TARGET} MODULE ${L_SOURCES})
  target_include_directories(${L_TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/platform/include)
  target_link_libraries(${L_TARGET} PRIVATE ${L_LIBS})
  set_target_properties(${L_TARGET} PROPERTIES OUTPUT_NAME ${L_FILE} PREFIX "" SUFFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/system32
    BUILD_RPATH "${CMAKE_BINARY_DIR}/lib")
endfunction()
