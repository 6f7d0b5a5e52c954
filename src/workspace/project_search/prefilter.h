#pragma once
// A quick look at a file's raw bytes that tells when a literal query cannot match its text, so
// that most files of a search are never decoded nor handed to the regex engine.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orv::workspace::project_search {

enum class Folding { None, Ascii };

// A stretch of the literal that any hit must contain byte for byte (ASCII case aside, when case
// is ignored), even in the raw bytes: one without a line feed, as CR LF turns into LF, and
// without U+FFFD, which stands for bytes that were not UTF-8. With case ignored, the stretch holds
// only ASCII characters that nothing outside ASCII folds to.
class Prefilter {
public:
    // None when no such stretch exists: every file must then be searched.
    [[nodiscard]] static std::optional<Prefilter> make(std::string_view literal, Folding);

    [[nodiscard]] bool may_match(std::string_view bytes) const;

private:
    Prefilter(std::string needle, Folding folding);
    [[nodiscard]] bool needle_at(const char* bytes) const;

    std::string m_needle;    // lower case when folding
    std::size_t m_rare = 0;  // the byte looked for first, the rarest of the needle
    Folding m_folding = Folding::None;
};

}  // namespace orv::workspace::project_search
