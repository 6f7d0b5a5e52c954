#pragma once
// One-line editing cases: "|" is a caret, «…» a selection with its anchor at « and its head at
// », and »…« one whose head comes first. A case runs a command on the marked text and prints the
// text with the selections that result.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support.h"

namespace orv::editor::test {

constexpr std::string_view open_mark = "\xC2\xAB";   // «
constexpr std::string_view close_mark = "\xC2\xBB";  // »

struct Marked {
    std::string text;
    std::vector<text::Selection> selections;
};

inline Marked parse_marked(std::string_view marked)
{
    Marked out;
    std::optional<std::pair<std::uint64_t, bool>> pending;  // offset of the first mark, forward?
    for (std::size_t i = 0; i < marked.size();) {
        const auto rest = marked.substr(i);
        if (rest.front() == '|') {
            out.selections.push_back(caret(out.text.size()));
            ++i;
        } else if (rest.starts_with(open_mark) || rest.starts_with(close_mark)) {
            const bool open = rest.starts_with(open_mark);
            const auto here = static_cast<std::uint64_t>(out.text.size());
            if (!pending) {
                pending = {here, open};
            } else {
                out.selections.push_back(pending->second ? range(pending->first, here) : range(here, pending->first));
                pending.reset();
            }
            i += open_mark.size();
        } else {
            out.text.push_back(rest.front());
            ++i;
        }
    }
    return out;
}

inline std::string render_marked(const std::string& text, const std::vector<text::Selection>& selections)
{
    std::string out;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        for (const auto& s : selections) {
            if (s.is_caret() && s.head == i)
                out += '|';
            else if (!s.is_caret() && s.start() == i)
                out += s.is_forward() ? open_mark : close_mark;
            else if (!s.is_caret() && s.end() == i)
                out += s.is_forward() ? close_mark : open_mark;
        }
        if (i < text.size())
            out += text[i];
    }
    return out;
}

using Command = std::function<void(Editor&, framework::Context<Editor>&)>;

inline std::string marked_state(const Harness& h)
{
    return render_marked(h.text(), h.read().selections().selections());
}

// Opens the marked text, selects its marks (the last one primary) and runs the command.
inline void load_marked(Harness& h, std::string_view marked)
{
    auto m = parse_marked(marked);
    h.open(text::Buffer(m.text), h.read().mode(), h.read().language());
    const auto primary = m.selections.empty() ? 0 : m.selections.size() - 1;
    h.select(std::move(m.selections), primary);
}

inline std::string run_marked(std::string_view marked, const Command& command,
                              syntax::LanguageId language = syntax::LanguageId::PlainText, config::Config config = {})
{
    Harness h("", EditorMode::full(), language, std::move(config));
    h.open(text::Buffer(""), EditorMode::full(), language);
    load_marked(h, marked);
    h.update([&](Editor& e, auto& cx) { command(e, cx); });
    return marked_state(h);
}

// The configuration of a user who indents with tabs.
inline config::Config tabs_config()
{
    config::Config c;
    c.indent = config::Indent::Tabs;
    return c;
}

// Wraps a command function as a command.
template <class R>
Command action(R (*command)(Editor&, framework::Context<Editor>&))
{
    return [command](Editor& e, framework::Context<Editor>& cx) { command(e, cx); };
}

}  // namespace orv::editor::test
