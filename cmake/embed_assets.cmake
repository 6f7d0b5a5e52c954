# Builds the generator of the embedded asset table and sets ORV_ASSET_TABLE to the generated
# source. The table holds the application icons, language icons and theme files under assets/,
# plus the general icons, which come from the pinned lucide-static package, and the diagram fonts.

set(ORV_LUCIDE_ICONS
  arrow-big-up arrow-down arrow-left arrow-right arrow-up book-open braces case-sensitive check
  chevron-down chevron-left chevron-right chevron-up circle-alert circle-check circle-dot circle-x
  clock code columns-2 command external-link eye-off eye file-code file-diff file-image file-json file-search
  file-terminal file-text file-type file filter folder-git-2 folder-open folder git-branch
  git-commit-vertical git-merge git-pull-request hash info keyboard layout-grid list-checks list-tree
  lock maximize-2 message-square-plus message-square minus moon option panel-left pencil pin plus
  refresh-cw regex rows-2 save search settings square-chevron-right square-split-horizontal
  square-split-vertical sun table tag trash-2 triangle-alert user whole-word wrap-text x)

set(assets_root ${PROJECT_SOURCE_DIR}/assets)
file(GLOB_RECURSE asset_files CONFIGURE_DEPENDS
  ${assets_root}/app-icons/*.png ${assets_root}/icons/*.svg ${assets_root}/themes/*.toml)

set(asset_manifest "")
set(asset_inputs "")
foreach(file IN LISTS asset_files)
  file(RELATIVE_PATH relative ${assets_root} ${file})
  string(APPEND asset_manifest "${relative}\t${file}\n")
  list(APPEND asset_inputs ${file})
endforeach()
foreach(icon IN LISTS ORV_LUCIDE_ICONS)
  set(file ${ORV_NODE_MODULES}/lucide-static/icons/${icon}.svg)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "lucide-static has no icon ${icon}: run scripts/bootstrap")
  endif()
  string(APPEND asset_manifest "icons/${icon}.svg\t${file}\n")
  list(APPEND asset_inputs ${file})
endforeach()

# The two diagram fonts come from the pinned @expo-google-fonts/figtree package. A tree without
# them still builds; the program then logs that it could not load them.
foreach(weight IN ITEMS "500Medium;Medium" "600SemiBold;SemiBold")
  list(GET weight 0 folder)
  list(GET weight 1 name)
  set(font "")
  foreach(candidate IN ITEMS ${ORV_NODE_MODULES}/@expo-google-fonts/figtree/${folder}/Figtree_${folder}.ttf
                             ${ORV_NODE_MODULES}/@expo-google-fonts/figtree/Figtree_${folder}.ttf)
    if(NOT font AND EXISTS ${candidate})
      set(font ${candidate})
    endif()
  endforeach()
  if(font)
    string(APPEND asset_manifest "fonts/Figtree-${name}.ttf\t${font}\n")
    list(APPEND asset_inputs ${font})
  else()
    message(WARNING "@expo-google-fonts/figtree has no Figtree ${name}: run scripts/bootstrap")
  endif()
endforeach()

set(manifest_file ${CMAKE_CURRENT_BINARY_DIR}/asset_manifest.txt)
file(CONFIGURE OUTPUT ${manifest_file} CONTENT "${asset_manifest}" @ONLY)

add_executable(orv_embed_assets ${PROJECT_SOURCE_DIR}/tools/embed_assets.cpp)
target_compile_options(orv_embed_assets PRIVATE ${ORV_WARNINGS})
target_link_libraries(orv_embed_assets PRIVATE OpenSSL::Crypto)

set(ORV_ASSET_TABLE ${CMAKE_CURRENT_BINARY_DIR}/asset_table.cpp)
add_custom_command(
  OUTPUT ${ORV_ASSET_TABLE}
  COMMAND orv_embed_assets ${manifest_file} ${ORV_ASSET_TABLE}
  DEPENDS orv_embed_assets ${manifest_file} ${asset_inputs}
  COMMENT "Embedding assets"
  VERBATIM)
