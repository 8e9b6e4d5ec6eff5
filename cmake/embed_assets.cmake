# Writes the C++ table of the front end's files: run as `cmake -DASSET_DIR=... -DOUTPUT=... -P`.
# Each file becomes a string literal of escaped bytes with its path below ASSET_DIR and its
# content type.
file(GLOB_RECURSE asset_files RELATIVE ${ASSET_DIR} ${ASSET_DIR}/*)
list(SORT asset_files)

set(types_html "text/html; charset=utf-8")
set(types_js "text/javascript; charset=utf-8")
set(types_mjs "text/javascript; charset=utf-8")
set(types_css "text/css; charset=utf-8")
set(types_json "application/json")
set(types_map "application/json")
set(types_svg "image/svg+xml")
set(types_png "image/png")
set(types_jpg "image/jpeg")
set(types_ico "image/x-icon")
set(types_woff "font/woff")
set(types_woff2 "font/woff2")
set(types_ttf "font/ttf")
set(types_txt "text/plain; charset=utf-8")
set(types_wasm "application/wasm")

set(body "")
set(rows "")
set(index 0)
foreach(rel ${asset_files})
  if(rel MATCHES "(^|/)\\.")
    continue()
  endif()
  get_filename_component(ext ${rel} LAST_EXT)
  string(SUBSTRING "${ext}" 1 -1 ext)
  string(TOLOWER "${ext}" ext)
  if(DEFINED types_${ext})
    set(type "${types_${ext}}")
  else()
    set(type "application/octet-stream")
  endif()
  file(READ ${ASSET_DIR}/${rel} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(APPEND body "constexpr char kAsset${index}[] =\n\"${escaped}\";\n")
  string(APPEND rows "    {\"${rel}\", \"${type}\", std::string_view(kAsset${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(text "// Generated from ${ASSET_DIR} by cmake/embed_assets.cmake. Do not edit.
#include \"app/assets.h\"

namespace qlx::app {
namespace {
${body}}  // namespace

extern const EmbeddedAsset kEmbeddedAssets[] = {
${rows}};
extern const std::size_t kEmbeddedAssetCount = ${index};

}  // namespace qlx::app
")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${text}")
