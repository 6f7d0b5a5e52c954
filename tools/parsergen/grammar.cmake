# orv_grammar(<name> GRAMMAR <grammar.js> [SCANNER <scanner.c>] [COMMITTED <folder>]
#             [INCLUDES <folders>...])
#
# Makes the static library orv_grammar_<name> holding the generated parser of a grammar (and its
# external scanner). Without COMMITTED the parser is generated into the build tree whenever the
# grammar or the generator changes. With COMMITTED the parser.c committed in <folder> is
# compiled; the target regenerate_<name> rewrites it there, and the test
# <name>_parser_is_current checks that regeneration reproduces the committed bytes.
find_program(ORV_NODE node REQUIRED)
set(ORV_PARSERGEN_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")

function(orv_grammar name)
  cmake_parse_arguments(ARG "" "GRAMMAR;SCANNER;COMMITTED" "INCLUDES" ${ARGN})
  set(ORV_PARSERGEN_DSL ${ORV_PARSERGEN_DIR}/dsl.js)
  set(ORV_PARSER_H ${ORV_NODE_MODULES}/tree-sitter/vendor/tree-sitter/lib/src/parser.h)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/grammar_${name})
  file(MAKE_DIRECTORY ${work}/include/tree_sitter)
  configure_file(${ORV_PARSER_H} ${work}/include/tree_sitter/parser.h COPYONLY)
  set(generate_commands
    COMMAND ${ORV_NODE} ${ORV_PARSERGEN_DSL} ${ARG_GRAMMAR} > ${work}/grammar.json
    COMMAND $<TARGET_FILE:orv-parsergen> ${work}/grammar.json ${work}/out)
  if(ARG_COMMITTED)
    set(parser_c ${ARG_COMMITTED}/parser.c)
    add_custom_target(regenerate_${name}
      ${generate_commands}
      COMMAND ${CMAKE_COMMAND} -E copy ${work}/out/parser.c ${work}/out/node-types.json ${ARG_COMMITTED}
      DEPENDS orv-parsergen ${ARG_GRAMMAR} ${ORV_PARSERGEN_DSL}
      COMMENT "Regenerating the ${name} parser in ${ARG_COMMITTED}")
    if(ORV_TESTS)
      add_test(NAME ${name}_parser_is_current
        COMMAND ${CMAKE_COMMAND} -DNODE=${ORV_NODE} -DDSL=${ORV_PARSERGEN_DSL} -DGRAMMAR=${ARG_GRAMMAR}
                -DGENERATOR=$<TARGET_FILE:orv-parsergen> -DWORK=${work}/check -DCOMMITTED=${ARG_COMMITTED}
                -P ${ORV_PARSERGEN_DIR}/check_generated.cmake)
    endif()
  else()
    set(parser_c ${work}/out/parser.c)
    add_custom_command(OUTPUT ${parser_c} ${work}/out/node-types.json
      ${generate_commands}
      DEPENDS orv-parsergen ${ARG_GRAMMAR} ${ORV_PARSERGEN_DSL}
      COMMENT "Generating the ${name} parser")
    add_custom_target(grammar_json_${name} DEPENDS ${parser_c})
  endif()
  add_library(orv_grammar_${name} STATIC ${parser_c} ${ARG_SCANNER})
  target_include_directories(orv_grammar_${name} PRIVATE ${work}/include ${ARG_INCLUDES})
  target_link_libraries(orv_grammar_${name} PUBLIC tree_sitter)
  set_target_properties(orv_grammar_${name} PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)
  target_compile_options(orv_grammar_${name} PRIVATE -w)
endfunction()
