// Behaviour by ORV_STUB_MODE: "ready" (becomes the instance and gets ready), "never-ready"
// (becomes the instance, never ready), "exit0", "exit1", "forward" (a later start: forwards its
// paths), "background" (starts itself detached). ORV_STUB_RUNTIME names the runtime folder;
// every stub appends what it saw to ORV_STUB_RECORD/<pid>.log, one "key value" line per fact.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "instance/instance.h"
#include "instance/launch.h"

namespace {

using namespace orv::instance;

// A variable that is unset and one that is empty look the same to the callers.
std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

void record(const std::string& key, const std::string& value)
{
    const auto folder = env("ORV_STUB_RECORD");
    if (folder.empty())
        return;
    // The stream is a temporary that closes at the end of the statement, so a fact is in the file
    // even if the stub is killed right after. Readers split the file by lines and each line at its
    // first space, so a key must not contain one.
    std::ofstream(folder + "/" + std::to_string(::getpid()) + ".log", std::ios::app) << key << ' ' << value << '\n';
}

void record_request(const std::string& key, const OpenRequest& request)
{
    auto json = to_json(request);
    // A request that cannot be written as JSON is recorded in its debug form rather than dropped.
    record(key, json ? *json : request.debug());
}

void record_arguments(const std::vector<std::string>& arguments)
{
    // As JSON the arguments stay on one line and can be told apart even when they contain spaces
    // or line breaks.
    record("args", nlohmann::json(arguments).dump());
    // Stops one short of the end, so a final --launch-from without a value is ignored.
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--launch-from") {
            std::ifstream file(arguments[i + 1], std::ios::binary);
            record("file", std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
        }
    }
}

// Skips just the option itself; a separate value after it still counts as a path.
std::vector<std::string> paths_of(const std::vector<std::string>& arguments)
{
    std::vector<std::string> paths;
    for (const auto& argument : arguments)
        if (!argument.starts_with("--"))
            paths.push_back(argument);
    return paths;
}

// Lets a test end the stub by forwarding /stop. One such path is enough, and the launch it came in
// is not recorded.
bool asks_to_stop(const OpenRequest& request)
{
    const auto* paths = request.path_list();
    if (!paths)
        return false;
    for (const auto& path : *paths)
        if (path == "/stop")
            return true;
    return false;
}

int forward(const std::string& runtime, const std::vector<std::string>& arguments)
{
    // A probe hands the paths to a running instance but does not become one itself.
    auto connection = connect_with(runtime, Paths{paths_of(arguments)}, Mode::Probe, {}, 0, Handed::No, std::nullopt);
    if (!connection) {
        std::fprintf(stderr, "Could not open Orv: %s\n", connection.error().message.c_str());
        return 1;
    }
    // Exit status 0 means a running instance took the paths and 3 that none did; 1 is kept for
    // errors.
    return std::holds_alternative<Forwarded>(*connection) ? 0 : 3;
}

int own(const std::string& runtime, std::vector<std::string> arguments, bool get_ready)
{
    take_after_exit(arguments);
    const auto handed = take_handed(arguments);
    const auto lock_fd = take_lock_fd(arguments);
    auto launches = handed_launch(arguments, runtime);
    if (!launches) {
        std::fprintf(stderr, "Could not open Orv: %s\n", launches.error().message.c_str());
        return 1;
    }
    OpenRequest first = Paths{paths_of(arguments)};
    std::vector<OpenRequest> extra;
    // A handed list must not be empty: its first launch becomes the request and the others follow
    // in their order. It replaces any paths from the command line.
    if (*launches) {
        first = (**launches).front();
        extra.assign((**launches).begin() + 1, (**launches).end());
    }
    // A handed count of zero still marks the start as handed, since only the presence of the count
    // is tested.
    auto connection =
        connect_with(runtime, first, Mode::Own, extra, handed.value_or(0), handed ? Handed::Yes : Handed::No, lock_fd);
    if (!connection) {
        std::fprintf(stderr, "Could not open Orv: %s\n", connection.error().message.c_str());
        return 1;
    }
    if (std::holds_alternative<Forwarded>(*connection)) {
        record("forwarded", "true");
        return 0;
    }
    auto* owner = std::get_if<Owner>(&*connection);
    if (owner == nullptr)
        return 2;
    record_request("first", first);
    RunningInstance app;
    install(std::move(owner->instance), app);
    if (get_ready)
        ready(app);
    // Ends the stub after 90 seconds even if no test tells it to stop. The short waits below are
    // what let this deadline be noticed.
    const auto until = Monotonic::now() + std::chrono::seconds(90);
    while (Monotonic::now() < until) {
        auto launch = owner->launches.receive_for(std::chrono::milliseconds(200));
        if (!launch)
            continue;
        if (asks_to_stop(*launch))
            break;
        record_request("queued", *launch);
    }
    quit(app);
    return 0;
}

int detached_child(const std::vector<std::string>& arguments)
{
    record_arguments(arguments);
    // A process that leads its own session has a session id equal to its pid, so the two records
    // together show whether it was detached.
    record("sid", std::to_string(::getsid(0)));
    record("pid", std::to_string(::getpid()));
    struct stat input {};
    struct stat null {};
    // Compares device numbers, so it holds however the input was opened. A closed standard input
    // makes fstat() fail and counts as false.
    const bool null_input = ::fstat(0, &input) == 0 && ::stat("/dev/null", &null) == 0 && input.st_rdev == null.st_rdev;
    record("null_input", null_input ? "true" : "false");
    record("launcher", std::getenv("ORV_LAUNCHER") ? "set" : "unset");
    RuntimeFacts facts;
    facts.home = env("ORV_STUB_HOME");
    auto runtime = runtime_dir(env("ORV_STUB_CONFIG"), env("ORV_STUB_RECOVERY"), facts);
    // On failure the error text takes the place of the path, so the test can see the reason.
    record("runtime", runtime ? runtime->string() : runtime.error().message);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    orv::log::init();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const std::string mode = env("ORV_STUB_MODE");
    const std::string runtime = env("ORV_STUB_RUNTIME");
    if (mode == "exit0" || mode == "exit1") {
        record_arguments(arguments);
        return mode == "exit0" ? 0 : 1;
    }
    if (mode == "forward")
        return forward(runtime, arguments);
    if (mode == "background") {
        // The detached copy sees the same mode, and --foreground is what tells it from the
        // starter. Without this check it would start yet another copy.
        for (const auto& argument : arguments)
            if (argument == "--foreground")
                return detached_child(arguments);
        auto started = orv::instance::launch::background();
        if (!started) {
            std::fprintf(stderr, "Could not start Orv: %s\n", started.error().message.c_str());
            return 1;
        }
        return 0;
    }
    // Recorded before own(), so the arguments are known even if the start fails. A mode that is
    // unset or unknown ends up here too and behaves like "ready".
    record_arguments(arguments);
    return own(runtime, arguments, mode != "never-ready");
}
