#pragma once
// The single running instance: the decision of a starting process to forward its launches or
// to become the owner, and the owner's handle, whose drop hands queued launches on.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "base/result.h"
#include "instance/endpoint.h"
#include "instance/folder.h"
#include "instance/open_request.h"
#include "instance/protocol.h"
#include "instance/relaunch.h"

namespace orv::instance {

enum class Mode { Probe, Own };

class Instance {
public:
    struct Fields {
        std::filesystem::path runtime;
        std::optional<std::filesystem::path> executable;
        Token token{};
        std::uint32_t pid = 0;
        files::UniqueFd lock;
        std::shared_ptr<Shutdown> shutdown;
        std::shared_ptr<ConnectionThreads> threads;
        files::UniqueFd wake;
        std::thread listener;
        std::optional<LaunchReceiver> launches;
        std::optional<OpenRequest> first;
        std::optional<OpenRequest> held;
    };

    explicit Instance(Fields fields) : m_fields(std::move(fields)) {}
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    // Stops listening and hands every accepted launch that was not opened to a new process.
    ~Instance();

    const std::filesystem::path& runtime() const { return m_fields.runtime; }
    const Token& token() const { return m_fields.token; }
    std::uint32_t pid() const { return m_fields.pid; }
    const std::optional<std::filesystem::path>& executable() const { return m_fields.executable; }
    // The program the hand-off starts; this program unless a caller starts another one.
    void set_executable(std::optional<std::filesystem::path> executable)
    {
        m_fields.executable = std::move(executable);
    }
    const std::optional<OpenRequest>& held() const { return m_fields.held; }
    const std::optional<OpenRequest>& first() const { return m_fields.first; }
    void set_held(OpenRequest request) { m_fields.held = std::move(request); }
    void clear_held() { m_fields.held.reset(); }
    void set_first(OpenRequest request) { m_fields.first = std::move(request); }

    [[nodiscard]] Result<void> publish_ready() const;

private:
    Fields m_fields;
};

struct NoneRunning {};
struct Forwarded {};
struct Owner {
    std::unique_ptr<Instance> instance;
    LaunchReceiver launches;
};
using Connection = std::variant<NoneRunning, Forwarded, Owner>;

[[nodiscard]] Result<Connection> connect_with(const std::filesystem::path& runtime, OpenRequest first, Mode mode,
                                              std::vector<OpenRequest> extra, std::size_t handed_count, Handed handed,
                                              std::optional<int> lock_fd);

// The application-wide home of the owner's handle. Its quit hook asks the application to quit;
// the application calls application_quitting() from its quit observer.
class RunningInstance {
public:
    using QuitApplication = std::function<void()>;

    void set_quit_application(QuitApplication quit) { m_quit = std::move(quit); }
    bool holds() const { return m_instance != nullptr; }
    Instance* get() const { return m_instance.get(); }
    // The quit observer: takes the instance out and drops it, which runs the hand-off.
    void application_quitting();

private:
    friend void install(std::unique_ptr<Instance>, RunningInstance&);
    friend void quit(RunningInstance&);
    std::unique_ptr<Instance> m_instance;
    QuitApplication m_quit;
};

void install(std::unique_ptr<Instance> instance, RunningInstance& app);
void ready(RunningInstance& app);
void hold(OpenRequest request, RunningInstance& app);
void quit(RunningInstance& app);
// Puts the restore of an update session before every launch that the hand-off passes on.
void restore_first(const std::filesystem::path& session, RunningInstance& app);

}  // namespace orv::instance
