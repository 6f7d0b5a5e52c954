# Writes OUTPUT: a C++ source defining manifest_texts() over the files in MANIFESTS (a list
# separated by "|"), in that order. Runs with cmake -P at build time, so an edited manifest is
# carried by the next build.
string(REPLACE "|" ";" files "${MANIFESTS}")
set(arrays "")
set(views "")
set(index 0)
foreach(file IN LISTS files)
  file(READ ${file} bytes HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${bytes}")
  string(APPEND arrays "constexpr char manifest_${index}[] = \"${escaped}\";\n")
  string(APPEND views "    std::string_view(manifest_${index}, sizeof manifest_${index} - 1),\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from src/zemlang_cases/manifests; do not edit.
#include \"zemlang_cases/zemlang_cases.h\"

#include <array>

namespace orv::zemlang_cases {

namespace {

${arrays}
constexpr std::array<std::string_view, ${index}> texts{
${views}};

} // namespace

std::span<const std::string_view> manifest_texts() { return texts; }

} // namespace orv::zemlang_cases
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
