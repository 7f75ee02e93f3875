# Stages the front end for embedding: ui/ as it is (without ui/app/), app.js
# bundled from the modules of ui/app/ (tools/page-build/build.mjs, esbuild),
# styles.css assembled from ui/styles.css and the panels' own sheets,
# release-update-policy.js bundled from the release policy module,
# with the command catalogue written in, and the vendored QR encoder.
# cmake -DUI_DIR=... -DNODE_MODULES=... -DCOMMAND_CATALOGUE=... -DOUT_DIR=... -P stage_frontend.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT COMMAND_CATALOGUE OR NOT EXISTS "${COMMAND_CATALOGUE}")
  message(FATAL_ERROR "stage_frontend: command catalogue not found: '${COMMAND_CATALOGUE}'")
endif()
find_program(NODE node REQUIRED)
set(page_build ${CMAKE_CURRENT_LIST_DIR}/../tools/page-build/build.mjs)

file(REMOVE_RECURSE ${OUT_DIR})
file(MAKE_DIRECTORY ${OUT_DIR})
file(GLOB_RECURSE files RELATIVE ${UI_DIR} ${UI_DIR}/*)
foreach(f ${files})
  if(f MATCHES "^app/" OR f MATCHES "(^|/)\\.")
    continue()
  endif()
  configure_file(${UI_DIR}/${f} ${OUT_DIR}/${f} COPYONLY)
endforeach()
if(EXISTS ${UI_DIR}/app/main.js)
  execute_process(
    COMMAND ${NODE} ${page_build} --entry ${UI_DIR}/app/main.js --catalogue ${COMMAND_CATALOGUE} --out ${OUT_DIR}/app.js
            --styles-out ${OUT_DIR}/styles.css --policy-out ${OUT_DIR}/release-update-policy.js
    RESULT_VARIABLE bundle_result)
  if(NOT bundle_result EQUAL 0)
    message(FATAL_ERROR "stage_frontend: the page's modules do not bundle (see above)")
  endif()
endif()
set(qr ${NODE_MODULES}/qrcode-generator/qrcode.js)
if(EXISTS ${qr})
  configure_file(${qr} ${OUT_DIR}/vendor/qrcode-generator.js COPYONLY)
endif()

# Helper scripts that index.html names before their file is in ui/.
# Their script elements are left out of the staged page (so it never loads
# the document in place of a script) and named in the build output. Any
# other script element without its file stops the build; remove a name here
# once its file lands.
set(helper_scripts_to_come
)

if(EXISTS ${OUT_DIR}/index.html)
  file(READ ${OUT_DIR}/index.html page)
  string(REGEX MATCHALL "[ \t]*<script src=\"\\./[^\"]+\"></script>\n?" tags "${page}")
  set(dropped "")
  set(missing "")
  foreach(tag ${tags})
    string(REGEX REPLACE "^[ \t]*<script src=\"\\./([^\"]+)\".*$" "\\1" src "${tag}")
    string(STRIP "${src}" src)
    if(EXISTS ${OUT_DIR}/${src})
      if(src IN_LIST helper_scripts_to_come)
        message(WARNING "stage_frontend: ${src} is now in ui/: remove it from helper_scripts_to_come")
      endif()
    elseif(src IN_LIST helper_scripts_to_come)
      string(REPLACE "${tag}" "" page "${page}")
      list(APPEND dropped ${src})
    else()
      list(APPEND missing ${src})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing_text)
    message(FATAL_ERROR "stage_frontend: index.html names scripts that are not built: ${missing_text}")
  endif()
  if(dropped)
    list(JOIN dropped ", " dropped_text)
    message(STATUS "stage_frontend: script elements left out until their file exists: ${dropped_text}")
  endif()
  file(WRITE ${OUT_DIR}/index.html "${page}")
endif()
