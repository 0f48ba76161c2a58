# orvane_variant(NAME IDENTIFIER id PRODUCTION origin STORAGE origin API origin DOMAIN domain PUBKEY key
#                [INSECURE_TRANSPORT] [LOCAL_TESTS] [VERSION version] [SIGNIN origin...])
#
# A variant is the deployment values plus the assets they shape (the splash
# page names the production origin), an object library orvane_variant_NAME
# that a program links beside orvane_lib.
# INSECURE_TRANSPORT (loopback variants) lets updates come over plain http;
# LOCAL_TESTS (test builds) also embeds tests/site/local under /e2e, so tests
# can run script in a page with the app origin, and turns on the engine's
# stand-in capture devices. VERSION defaults to the project's; SIGNIN lists
# the extra origins the main window may show.
file(GLOB_RECURSE ORVANE_LOCAL_TEST_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/site/local/*)

function(orvane_variant name)
  cmake_parse_arguments(V "INSECURE_TRANSPORT;LOCAL_TESTS" "IDENTIFIER;PRODUCTION;STORAGE;API;DOMAIN;PUBKEY;VERSION"
    "SIGNIN" ${ARGN})
  foreach(required IDENTIFIER PRODUCTION STORAGE API DOMAIN PUBKEY)
    if(NOT DEFINED V_${required})
      message(FATAL_ERROR "orvane_variant(${name}): ${required} is missing")
    endif()
  endforeach()
  if(V_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orvane_variant(${name}): unknown arguments ${V_UNPARSED_ARGUMENTS}")
  endif()
  string(REPLACE ";" "," signin "${V_SIGNIN}")
  set(version ${PROJECT_VERSION})
  if(V_VERSION)
    set(version ${V_VERSION})
  endif()
  set(insecure 0)
  if(V_INSECURE_TRANSPORT)
    set(insecure 1)
  endif()
  set(local_tests 0)
  set(out ${GEN}/${name})
  set(extra)
  set(extra_deps)
  if(V_LOCAL_TESTS)
    set(local_tests 1)
    set(extra "+/e2e=${CMAKE_SOURCE_DIR}/tests/site/local")
    set(extra_deps ${ORVANE_LOCAL_TEST_FILES})
  endif()
  add_custom_command(
    OUTPUT ${out}/assets.cpp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND orvane-embed assets ${out}/assets.cpp ${CMAKE_SOURCE_DIR}/ui/dist
            "ORVANE_PRODUCTION_ORIGIN=${V_PRODUCTION}" ${extra}
    DEPENDS orvane-embed ${ORVANE_UI_FILES} ${extra_deps})
  add_library(orvane_variant_${name} OBJECT ${CMAKE_SOURCE_DIR}/src/core/deployment.cpp ${out}/assets.cpp)
  # What its two files need; the programs link the rest.
  target_link_libraries(orvane_variant_${name} PUBLIC orvane_web)
  target_compile_definitions(orvane_variant_${name} PRIVATE
    ORVANE_APP_IDENTIFIER="${V_IDENTIFIER}" ORVANE_PRODUCTION_ORIGIN="${V_PRODUCTION}"
    ORVANE_STORAGE_ORIGIN="${V_STORAGE}" ORVANE_API_ORIGIN="${V_API}" ORVANE_DOMAIN="${V_DOMAIN}"
    ORVANE_UPDATER_PUBKEY="${V_PUBKEY}" ORVANE_UPDATER_INSECURE_TRANSPORT=${insecure} ORVANE_VERSION="${version}"
    # The engine's mock capture devices are a setting of test builds alone.
    ORVANE_MOCK_CAPTURE_DEVICES=${local_tests} ORVANE_SIGNIN_ORIGINS="${signin}")
endfunction()
