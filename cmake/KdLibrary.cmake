# kd_library(NAME DIR DEPS...): one static library from every source in DIR.
# New files join their folder's library without touching any CMake file.
function(kd_library name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# kd_test(NAME DIR LIBS...): one GoogleTest executable from every source in DIR (relative
# to the calling folder). A missing folder or one without sources stops the configure: a
# misspelt or forgotten folder must not quietly leave its tests unbuilt.
function(kd_test name dir)
  get_filename_component(abs ${dir} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT IS_DIRECTORY ${abs})
    message(FATAL_ERROR "kd_test(${name}): no test folder ${abs}")
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${abs}/*.cpp ${abs}/*.h)
  if(NOT srcs)
    message(FATAL_ERROR "kd_test(${name}): no test sources in ${abs}")
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARGN} kd_testkit GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    KD_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
    KD_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KD_BIN_DIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
endfunction()
