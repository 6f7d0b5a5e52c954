// What one start of Orv hands another: the JSON frame of a launch request, the launch records
// alone and in a launch file, the owner's endpoint record, and the numbers taken from the command
// line. Whatever reads must also write back to the same value.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "instance/endpoint.h"
#include "instance/open_request.h"
#include "instance/protocol.h"
#include "instance/relaunch.h"
#include "support/temp_dir.h"

namespace {

using namespace orv;
using namespace orv::instance;

// Truncating removes what a longer earlier input left behind. The temporary stream closes at the
// end of the statement, so the file is complete before it is read.
void write(const std::filesystem::path& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The second reading is compared with the first and not with the text, because different JSON
// spellings can stand for the same request.
void check_request(std::string_view text)
{
    const auto request = parse_request(text);
    if (!request)
        return;
    const auto written = write_request(*request);
    verify(written.has_value(), "a request read from JSON can be written");
    const auto again = parse_request(*written);
    verify(again.has_value(), "a written request reads back");
    verify(again->token == request->token && again->open == request->open && again->last == request->last &&
               again->next == request->next && again->within_ms == request->within_ms &&
               again->handed == request->handed,
           "a written request reads back the same");
    request->open.debug();
    launch_arguments(request->open);
}

// Returns the launches read as a list, or nothing when the text is no such list, so that the
// caller can compare them with the file's reading.
std::optional<std::vector<OpenRequest>> check_launches(std::string_view text)
{
    // The single form is tried on its own; its failure does not keep the list form from being
    // tried.
    if (const auto launch = parse_open_request(text)) {
        const auto written = to_json(*launch);
        verify(written.has_value(), "a launch read from JSON can be written");
        const auto again = parse_open_request(*written);
        verify(again.has_value() && *again == *launch, "a written launch reads back the same");
    }
    const auto launches = parse_open_requests(text);
    if (!launches)
        return std::nullopt;
    const auto written = to_json(*launches);
    verify(written.has_value(), "launches read from JSON can be written");
    const auto again = parse_open_requests(*written);
    verify(again.has_value() && *again == *launches, "written launches read back the same");
    debug(*launches);
    for (const auto& launch : *launches)
        launch_arguments(launch);
    return *launches;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One folder serves all runs of the process, and the files in it are overwritten.
    static const test::TempDir runtime;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    check_request(text);
    const auto launches = check_launches(text);

    const auto file = runtime.path() / "launch-fuzz.json";
    write(file, text);
    // There are two layers to test: the call may fail, or succeed without a launch. The check goes
    // one way: a file that yields launches needs text that reads too, but a refused file passes.
    if (const auto handed = handed_launch({"--launch-from", file.string()}, runtime.path()); handed && *handed)
        verify(launches && **handed == *launches, "a launch file holds what its text reads as");

    write(endpoint_path(runtime.path()), text);
    if (const auto endpoint = read_endpoint(runtime.path())) {
        // Replaces the file just read. The endpoint is already held as a value, so the second
        // reading can be compared with it.
        write(endpoint_path(runtime.path()), endpoint_json(endpoint->token, endpoint->pid, endpoint->ready));
        const auto again = read_endpoint(runtime.path());
        verify(again.has_value() && *again == *endpoint, "a written endpoint record reads back the same");
    }

    std::vector<std::string> arguments;
    // Arguments are split at NUL, which a real command-line argument cannot contain. Because of
    // <=, empty input gives one empty argument and a trailing NUL adds an empty last one.
    for (std::size_t start = 0; start <= text.size();) {
        auto end = text.find('\0', start);
        if (end == std::string_view::npos)
            end = text.size();
        arguments.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Both calls get the same vector, so the second works on whatever the first leaves in it.
    take_handed(arguments);
    take_after_exit(arguments);
    return 0;
}
