// Memory of an opened file: the file is read by the editor's own loader into a buffer, shown in a
// window with the editor's display and highlighter, and left until loading and highlighting have
// finished. Prints the peak resident size (VmHWM), the resident size once settled (VmRSS) and
// their ratios to the file's size, with the time to the first coloured frame.
//
//   bench_memory generate DIR   writes plain.txt (1 GiB), large.c (100 MB), medium.c (10 MB, parsed
//                               whole on the worker), small.c (1 MB), one_line.json (47 MB)
//   bench_memory measure FILE   opens one file in this process and reports on it
//
// Also prints the resident size once the file is read, and the heap's bytes in use and held free
// once settled, which tell live data from memory the allocator keeps without returning it.
//
// One file per process, so that each peak is that file's own; bench/memory.sh runs them all.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "actions.h"
#include "config.h"
#include "editor/editor.h"
#include "editor/view.h"
#include "framework/test_app.h"
#include "framework/window.h"
#include "keymap.h"
#include "settings.h"
#include "syntax/cache/cache.h"
#include "syntax/language.h"

namespace fw = orv::framework;
using orv::editor::Editor;
using Clock = std::chrono::steady_clock;

namespace {

// ---- generated files that look like real ones ----

struct Random {
    // A fixed start makes each generator give the same sequence, so the same words and lengths
    // come out on every run. It must not be zero, since shifts and xors would keep it zero for
    // ever.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    // Each step xors the state with a shifted copy of itself, which can be undone, so a nonzero
    // state never turns into zero. The new state is itself the result.
    std::uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // Gives 0 to n - 1 by remainder; n must not be zero.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

// No word holds a quote or a backslash, so write_json can put them between quotes without
// escaping.
constexpr std::string_view words[] = {
    "the",    "of",      "and",      "to",       "in",       "a",       "is",         "that",    "for",     "it",
    "as",     "was",     "with",     "be",       "by",       "on",      "not",        "he",      "this",    "are",
    "or",     "his",     "from",     "at",       "which",    "but",     "have",       "an",      "had",     "they",
    "river",  "morning", "window",   "letter",   "harbour",  "quietly", "remembered", "between", "station", "evening",
    "garden", "carried", "northern", "question", "answered", "through", "village",    "winter",
};

// Writes exactly target bytes of prose lines, with a blank line now and then to part the
// paragraphs.
void write_plain(const std::string& path, std::size_t target)
{
    std::ofstream out(path, std::ios::binary);
    Random random;
    std::string line;
    std::size_t written = 0;
    while (written < target) {
        line.clear();
        // 30 to 119 characters. Words are added until the line reaches that length, so the last
        // one may run past it: at 118 of 119, a space and "remembered" make 129.
        const std::size_t length = 30 + random.below(90);
        while (line.size() < length) {
            if (!line.empty())
                line += ' ';
            line += words[random.below(std::size(words))];
        }
        line += random.below(4) == 0 ? ".\n" : "\n";
        if (random.below(12) == 0)
            line += '\n';
        // Cuts the last line to the bytes still owed, so it may end in the middle of a word and
        // without a newline. The loop condition keeps written below target here, so the
        // subtraction cannot wrap.
        line.resize(std::min(line.size(), target - written));
        out << line;
        written += line.size();
    }
}

// Writes whole functions until target is reached, so the file ends on a complete one and runs a
// little over. The number in each name keeps the functions distinct.
void write_c(const std::string& path, std::size_t target)
{
    std::ofstream out(path, std::ios::binary);
    out << "#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n\n"
           "struct record {\n    int id;\n    double value;\n    const char *name;\n    struct record *next;\n};\n\n";
    // The header above is not counted, so the file is longer than target by that much too.
    std::size_t written = 0;
    std::string unit;
    for (std::size_t i = 0; written < target; ++i) {
        const std::string n = std::to_string(i);
        // For i = 100 the function tests r->id % 6 (100 % 97 + 3) and multiplies by 9.5 (100 % 13
        // is 9). The + 3 keeps the generated modulus between 3 and 99, never zero.
        unit = "/* Walks the list and folds every record whose id falls in bucket " + n +
               ". */\n"
               "static int fold_bucket_" +
               n +
               "(struct record *head, double *total)\n{\n"
               "    int count = 0;\n"
               "    for (struct record *r = head; r != NULL; r = r->next) {\n"
               "        if (r->id % " +
               std::to_string(i % 97 + 3) +
               " != 0)\n"
               "            continue;\n"
               "        *total += r->value * " +
               std::to_string(i % 13) +
               ".5;\n"
               "        if (strcmp(r->name, \"bucket-" +
               n +
               "\") == 0)\n"
               "            printf(\"found %s at %d\\n\", r->name, r->id);\n"
               "        count++;\n"
               "    }\n"
               "    return count;\n}\n\n";
        out << unit;
        written += unit.size();
    }
}

// Writes one array with no newline anywhere, so the whole file is a single line. Items are written
// whole, so the size passes target by less than one item and the closing bracket.
void write_json(const std::string& path, std::size_t target)
{
    std::ofstream out(path, std::ios::binary);
    Random random;
    out << '[';
    std::size_t written = 1;
    std::string item;
    for (std::size_t i = 0; written < target; ++i) {
        // Each call draws a new word. Chained member calls run from left to right, so the draws
        // follow the order of the text and the output stays repeatable.
        const auto word = [&] { return words[random.below(std::size(words))]; };
        item.clear();
        if (i != 0)
            item += ',';
        item.append("{\"id\":").append(std::to_string(i));
        item.append(",\"name\":\"").append(word()).append(" ").append(word());
        item.append("\",\"active\":").append(random.below(2) ? "true" : "false");
        item.append(",\"score\":").append(std::to_string(random.below(10000))).append(".25");
        item.append(",\"tags\":[\"").append(word()).append("\",\"").append(word());
        item.append("\"],\"address\":{\"city\":\"").append(word());
        // 10000 to 99998, so the code has five digits without padding.
        item.append("\",\"zip\":\"").append(std::to_string(10000 + random.below(89999)));
        item.append("\"},\"parent\":null}");
        out << item;
        written += item.size();
    }
    out << "]";
}

// ---- measuring ----

std::uint64_t status_kib(std::string_view field)
{
    // Reads one field of the kernel's report on this process, in KiB, or 0 when the field or the
    // report is missing.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon must follow at once, so that a field does not match a longer name beginning
        // with it. From "VmRSS:   1234 kB" stoull skips the blanks, reads 1234 and stops before
        // the unit.
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::stoull(line.substr(field.size() + 1));
    }
    return 0;
}

// The window's root view: it owns no text, only the handle of the editor that it draws over the
// whole window.
struct Root {
    fw::Entity<Editor> editor;
    fw::Div render(fw::Window& window, fw::Context<Root>& cx)
    {
        return fw::div().size_full().child(orv::editor::render_editor(editor, window, cx.app()));
    }
};

// Whether the rows on screen have colours.
bool visible_coloured(const Editor& editor)
{
    const auto* highlighter = editor.highlighter();
    if (!highlighter)
        return false;
    const auto& buffer = editor.buffer();
    const auto& view = editor.view();
    const auto start = buffer.line_start(view.top_line);
    // At least one row is asked for, so the range is not empty when the view reports no visible
    // rows.
    const auto end = buffer.line_start(view.top_line + std::max<std::uint64_t>(view.visible_rows, 1));
    // The range is capped at 65,536 from its start: in a file of one long line, the end of the
    // row's line can be the end of the file.
    return !highlighter->highlights(start, std::min<std::uint64_t>(end, start + 65536), buffer).empty();
}

int measure(const std::string& path)
{
    // The clock starts before the app is set up, so every time reported includes the settings, the
    // keymap and the warming of the grammars.
    const auto start = Clock::now();
    const auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
    fw::TestApp app;
    app.set_global(orv::settings::Settings(orv::config::Config{}, std::nullopt, orv::theme::Appearance::Dark));
    orv::actions::register_all(app.actions());
    (void)orv::keymap::install(orv::config::Config{}, app);
    app.set_global(orv::editor::HighlighterSource{orv::editor::make_syntax_highlighter});
    const std::filesystem::path paths[] = {path};
    orv::syntax::cache::warm_grammars(paths);

    auto buffer = orv::text::Buffer::from_file(path);
    if (!buffer) {
        std::fprintf(stderr, "%s\n", buffer.error().message.c_str());
        return 1;
    }
    // Taken now because the buffer is moved into the editor below and can't be asked afterwards.
    const std::uint64_t file_bytes = buffer->text().size();
    const double loaded_ms = since();
    // Read before the window and the editor exist, so it shows the cost of the loaded text apart
    // from display and highlighting.
    const std::uint64_t loaded_kib = status_kib("VmRSS");
    const auto language = orv::syntax::language_for_path(path);
    // Filled in by the window's callback and kept out here, so that the loop below can look at the
    // same editor that Root draws.
    fw::Entity<Editor> editor;
    fw::WindowOptions options;
    options.size = {1200, 800};
    fw::Window& window = app.open_window(options, [&](fw::Window& w, fw::App& a) {
        editor = a.new_entity<Editor>([&](fw::Context<Editor>& cx) {
            // The buffer is moved, not copied: a second copy of the text would count in the peak.
            auto state = Editor::with_buffer(std::move(*buffer), language, orv::editor::EditorMode::full(), w, cx);
            state.set_focus_requested(true);
            return state;
        });
        return fw::AnyView(a.new_entity<Root>([&](auto&) { return Root{editor}; }));
    });

    // Pending tasks run before the drawing, so the frame shows what they have just delivered.
    const auto frame = [&] {
        static_cast<fw::TestDispatcher&>(app.dispatcher()).run_until_parked();
        window.draw();
    };
    // Stays empty if no colour ever shows, as with plain text, and is then printed as "-".
    std::optional<double> first_colours_ms;
    double settled_ms = 0;
    // The grammar loads in the background: until it is ready the editor may have no highlighter.
    const bool highlighted = language != orv::syntax::LanguageId::PlainText;
    // Bounds the wait if highlighting never finishes; settled_ms is then the time at which the
    // loop gave up.
    const auto deadline = Clock::now() + std::chrono::minutes(10);
    for (;;) {
        frame();
        const auto& e = editor.read(app);
        if (!first_colours_ms && visible_coloured(e))
            first_colours_ms = since();
        const auto* h = e.highlighter();
        // Plain text is settled after its first frame. Other languages need a highlighter that is
        // present, has no pending changes, reports itself settled and has coloured the visible
        // rows at least once.
        const bool settled = !highlighted || (h && !h->dirty() && h->is_settled() && first_colours_ms);
        if (settled || Clock::now() > deadline) {
            settled_ms = since();
            break;
        }
        // Leaves the processor to the background work between polls, at the price of about 2 ms in
        // the precision of both times.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Settle: a few more frames over two seconds, as an idle window would draw.
    for (int i = 0; i < 20; ++i) {
        // These frames come after settled_ms is taken, so they affect the memory figures and not
        // the time.
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double mib = 1024.0 * 1024.0;
    // The kernel's high-water mark covers the process from its start, the app's own memory
    // included, so small files show large ratios.
    const double peak = static_cast<double>(status_kib("VmHWM")) * 1024.0;
    const double steady = static_cast<double>(status_kib("VmRSS")) * 1024.0;
    const double size = static_cast<double>(file_bytes);
    // uordblks counts bytes in use in the arenas and hblkhd those in blocks mapped on their own,
    // where large buffers go; in use is their sum. fordblks is free memory still held by the
    // allocator.
    const struct mallinfo2 heap = mallinfo2();
    std::printf("%-16s size %8.1f MiB  loaded %7.0f ms  first colours %7s ms  settled %7.0f ms  "
                "peak %7.1f MiB (%.2fx)  steady %7.1f MiB (%.2fx)  read %7.1f MiB  heap in use %7.1f MiB  "
                "held free %7.1f MiB\n",
                std::filesystem::path(path).filename().c_str(), size / mib, loaded_ms,
                first_colours_ms ? std::to_string(static_cast<long>(*first_colours_ms)).c_str() : "-", settled_ms,
                peak / mib, peak / size, steady / mib, steady / size, static_cast<double>(loaded_kib) / 1024.0,
                static_cast<double>(heap.uordblks + heap.hblkhd) / mib, static_cast<double>(heap.fordblks) / mib);
    return 0;
}

}  // namespace

// Exits with 0 on success, 1 when the file can't be read and 2 on wrong arguments.
int main(int argc, char** argv)
{
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "generate" && argc == 3) {
        const std::string dir = argv[2];
        // DIR must exist already, since opening a stream creates files but not folders.
        write_plain(dir + "/plain.txt", std::size_t{1} << 30);
        write_c(dir + "/large.c", 100'000'000);
        write_c(dir + "/medium.c", 10'000'000);
        write_c(dir + "/small.c", 1'000'000);
        write_json(dir + "/one_line.json", 47'000'000);
        return 0;
    }
    if (command == "measure" && argc == 3)
        return measure(argv[2]);
    std::fputs("usage: bench_memory generate DIR | measure FILE\n", stderr);
    return 2;
}
