# orvane_layer(target folder [PUBLIC libs...] [PRIVATE libs...] [SOURCES files...] [EXCLUDE names...])
#
# One folder of src/ as a static library of its own, its sources the folder's
# *.cpp files (less EXCLUDE, plus SOURCES). Its include path holds the folder
# alone, reached through a link of its own under include/<target>/, and the
# folders of the libraries it links: including a header of a higher layer, or
# of another service, fails to build. The include roots are kept in the
# global property ORVANE_INCLUDE_ROOTS for builds that compile the sources
# themselves (the fuzz targets).
set(ORVANE_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include)

function(orvane_layer target folder)
  cmake_parse_arguments(L "" "" "PUBLIC;PRIVATE;SOURCES;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
  foreach(name ${L_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/src/${folder}/${name})
  endforeach()
  set(root ${ORVANE_INCLUDE_ROOT}/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  add_library(${target} STATIC ${sources} ${L_SOURCES})
  target_include_directories(${target} PUBLIC ${root})
  target_link_libraries(${target} PUBLIC orvane_defaults ${L_PUBLIC} PRIVATE ${L_PRIVATE})
  set_property(GLOBAL APPEND PROPERTY ORVANE_INCLUDE_ROOTS ${root})
endfunction()
