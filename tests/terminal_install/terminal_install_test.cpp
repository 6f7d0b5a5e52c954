/*
 * Runs the terminal command's installer against a throwaway home folder and compares the files it
 * leaves with exact expected text. A Case names a shell, prepares the folder, and states either a
 * part of the error or success; run_case builds a Home, calls setup, runs the install once and
 * then calls check. The bash, fish and zsh tables share that path, and the zsh table needs a real
 * zsh. Further tests execute the installed launcher, check the quoting of desktop entries, and
 * feed the zsh probe from a scripted shell. Cases that make a shell hang also scan /proc for a
 * sleep left running.
 */
#include "terminal_install/terminal_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orv::terminal_install {
namespace {

namespace fs = std::filesystem;

// Gives nullopt for a file that cannot be opened and an empty string for an empty one, so a check
// can tell "not created" from "created empty".
std::optional<std::string> read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write(const fs::path& path, std::string_view text)
{
    // Setups write into nested folders such as .local/share/applications before an install has
    // made them.
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the caller runs a program that reads it. Existing content is replaced.
    std::ofstream(path, std::ios::binary) << text;
}

std::optional<fs::path> zsh_program()
{
    for (const char* candidate : {"/usr/bin/zsh", "/bin/zsh"}) {
        if (::access(candidate, X_OK) == 0)
            return fs::path(candidate);
    }
    return std::nullopt;
}

// Whether any process has this argument on its command line.
// A sleep argument of this test process's own, so that a suite running beside it cannot be
// taken for the sleep it leaves behind.
const std::string& endless_sleep()
{
    // With process id 4321 this gives "1000.4321", which sleep takes as a number of seconds, far
    // longer than the five-second limit that the hanging cases expect. The static keeps one string
    // for the reference handed out.
    static const std::string argument = "1000." + std::to_string(::getpid());
    return argument;
}

bool process_with_argument_now(std::string_view argument)
{
    for (const auto& entry : fs::directory_iterator("/proc")) {
        // Entries of /proc that are not processes have no cmdline below them, and a process may
        // exit between the listing and the read. Both come back as nullopt and are passed over.
        const auto cmdline = read(entry.path() / "cmdline");
        // The kernel separates the arguments in cmdline with NUL bytes, which a std::string holds
        // like other bytes, so a substring search works without splitting them.
        if (cmdline && cmdline->find(argument) != std::string::npos)
            return true;
    }
    return false;
}

// A killed process group's members die asynchronously after its leader is reaped, so a member
// still seen is given a moment before it counts as left behind.
bool process_with_argument(std::string_view argument)
{
    // The five seconds are spent only when the process stays: the loop ends at the first scan that
    // does not find it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (process_with_argument_now(argument)) {
        if (std::chrono::steady_clock::now() > deadline)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// One prepared install: a home folder and an application side by side in a temporary folder, with
// an Install whose paths point at them. Tests change the folder or the Install's fields before
// they call run.
struct Home {
    test::TempDir dir;
    // This initializer reads dir, and members are initialized in the order they are declared, so
    // dir has to stay above it.
    fs::path home = dir.path() / "home";
    fs::path application;
    Install install;

    // The application's folder name is a parameter so that a test can put a shell-special
    // character into the path the launcher has to quote.
    Home(std::string shell, std::string_view app_name = "orv-app")
    {
        fs::create_directories(home);
        application = dir.path() / "apps" / std::string(app_name) / "orv";
        // The application is a script that writes its arguments to the file named by ORV_TEST_OUT.
        // The shell's printf repeats its format for each argument, so the arguments 'a b' and c
        // give the two lines "a b" and "c".
        write(application, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$ORV_TEST_OUT\"\n");
        // A newly written file has no execute permission, and the install refuses an application
        // that cannot be executed. One case takes the permission away again to see that refusal.
        fs::permissions(application, fs::perms::owner_all);
        install.home = home;
        install.application = application;
        install.shell = std::move(shell);
        install.config_home = home / ".config";
        install.data_home = home / ".local/share";
        install.icon_png = "icon bytes";
    }
    fs::path launcher() const { return home / ".local/bin/orv"; }
    std::optional<std::string> file(const std::string& name) const { return read(home / name); }
};

// One row of an install table. Either function may be left empty, in which case run_case skips it.
struct Case {
    std::string_view name;
    std::string_view shell;  // "zsh" is replaced by the real zsh program
    std::function<void(Home&)> setup;
    // Without a value, run must succeed and return the launcher's path. With one, run must fail
    // with a message that contains this text.
    std::optional<std::string_view> error;  // a part of the message, or success
    std::function<void(Home&)> check;
};

void run_case(const Case& c)
{
    SCOPED_TRACE(std::string(c.name));
    // The optional is dereferenced unchecked, so a case with the shell "zsh" may run only after
    // the test has made sure that zsh_program finds one.
    Home home(c.shell == "zsh" ? zsh_program()->string() : std::string(c.shell));
    if (c.setup)
        c.setup(home);
    const auto result = home.install.run();
    if (c.error) {
        // A failed ASSERT returns from run_case alone: this case's check is skipped, and the loop
        // in the test goes on with the next case.
        ASSERT_FALSE(result.has_value());
        EXPECT_NE(result.error().message.find(*c.error), std::string::npos) << result.error().message;
    } else {
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(*result, home.launcher());
    }
    if (c.check)
        c.check(home);
    // No temporary file outlives a run.
    if (fs::exists(home.home / ".local/bin")) {
        // Constructing the iterator throws when the folder is missing, which is the state after a
        // refused install, hence the test for existence before it.
        for (const auto& entry : fs::directory_iterator(home.home / ".local/bin"))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
    }
}

// Owned strings let the cases build expected files with +, such as "x=1\n" + posix.
const std::string posix(posix_block);
const std::string fish(fish_block);

// For bash installs that are refused: neither of the two startup files that a successful run
// creates, nor the launcher, may be left behind.
void expect_untouched_profiles(Home& home)
{
    EXPECT_FALSE(home.file(".profile").has_value());
    EXPECT_FALSE(home.file(".bashrc").has_value());
    EXPECT_FALSE(fs::exists(home.launcher()));
}

TEST(TerminalInstall, BashAndFishStartupFilesLauncherAndDesktopEntry)
{
    // The bash and fish cases name shell paths that nothing here starts or requires to exist, so
    // the table does not skip itself on a machine without these shells.
    const Case cases[] = {
        {"bash without startup files",
         "/bin/bash",
         {},
         std::nullopt,
         [](Home& home) {
             // A login bash reads .profile and an interactive one that is not a login shell reads
             // .bashrc, so both files need the block for the command to be found either way.
             EXPECT_EQ(home.file(".profile"), posix);
             EXPECT_EQ(home.file(".bashrc"), posix);
             EXPECT_EQ(home.file(".local/bin/orv"), launcher_body(home.application));
             EXPECT_EQ(home.file(".local/share/applications/orv.desktop"), desktop_entry(home.launcher()));
             EXPECT_EQ(home.file(".local/share/icons/hicolor/256x256/apps/orv.png"), "icon bytes");
         }},
        {"bash with only .bash_login", "/usr/bin/bash", [](Home& home) { write(home.home / ".bash_login", "x=1\n"); },
         std::nullopt,
         [](Home& home) {
             // A login bash reads the first it finds of .bash_profile, .bash_login and .profile.
             // The block therefore goes after the text of the existing .bash_login, and a .profile
             // beside it would not be read.
             EXPECT_EQ(home.file(".bash_login"), "x=1\n" + posix);
             EXPECT_EQ(home.file(".bashrc"), posix);
             EXPECT_FALSE(home.file(".profile").has_value());
         }},
        {"a second run appends nothing and rewrites the launcher", "/bin/bash",
         [](Home& home) {
             // The first run puts the blocks in place. The launcher is then replaced by one that
             // still begins with launcher_header but starts another path, so the run under test
             // has something of its own to rewrite.
             ASSERT_TRUE(home.install.run());
             write(home.launcher(), std::string(launcher_header) + "exec /old/place \"$@\"\n");
         },
         std::nullopt,
         [](Home& home) {
             EXPECT_EQ(home.file(".profile"), posix);
             EXPECT_EQ(home.file(".bashrc"), posix);
             EXPECT_EQ(home.file(".local/bin/orv"), launcher_body(home.application));
         }},
        {"a block followed by other text is appended again", "/bin/bash",
         [](Home& home) { write(home.home / ".bashrc", posix + "alias x=y\n"); }, std::nullopt,
         [](Home& home) { EXPECT_EQ(home.file(".bashrc"), posix + "alias x=y\n" + posix); }},
        {"fish without XDG_CONFIG_HOME",
         "/usr/bin/fish",
         {},
         std::nullopt,
         [](Home& home) { EXPECT_EQ(home.file(".config/fish/config.fish"), fish); }},
        {"a user's file at the launcher's place", "/bin/bash", [](Home& home) { write(home.launcher(), "mine\n"); },
         "already exists and was not installed by this command",
         [](Home& home) {
             // A file without the launcher's header belongs to the user: it keeps its bytes, and
             // the refusal leaves no .bashrc behind.
             EXPECT_EQ(home.file(".local/bin/orv"), "mine\n");
             EXPECT_FALSE(home.file(".bashrc").has_value());
         }},
        {"a symbolic link at the launcher's place", "/bin/bash",
         [](Home& home) {
             // The link's target begins with launcher_header, so a check that simply followed the
             // link would take it for this command's own launcher. The case expects a refusal,
             // with the link and its target as they were.
             write(home.home / "target", std::string(launcher_header));
             fs::create_directories(home.launcher().parent_path());
             fs::create_symlink(home.home / "target", home.launcher());
         },
         "already exists and was not installed by this command",
         [](Home& home) {
             EXPECT_TRUE(fs::is_symlink(home.launcher()));
             EXPECT_EQ(read(home.home / "target"), std::string(launcher_header));
         }},
        {"a user's own orv.desktop", "/bin/bash",
         [](Home& home) { write(home.home / ".local/share/applications/orv.desktop", "[Desktop Entry]\nName=Mine\n"); },
         "already exists and was not installed by this command",
         [](Home& home) {
             EXPECT_EQ(home.file(".local/share/applications/orv.desktop"), "[Desktop Entry]\nName=Mine\n");
             expect_untouched_profiles(home);
         }},
        {"this command's earlier desktop entry is replaced", "/bin/bash",
         [](Home& home) {
             // The marker line is what makes this entry replaceable. The user's entry in the case
             // before has none and is refused, although both start with the same group line.
             write(home.home / ".local/share/applications/orv.desktop",
                   "[Desktop Entry]\nExec=/old\n" + std::string(desktop_marker) + "\n");
         },
         std::nullopt,
         [](Home& home) {
             EXPECT_EQ(home.file(".local/share/applications/orv.desktop"), desktop_entry(home.launcher()));
         }},
        {"someone else's icon stays", "/bin/bash",
         [](Home& home) { write(home.home / ".local/share/icons/hicolor/256x256/apps/orv.png", "theirs"); },
         std::nullopt,
         [](Home& home) { EXPECT_EQ(home.file(".local/share/icons/hicolor/256x256/apps/orv.png"), "theirs"); }},
        // A link to nowhere reads as empty but cannot be opened for appending.
        {"an unopenable second file rolls back the first", "/bin/bash",
         [](Home& home) { fs::create_symlink(home.home / "nowhere/rc", home.home / ".bashrc"); }, "Cannot update",
         [](Home& home) {
             // .profile did not exist before the run, so undoing its change means removing it, not
             // leaving an empty file.
             EXPECT_FALSE(home.file(".profile").has_value());
             EXPECT_FALSE(fs::exists(home.launcher()));
         }},
        {"an existing first file keeps its text when the second cannot open", "/bin/bash",
         [](Home& home) {
             // Here .profile existed, so after the failed update of .bashrc it must hold exactly
             // its old bytes, without the appended block.
             write(home.home / ".profile", "keep\n");
             fs::create_symlink(home.home / "nowhere/rc", home.home / ".bashrc");
         },
         "Cannot update", [](Home& home) { EXPECT_EQ(home.file(".profile"), "keep\n"); }},
        {"an unsupported shell",
         "/bin/tcsh",
         {},
         "Unsupported shell. Use zsh, bash, or fish",
         [](Home& home) { EXPECT_FALSE(fs::exists(home.launcher())); }},
        {"an application that is not executable",
         "/bin/bash",
         [](Home& home) { fs::permissions(home.application, fs::perms::owner_read | fs::perms::owner_write); },
         "Orv must be installed as an executable file",
         {}},
    };
    for (const auto& c : cases)
        run_case(c);
}

TEST(TerminalInstall, TheLauncherStartsAnApplicationWhosePathHasASingleQuote)
{
    // The quote would end a single-quoted word in the launcher's script early, so the path works
    // only if the launcher escapes it.
    Home home("/bin/bash", "it's here");
    ASSERT_TRUE(home.install.run());
    const auto out = home.dir.path() / "out.txt";
    // The variable is set for this one command and reaches the application through the launcher.
    // The quoted 'a b' shows whether the launcher passes on its arguments without splitting them
    // at blanks.
    const auto command = "ORV_TEST_OUT='" + out.string() + "' /bin/sh " + home.launcher().string() + " 'a b' c";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read(out), "a b\nc\n");
}

TEST(TerminalInstall, DesktopExecQuoting)
{
    // A path without special characters stays bare, while a blank, a dollar sign or a single quote
    // puts it in double quotes. Inside these the dollar sign takes a backslash, and the string
    // rules of desktop files double that backslash, so the file holds two before $. A percent sign
    // would start a field code and is doubled, which needs no quotes by itself.
    const struct {
        std::string_view path;
        std::string_view exec;
    } cases[] = {
        {"/home/a/.local/bin/orv", "/home/a/.local/bin/orv"},
        {"/home/a b/.local/bin/orv", "\"/home/a b/.local/bin/orv\""},
        {"/home/a$b/orv", "\"/home/a\\\\$b/orv\""},
        {"/home/100%/orv", "/home/100%%/orv"},
        {"/home/it's/orv", "\"/home/it's/orv\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktop_exec_argument(c.path), c.exec) << c.path;
}

TEST(TerminalInstall, ZshStartupFilesFoundByRunningZsh)
{
    // The skip must come before the table runs, since run_case dereferences zsh_program for these
    // cases.
    if (!zsh_program())
        GTEST_SKIP() << "zsh is not installed";
    const Case cases[] = {
        {"no zsh files",
         "zsh",
         {},
         std::nullopt,
         [](Home& home) {
             // Interactive shells read .zshrc and login shells read .zlogin, so both get the block
             // even when neither existed.
             EXPECT_EQ(home.file(".zshrc"), posix);
             EXPECT_EQ(home.file(".zlogin"), posix);
         }},
        {"ZDOTDIR from .zshenv", "zsh", [](Home& home) { write(home.home / ".zshenv", "ZDOTDIR=$HOME/zdot\n"); },
         std::nullopt,
         [](Home& home) {
             // zsh reads .zshenv first and takes later startup files from the ZDOTDIR set there.
             // The setup makes no zdot folder, so the install has to create it as well.
             EXPECT_EQ(home.file("zdot/.zshrc"), posix);
             EXPECT_EQ(home.file("zdot/.zlogin"), posix);
             EXPECT_FALSE(home.file(".zshrc").has_value());
         }},
        {"startup files turned off",
         "zsh",
         [](Home& home) { write(home.home / ".zshenv", "unsetopt RCS\n"); },
         "zsh disables startup files with unsetopt RCS; enable RCS before installing the terminal command",
         {}},
        {"tracing settings changed",
         "zsh",
         [](Home& home) { write(home.home / ".zshenv", "PS4='+ '\n"); },
         "zsh startup changes tracing settings; cannot safely locate its configuration files",
         {}},
        {"a .zshrc that never ends", "zsh",
         [](Home& home) { write(home.home / ".zshrc", "sleep " + endless_sleep() + "\n"); },
         "zsh startup did not finish within five seconds; check your startup files and try again",
         [](Home& home) {
             // zsh runs the sleep as a child process, so ending zsh alone after the time limit
             // would leave the sleep running.
             EXPECT_FALSE(process_with_argument(endless_sleep()));
             EXPECT_EQ(home.file(".zshrc"), "sleep " + endless_sleep() + "\n");
         }},
        {"a second run appends nothing", "zsh", [](Home& home) { ASSERT_TRUE(home.install.run()); }, std::nullopt,
         [](Home& home) { EXPECT_EQ(home.file(".zshrc"), posix); }},
    };
    for (const auto& c : cases)
        run_case(c);
}

}  // namespace
}  // namespace orv::terminal_install

namespace orv::terminal_install {
namespace {

// Where no zsh is installed, a stand-in on the same pseudo-terminal shows the probe's reading of
// what a shell prints and how it ends.
TEST(TerminalInstall, ZshProbeReadsAShellOnAPseudoTerminal)
{
    // A row has either an answer or an error. In "traced" the path on the line numbered 0 is
    // expected, not the one numbered 1 or the folder printed last. In "default" two folders are
    // printed and the second, the home folder, counts.
    const struct {
        std::string_view mode;
        std::optional<std::string_view> answer;  // below the home folder
        std::optional<std::string_view> error;
    } cases[] = {
        {"traced", "z/.zshrc", std::nullopt},
        {"default", ".zshrc", std::nullopt},
        {"relative", std::nullopt, "ZDOTDIR must name an absolute folder"},
        {"unterminated", std::nullopt, "Incomplete zsh config folder"},
        {"silent", std::nullopt, "Missing zsh config folder"},
        {"rcs", std::nullopt, "zsh disables startup files with unsetopt RCS"},
        {"ps4", std::nullopt, "zsh startup changes tracing settings"},
        {"fails", std::nullopt, "Cannot read zsh startup settings; check .zshenv and try again"},
        {"hang", std::nullopt, "zsh startup did not finish within five seconds"},
    };
    for (const auto& c : cases) {
        Home home("");
        // The script first checks what the probe gave it: PS4 preset to the tracing prompt, no
        // ZDOTDIR, and a terminal as standard input. If one is missing it exits with 9 before
        // printing, so the modes that expect an answer fail. Otherwise the word in the home
        // folder's mode file picks what it prints and how it ends.
        const auto fake = home.dir.path() / "bin/zsh";
        // bash run by root does not import PS4, so the environment is read as it was given.
        write(fake,
              std::string(
                  "#!/bin/bash\n"
                  "tr '\\0' '\\n' < /proc/$$/environ | grep -qx 'PS4=__ORV_STARTUP__%e:%N__' && "
                  "[ -z \"${ZDOTDIR+set}\" ] && [ -t 0 ] || exit 9\n"
                  "case \"$(cat \"$HOME/mode\")\" in\n"
                  "traced) printf '__ORV_STARTUP__1:/x/.zshrc__<sourcetrace>\\n__ORV_STARTUP__0:%s__<sourcetrace>\\n' "
                  "\"$HOME/z/.zshrc\"; printf '\\0ORV_CONFIG\\0%s\\0' \"$HOME\";;\n"
                  "default) printf '\\0ORV_CONFIG\\0/old\\0\\0ORV_CONFIG\\0%s\\0' \"$HOME\";;\n"
                  "relative) printf '\\0ORV_CONFIG\\0here\\0';;\n"
                  "unterminated) printf '\\0ORV_CONFIG\\0/here';;\n"
                  "silent) ;;\n"
                  "rcs) exit 77;;\n"
                  "ps4) exit 78;;\n"
                  "fails) exit 3;;\n") +
                  "hang) exec sleep " + endless_sleep() +
                  ";;\n"
                  "esac\n");
        fs::permissions(fake, fs::perms::owner_all);
        write(home.home / "mode", std::string(c.mode));
        // The shell can be set only now, because the script's path lies in the temporary folder
        // that Home creates.
        home.install.shell = fake.string();
        const auto found = home.install.zsh_probe("-i", ".zshrc");
        if (c.answer) {
            ASSERT_TRUE(found.has_value()) << c.mode << ": " << found.error().message;
            EXPECT_EQ(*found, home.home / std::string(*c.answer)) << c.mode;
        } else {
            ASSERT_FALSE(found.has_value()) << c.mode;
            EXPECT_NE(found.error().message.find(*c.error), std::string::npos)
                << c.mode << ": " << found.error().message;
        }
    }
    // Only the "hang" mode starts the sleep, and it does so with exec, so the shell's own process
    // carries the argument searched for here.
    EXPECT_FALSE(process_with_argument(endless_sleep())) << "the hanging shell was left running";
}

}  // namespace
}  // namespace orv::terminal_install
