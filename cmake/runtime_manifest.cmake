# The OCR engine runtime manifest built into the program, as a generated header. Included by the
# build for its own setting; run as a script (cmake -DMANIFEST_FILE=<json file> -DOUT=<header>
# -P runtime_manifest.cmake) for a manifest that is only known once an archive has been packed.

function(qlx_write_runtime_manifest text out)
  string(STRIP "${text}" text)
  if(NOT text STREQUAL "")
    string(JSON type ERROR_VARIABLE json_error TYPE "${text}")
    if(json_error OR NOT type STREQUAL "OBJECT")
      message(FATAL_ERROR "The runtime manifest must be a JSON object: ${json_error}")
    endif()
    if(text MATCHES "\\)qlxmanifest\"")
      message(FATAL_ERROR "The runtime manifest cannot hold the text )qlxmanifest\"")
    endif()
  endif()
  set(QLX_RUNTIME_MANIFEST_TEXT "${text}")
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/runtime_manifest_text.h.in ${out} @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ ${MANIFEST_FILE} manifest_text)
  qlx_write_runtime_manifest("${manifest_text}" ${OUT})
endif()
