# Writes OUTPUT: a C++ source defining published_query() over the files in QUERIES (a list
# separated by "|"), whose order is the order of the PublishedQuery enumeration. Runs with
# cmake -P at build time, so an updated grammar package updates the program.
string(REPLACE "|" ";" files "${QUERIES}")
set(arrays "")
set(views "")
set(index 0)
foreach(file IN LISTS files)
  file(READ ${file} bytes HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${bytes}")
  string(APPEND arrays "constexpr char query_${index}[] = \"${escaped}\";\n")
  string(APPEND views "    std::string_view(query_${index}, sizeof query_${index} - 1),\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from the grammar packages' highlight queries; do not edit.
#include \"syntax/published_queries.h\"

#include <array>

namespace orv::syntax {

namespace {

${arrays}
constexpr std::array<std::string_view, ${index}> queries{
${views}};

static_assert(queries.size() == published_query_count);

} // namespace

std::string_view published_query(PublishedQuery query) { return queries.at(static_cast<std::size_t>(query)); }

} // namespace orv::syntax
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
