// Key bindings as users write them: keystroke sequences (which must write back to themselves),
// the user's "Context: keys" form and its shifted spellings, context predicates, the contexts
// elements declare, and matching typed keystrokes against the binding. The first line holds the
// keystrokes, the second the predicate, every further line one context of the path, root first.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "framework/action.h"
#include "framework/keymap.h"
#include "keymap.h"

namespace {

using namespace orv;
using namespace orv::framework;

struct Probe : ActionType<Probe> {
    static constexpr std::string_view action_name = "fuzz::Probe";
};

std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start <= text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

void check_keystrokes(std::string_view source)
{
    for (const auto platform : {KeyPlatform::Linux, KeyPlatform::MacOS}) {
        const auto strokes = Keystroke::parse_sequence(source, platform);
        if (!strokes)
            continue;
        for (const auto& stroke : *strokes) {
            verify(stroke.matches(stroke), "a keystroke matches itself");
            // Only where "cmd" is not Ctrl does every stroke have a spelling of its own.
            if (platform != KeyPlatform::MacOS)
                continue;
            const auto again = Keystroke::parse(stroke.to_string(), platform);
            verify(again.has_value() && *again == stroke, "a keystroke reads back from its text");
        }
    }
    (void)Keystroke::parse(source);
    const auto user = keymap::parse_user_key(source);
    for (const auto& spelling : keymap::spellings(user.keystrokes))
        (void)Keystroke::parse_sequence(spelling);
    keymap::context_for_action(source);
    keymap::shifted_symbol(source);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(data), size));
    check_keystrokes(lines[0]);

    std::vector<KeyContext> path;
    for (std::size_t i = 2; i < lines.size(); ++i)
        if (auto context = KeyContext::parse(lines[i]))
            path.push_back(std::move(*context));

    std::optional<std::string_view> predicate_source;
    bool applies = true;
    if (lines.size() > 1) {
        predicate_source = lines[1];
        if (const auto predicate = ContextPredicate::parse(lines[1])) {
            const auto depth = predicate->depth_of(path);
            verify(!depth || (*depth > 0 && *depth <= path.size() && predicate->eval(std::span(path).first(*depth))),
                   "a predicate holds on the prefix it names");
            applies = depth.has_value();
        }
    }

    auto binding = KeyBinding::create(lines[0], std::make_unique<Probe>(), predicate_source);
    if (!binding)
        return 0;
    const auto typed = binding->keystrokes;
    Keymap keymap;
    keymap.add_bindings({std::move(*binding)});
    const auto match = keymap.match(typed, path);
    verify(match.actions.size() == match.depths.size(), "one depth per matched action");
    verify(match.actions.size() == (applies ? 1U : 0U), "a binding matches its own keystrokes where it applies");
    return 0;
}
