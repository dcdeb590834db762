# ficha_library(NAME DIR DEPS...): a static library of the .cpp files in DIR,
# or an interface target when the folder has no sources yet.
function(ficha_library name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# ficha_test(NAME DIR DEPS...): one GoogleTest program of the .cpp files in
# DIR, when there are any.
function(ficha_test name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  if(srcs)
    add_executable(${name} ${srcs})
    target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         PROPERTIES TIMEOUT 600)
  endif()
endfunction()

# ficha_bench(NAME SOURCES... LIBS libs...): a Google Benchmark program.
function(ficha_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()

# ficha_program(NAME SOURCE LIBS...): one of the programs the project ships,
# linked with ICU and the C++ runtime inside when FICHA_STATIC_PROGRAMS is on.
function(ficha_program name source)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARGN})
  set_target_properties(${name} PROPERTIES FICHA_PROGRAM ON)
  if(FICHA_STATIC_PROGRAMS)
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

# ficha_program_library(NAME STATIC files... SHARED targets...): an interface
# library that links a program (FICHA_PROGRAM set) with the static files,
# when FICHA_STATIC_PROGRAMS is on and every file was found, and anything
# else (tests, benchmarks) with the shared targets.
function(ficha_program_library name)
  cmake_parse_arguments(L "" "" "STATIC;SHARED" ${ARGN})
  add_library(${name} INTERFACE)
  set(use_static ${FICHA_STATIC_PROGRAMS})
  foreach(file IN LISTS L_STATIC)
    if(NOT file)
      set(use_static OFF)
    endif()
  endforeach()
  if(NOT use_static)
    target_link_libraries(${name} INTERFACE ${L_SHARED})
    return()
  endif()
  set(program "$<BOOL:$<TARGET_PROPERTY:FICHA_PROGRAM>>")
  foreach(file IN LISTS L_STATIC)
    target_link_libraries(${name} INTERFACE "$<${program}:${file}>")
  endforeach()
  foreach(target IN LISTS L_SHARED)
    target_link_libraries(${name} INTERFACE "$<$<NOT:${program}>:${target}>")
  endforeach()
endfunction()
