# quendaro_embed_assets(<target> DIR <folder> FUNCTION <name> [FILES <file>...])
#   Compiles into <target> the function `const quendaro::AssetTable& <name>()`
#   (namespace quendaro) holding every file under <folder> as one brotli stream
#   each, keyed by "/" + its relative path. A missing folder gives an empty table.
#   FILES names the files instead, for files made while building.
function(quendaro_embed_assets target)
  cmake_parse_arguments(E "" "DIR;FUNCTION" "FILES" ${ARGN})
  set(files "${E_FILES}")
  if(NOT files AND EXISTS "${E_DIR}")
    file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${E_DIR}/*")
    list(SORT files)
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${E_FUNCTION}_assets.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND quendaro_embed_assets "${out}" "${E_FUNCTION}" "${E_DIR}" ${files}
    DEPENDS quendaro_embed_assets ${files}
    COMMENT "Embedding ${E_DIR} as ${E_FUNCTION}()"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
