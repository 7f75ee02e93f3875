# Stages the front end for embedding: ui/ as it is (without ui/app/), app.js
# assembled from ui/app/*.js in name order with the command catalogue written
# in as the script "04-command-catalogue.js", and the vendored QR encoder.
# cmake -DUI_DIR=... -DNODE_MODULES=... -DCOMMAND_CATALOGUE=... -DOUT_DIR=... -P stage_frontend.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT COMMAND_CATALOGUE OR NOT EXISTS "${COMMAND_CATALOGUE}")
  message(FATAL_ERROR "stage_frontend: command catalogue not found: '${COMMAND_CATALOGUE}'")
endif()
file(READ ${COMMAND_CATALOGUE} catalogue)
string(STRIP "${catalogue}" catalogue)
# Refuses a catalogue that is not a JSON array.
string(JSON catalogue_type ERROR_VARIABLE catalogue_error TYPE "${catalogue}")
if(catalogue_error OR NOT catalogue_type STREQUAL "ARRAY")
  message(FATAL_ERROR "stage_frontend: ${COMMAND_CATALOGUE} is not a JSON array: ${catalogue_error}")
endif()
set(catalogue_script_name "04-command-catalogue.js")
set(catalogue_script "// Written by the build from the command catalogue: every command of the core
// with its kind and argument keys, read by callCommand (05-commands.js).
const COMMAND_CATALOGUE_SOURCE = ${catalogue};
")

file(REMOVE_RECURSE ${OUT_DIR})
file(MAKE_DIRECTORY ${OUT_DIR})
file(GLOB_RECURSE files RELATIVE ${UI_DIR} ${UI_DIR}/*)
foreach(f ${files})
  if(f MATCHES "^app/" OR f MATCHES "(^|/)\\.")
    continue()
  endif()
  configure_file(${UI_DIR}/${f} ${OUT_DIR}/${f} COPYONLY)
endforeach()
file(GLOB parts ${UI_DIR}/app/*.js)
if(parts)
  list(SORT parts)
  set(app "")
  set(catalogue_written FALSE)
  foreach(p ${parts})
    get_filename_component(file_name ${p} NAME)
    if(NOT catalogue_written AND file_name STRGREATER catalogue_script_name)
      string(APPEND app "${catalogue_script}")
      set(catalogue_written TRUE)
    endif()
    file(READ ${p} text)
    string(APPEND app "${text}")
  endforeach()
  if(NOT catalogue_written)
    string(APPEND app "${catalogue_script}")
  endif()
  file(WRITE ${OUT_DIR}/app.js "${app}")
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
  agent-adapter-policy.js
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
