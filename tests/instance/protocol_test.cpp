/*
 * Exercises both ends of the launch protocol over real Unix sockets, where a request is one or
 * more frames and the owner answers with one byte or just closes. One group of tests feeds
 * hand-built bytes to receive() through a socket pair and looks at the result, the answer and the
 * queue. The OwnerTest group runs a real owner inside the test process and forwards launches to
 * it, so become_owner() has to come before forward() or drain(). The client tests turn this round:
 * a plain listener plays the owner and parses the frames that forward_all() sends.
 */
#include "instance/instance.h"

#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "instance/support.h"

namespace orv::instance {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

std::string framed(const std::string& body)
{
    // The prefix is big-endian and counts the body only, not its own four bytes: a body of 258
    // bytes gets 00 00 01 02.
    const auto size = static_cast<std::uint32_t>(body.size());
    std::string out{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                    static_cast<char>(size)};
    return out + body;
}

// Without next, a frame continues the launch of the frame before it; with next it starts a further
// launch. last ends the whole request. The time budget is left empty here.
std::string frame_of(const Token& token, const OpenRequest& open, bool last, bool next = false, bool handed = false)
{
    Request request{token, open, last, next, std::nullopt, handed};
    return framed(write_request(request).value());
}

void write_all(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        // An owner that refuses early closes while bytes are still on their way. MSG_NOSIGNAL
        // turns the resulting SIGPIPE, which would end the test process, into a plain error.
        const auto sent = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        // A failed send is not reported, because the tests judge by the answer and the result
        // instead.
        if (sent <= 0)
            return;
        done += static_cast<std::size_t>(sent);
    }
}

// The answer byte, or nothing when the owner closed the connection without one.
std::optional<std::uint8_t> answer_of(int fd)
{
    // poll() also wakes for a hang-up, so a closed connection goes on to recv() and does not run
    // into the timeout.
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 15000) <= 0)
        return std::uint8_t{0xEE};  // neither answered nor closed: a failure the tests show
    std::uint8_t byte = 0;
    // A peer that closes with unread bytes can make recv() fail instead of returning 0; both count
    // as closed without an answer.
    return ::recv(fd, &byte, 1, 0) == 1 ? std::optional<std::uint8_t>(byte) : std::nullopt;
}

files::UniqueFd connect_raw(const fs::path& runtime)
{
    files::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path(runtime).c_str());
    // ASSERT_EQ needs a function returning void, so this one can only use EXPECT_EQ.
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// Makes separate launches of one path each: numbered(3) gives three launches, /f0, /f1 and /f2,
// not one launch with three paths.
std::vector<OpenRequest> numbered(std::size_t count, const std::string& prefix = "/f")
{
    std::vector<OpenRequest> out;
    for (std::size_t i = 0; i < count; ++i)
        out.emplace_back(Paths{{prefix + std::to_string(i)}});
    return out;
}

// Runs receive() on one end of a socket pair while a thread writes the client's bytes.
struct Received {
    Result<void> result;
    std::optional<std::uint8_t> answer;
    std::vector<OpenRequest> queued;
};

Received run_receive(const std::string& bytes, const Token& token, bool quitting = false, uid_t uid = ::geteuid())
{
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    files::UniqueFd server(pair[0]);
    files::UniqueFd client(pair[1]);
    auto [sender, receiver] = launch_queue();
    auto shutdown = std::make_shared<Shutdown>();
    shutdown->quitting = quitting;
    // The peer of a socket pair is this very process, so a uid other than its own makes the
    // request look like another user's.
    const Door door{token, sender, shutdown, std::make_shared<ConnectionThreads>(), uid};
    // The bytes may exceed the socket buffer, so writing them before receive() on the same thread
    // could block for good. Shutting down the write side afterwards lets the reader see the end of
    // a frame that was cut short.
    std::thread writer([&] {
        write_all(client.get(), bytes);
        ::shutdown(client.get(), SHUT_WR);
    });
    Received out{receive(server.get(), door), {}, {}};
    // Has to come before join(): closing this end makes a writer still stuck in send() fail and
    // finish. It also lets answer_of() see the close rather than wait 15 seconds.
    server.reset();
    writer.join();
    out.answer = answer_of(client.get());
    while (auto launch = receiver.try_receive())
        out.queued.push_back(std::move(*launch));
    return out;
}

// A receiver that outlives every sender holds the queue's last reference; dropping it must not
// touch the queue after freeing it (ThreadSanitizer reports the released lock).
TEST(LaunchQueue, ClosesOnceEveryReceiverIsGoneWhicheverEndGoesLast)
{
    {
        auto [sender, receiver] = launch_queue();
        auto other = receiver.another();
        ASSERT_TRUE(sender.send(Paths{{"/a"}}));
        {
            // Moves the only sender into a scope that ends at once. The launch sent before must
            // still reach the second receiver.
            const auto dropped = std::move(sender);
        }
        EXPECT_EQ(other.try_receive(), OpenRequest(Paths{{"/a"}}));
    }
    auto [sender, receiver] = launch_queue();
    {
        // The opposite order: with the receiver gone first, a send has to fail rather than queue
        // something nobody can read.
        const auto dropped = std::move(receiver);
    }
    EXPECT_EQ(sender.send(Paths{{"/b"}}).error().message, "the launch queue is closed");
}

TEST(LaunchProtocol, OwnerRefusesEveryBadRequestWithoutAnAnswer)
{
    const Token token{1, 2, 3};
    Token wrong = token;
    // Differs from the right token only at index 31, so comparing just the leading bytes would let
    // it through.
    wrong[31] = 9;
    const auto paths = [](std::vector<std::string> list) { return OpenRequest(Paths{std::move(list)}); };
    std::string many;
    // One request of 130 launches with one frame each: next is set from the second frame on, last
    // only on the final one.
    for (int i = 0; i < 130; ++i)
        many += frame_of(token, paths({"/" + std::to_string(i)}), i == 129, i > 0);
    // The prefix bytes 00 10 00 01 are 1,048,577, one more than 1 MiB. The explicit length 4 is
    // needed because the literal begins with a zero byte, where a plain C string would end.
    const std::string oversized = std::string("\x00\x10\x00\x01", 4) + std::string(1'048'577, ' ');
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
        bool quitting = false;
        uid_t uid = ::geteuid();
    };
    // In the two mixed cases the first frame is not last and the second lacks next, so the second
    // is read as part of the same launch. The case cut short announces 16 bytes and delivers one.
    const Case cases[] = {
        {"wrong token", frame_of(wrong, paths({"/a"}), true), "Invalid launch request"},
        {"relative path", frame_of(token, paths({"a.txt"}), true), "Invalid launch request"},
        {"empty path", frame_of(token, paths({""}), true), "Invalid launch request"},
        {"relative restore", frame_of(token, RestoreSession{"s", 1}, true), "Invalid launch request"},
        {"mixed kinds", frame_of(token, paths({"/a"}), false) + frame_of(token, Documents{{"/b"}}, true),
         "Mixed launch request"},
        {"restore continued",
         frame_of(token, RestoreSession{"/s", 1}, false) + frame_of(token, RestoreSession{"/s", 1}, true),
         "Mixed launch request"},
        {"oversized frame", oversized, "Launch request is too large"},
        {"130 launches", many, "Too many launches in one request"},
        {"cut short", std::string("\x00\x00\x00\x10{", 5), "Incomplete launch request"},
        {"quitting", frame_of(token, paths({"/a"}), true), "Orv is quitting", true},
        {"other user", frame_of(token, paths({"/a"}), true), "Launch request from another user", false,
         ::geteuid() + 1},
    };
    for (const auto& test : cases) {
        const auto received = run_receive(test.bytes, token, test.quitting, test.uid);
        // Has to be an ASSERT, since the next line reads the error, which exists only on failure.
        ASSERT_FALSE(received.result) << test.name;
        EXPECT_EQ(received.result.error().message, test.error) << test.name;
        EXPECT_EQ(received.answer, std::nullopt) << test.name;
        // For the request of 130 launches this also shows that the good frames ahead of the
        // refusal left nothing in the queue.
        EXPECT_TRUE(received.queued.empty()) << test.name;
    }
    const auto not_json = run_receive(framed("{nope"), token);
    EXPECT_FALSE(not_json.result);
    EXPECT_EQ(not_json.answer, std::nullopt);
}

TEST(LaunchProtocol, OwnerJoinsFramesAndAcceptsTheLimits)
{
    const Token token{7};
    // Repeats across frames of one launch are kept once; repeats inside the first frame stay.
    const auto joined = run_receive(frame_of(token, Paths{{"/a", "/a", "/b"}}, false) +
                                        frame_of(token, Paths{{"/b", "/c", "/c"}}, false) +
                                        frame_of(token, Documents{{"/d"}}, true, true),
                                    token);
    ASSERT_TRUE(joined.result) << joined.result.error().message;
    EXPECT_EQ(joined.answer, std::uint8_t{1});
    // The second frame adds only /c, since /b is already there and the other /c is a repeat. The
    // third frame has next set, so its documents form a launch of their own instead of a mixed
    // one.
    EXPECT_EQ(joined.queued, (std::vector<OpenRequest>{Paths{{"/a", "/a", "/b", "/c"}}, Documents{{"/d"}}}));

    std::string limit;
    // Indexes 0 to 128 make 129 launches, which one request may carry; the refused case above has
    // 130.
    for (int i = 0; i < 129; ++i)
        limit += frame_of(token, Paths{{"/" + std::to_string(i)}}, i == 128, i > 0, true);
    // Handed, so that the queue limit of 128 does not apply.
    EXPECT_EQ(run_receive(limit, token).queued.size(), 129u);

    // A body of exactly 1 MiB passes the size check; white space may follow the object.
    std::string body = write_request(Request{token, Paths{{"/big"}}, true, false, std::nullopt, false}).value();
    // Pads the JSON with spaces up to the limit, so the size is exact while the content stays
    // valid.
    body.resize(frame_limit, ' ');
    const auto big = run_receive(framed(body), token);
    EXPECT_TRUE(big.result);
    EXPECT_EQ(big.answer, std::uint8_t{1});
}

// An owner in a private folder, run by this test process.
class OwnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Keeps launches that get lost during a test inside its temporary folder.
        set_lost_launches_log(m_dir.path() / "lost.log");
        m_runtime = m_dir.path() / "rt";
        ASSERT_TRUE(private_dir(m_runtime));
    }
    void TearDown() override
    {
        // The queue is emptied first so that the owner has no waiting launches left to deal with
        // as it is destroyed.
        if (m_owner)
            drain();
        m_owner.reset();
        // The timings outlive the fixture, so a test that changed them would otherwise slow down
        // or break the ones after it.
        set_timings(Timings{});
    }
    // handed_count is how many handed launches the owner must receive before it accepts ordinary
    // ones.
    void become_owner(std::size_t handed_count = 0)
    {
        auto connection =
            connect_with(m_runtime, Paths{}, Mode::Own, {}, handed_count, Handed::No, std::nullopt).value();
        ASSERT_TRUE(std::holds_alternative<Owner>(connection));
        m_owner.emplace(std::move(std::get<Owner>(connection)));
        // With no program to start, launches left over at the end go to the lost launches log
        // instead of to a new process.
        m_owner->instance->set_executable(std::nullopt);
    }
    // Takes what is queued now, in order, without waiting for more.
    std::vector<OpenRequest> drain()
    {
        std::vector<OpenRequest> out;
        while (auto launch = m_owner->launches.try_receive())
            out.push_back(std::move(*launch));
        return out;
    }
    Result<void> forward(std::vector<OpenRequest> launches, Handed handed = Handed::No)
    {
        return forward_all(m_runtime, std::move(launches), Monotonic::now() + std::chrono::seconds(30), handed);
    }

    // Declared before m_owner and so destroyed after it: the folder with the socket outlasts the
    // owner.
    test::TempDir m_dir;
    fs::path m_runtime;
    std::optional<Owner> m_owner;
};

TEST_F(OwnerTest, PublishesAPrivateEndpointAndQueuesForwardedPaths)
{
    become_owner();
    const auto endpoint = read_endpoint(m_runtime).value();
    EXPECT_EQ(endpoint.pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_FALSE(endpoint.ready);
    EXPECT_EQ(endpoint.token, m_owner->instance->token());
    struct stat info {};
    ::stat(endpoint_path(m_runtime).c_str(), &info);
    // The endpoint file holds the token, so other users must not be able to read it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ::stat(socket_path(m_runtime).c_str(), &info);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    std::atomic<int> arrivals{0};
    m_owner->launches.on_arrival([&] { ++arrivals; });
    ASSERT_TRUE(forward({Paths{{"/a", "/b"}}, Documents{{"/c"}}}));
    // One arrival for each launch, not for each of the three paths. The count is read without
    // waiting, so both notices must have come before forward() returns.
    EXPECT_EQ(arrivals.load(), 2);
    EXPECT_EQ(drain(), (std::vector<OpenRequest>{Paths{{"/a", "/b"}}, Documents{{"/c"}}}));

    RunningInstance app;
    bool asked = false;
    app.set_quit_application([&] { asked = true; });
    // Only the instance moves out; the launches stay in m_owner, where TearDown() can still drain
    // them.
    install(std::move(m_owner->instance), app);
    ready(app);
    EXPECT_TRUE(read_endpoint(m_runtime).value().ready);
    // Only one launch is held at a time, so the second call replaces the first. That is why /first
    // does not show up in the log below.
    hold(Paths{{"/first"}}, app);
    hold(Paths{{"/second"}}, app);
    EXPECT_EQ(app.get()->held(), OpenRequest(Paths{{"/second"}}));
    quit(app);
    EXPECT_TRUE(asked);
    EXPECT_FALSE(app.holds());
    app.application_quitting();  // finds nothing to release
    // No program to hand the held launch to: it is written down rather than lost silently.
    std::ifstream lost(m_dir.path() / "lost.log");
    const std::string text((std::istreambuf_iterator<char>(lost)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("/second"), std::string::npos);
    EXPECT_EQ(text.find("/first"), std::string::npos);
}

TEST_F(OwnerTest, APathThatIsNotUtf8ReachesTheOwnerAsItsBytes)
{
    become_owner();
    // JSON text has to be UTF-8, which these names are not: \xff never occurs in it, and \xc3
    // opens a two-byte character that has no second byte.
    const std::vector<OpenRequest> launches{Paths{{"/a", "/caf\xe9/\xff.txt"}}, Documents{{"/\xc3"}}};
    ASSERT_TRUE(forward(launches));
    EXPECT_EQ(drain(), launches);
}

TEST_F(OwnerTest, WhatAStartCannotSendFailsAsItsOwn)
{
    become_owner();
    // The good path /a travels with the bad one, and the empty queue below shows that the request
    // fails as a whole.
    const auto refused = connect_with(m_runtime, Paths{{"/a", ""}}, Mode::Probe, {}, 0, Handed::No, std::nullopt);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "cannot make an empty path absolute");
    EXPECT_TRUE(drain().empty());
}

TEST_F(OwnerTest, QueueLimitsAndHandedLaunchesDecideWhoGetsIn)
{
    become_owner();
    // The queue takes 128 ordinary launches. After 100, another 29 would make 129 and are refused
    // together, while 28 fill it exactly. The 10 handed ones go on top, giving 138.
    ASSERT_TRUE(forward(numbered(100)));
    EXPECT_FALSE(forward(numbered(29)));
    EXPECT_TRUE(forward(numbered(28)));
    EXPECT_TRUE(forward(numbered(10), Handed::Yes)) << "handed launches pass the queue limit";
    EXPECT_EQ(drain().size(), 138u);
}

TEST_F(OwnerTest, LaunchesHandedOverGoFirst)
{
    // Five are expected, so three handed ones leave two and ordinary launches still wait. Two more
    // open the door, and the queue ends with 3 + 2 + 1 = 6.
    become_owner(5);
    EXPECT_FALSE(forward(numbered(1)));
    EXPECT_TRUE(forward(numbered(3), Handed::Yes));
    EXPECT_FALSE(forward(numbered(1))) << "two handed launches are still expected";
    EXPECT_TRUE(forward(numbered(2), Handed::Yes));
    EXPECT_TRUE(forward(numbered(1)));
    EXPECT_EQ(drain().size(), 6u);
}

TEST_F(OwnerTest, IdleAndSurplusClientsAreDropped)
{
    become_owner();
    auto idle = connect_raw(m_runtime);
    EXPECT_EQ(answer_of(idle.get()), std::nullopt) << "a silent client is dropped after its frame time";

    Timings patient;
    // Long enough that the clients below are not dropped for silence while the connection limit is
    // being tested.
    patient.frame = milliseconds(60000);
    set_timings(patient);
    std::vector<files::UniqueFd> clients;
    for (int i = 0; i < connection_limit; ++i)
        clients.push_back(connect_raw(m_runtime));
    auto surplus = connect_raw(m_runtime);
    EXPECT_EQ(answer_of(surplus.get()), std::nullopt);
    for (const auto& client : clients) {
        pollfd look{client.get(), POLLIN, 0};
        // A poll() without waiting returns 0 only if there is neither an answer nor a hang-up.
        EXPECT_EQ(::poll(&look, 1, 0), 0) << "the first 32 are still being read";
    }
    // A client that finishes its request is answered even while the others wait.
    write_all(clients.front().get(), frame_of(m_owner->instance->token(), Paths{{"/x"}}, true));
    EXPECT_EQ(answer_of(clients.front().get()), std::uint8_t{1});
    // Closing the clients ends the owner's reads now, not after the 60 seconds set above.
    clients.clear();
}

TEST_F(OwnerTest, AStaleSocketIsReplacedAndProbingLeavesTheLockFree)
{
    {
        // Closing a bound socket leaves its file behind, just as a crashed owner would.
        files::UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket_path(m_runtime).c_str());
        ASSERT_EQ(::bind(stale.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    auto probe = connect_with(m_runtime, Paths{}, Mode::Probe, {}, 0, Handed::No, std::nullopt);
    ASSERT_TRUE(probe);
    EXPECT_TRUE(std::holds_alternative<NoneRunning>(*probe));
    // flock() belongs to the open file, not the process, so a lock still held by the probe would
    // show up even here.
    files::UniqueFd lock(::open(lock_path(m_runtime).c_str(), O_RDWR));
    EXPECT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0) << "the probe let go of the lock";
    // Has to be let go, or become_owner() could not take the lock.
    lock.reset();

    become_owner();
    ASSERT_TRUE(forward({Paths{{"/after-crash"}}}));
    EXPECT_EQ(drain(), std::vector<OpenRequest>{Paths{{"/after-crash"}}});
}

TEST_F(OwnerTest, QuittingWithNothingQueuedRemovesOnlyTheSocket)
{
    become_owner();
    m_owner.reset();
    EXPECT_FALSE(fs::exists(socket_path(m_runtime)));
    EXPECT_TRUE(fs::exists(endpoint_path(m_runtime)));
    files::UniqueFd lock(::open(lock_path(m_runtime).c_str(), O_RDWR));
    EXPECT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
}

// A listener that records the frames of one connection and answers it.
TEST(LaunchClient, FramesCarryTheirFlagsAndTheBudget)
{
    test::TempDir dir;
    const auto runtime = dir.path();
    const Token token{5, 5, 5};
    // The client takes the token from this endpoint, which is why the captured frames carry it.
    ASSERT_TRUE(publish(runtime, token, 1, true));
    files::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path(runtime).c_str());
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);

    // Serves one connection on a thread while forward_all() runs on this one. The frames are read
    // only after join(), so they need no lock.
    const auto capture = [&](std::vector<OpenRequest> launches) {
        std::vector<Request> frames;
        std::thread owner([&] {
            files::UniqueFd connection(::accept(listener.get(), nullptr, nullptr));
            for (;;) {
                std::uint8_t prefix[4];
                if (!read_until(connection.get(), prefix, 4, Monotonic::now() + std::chrono::seconds(10)))
                    return;
                const std::size_t size = (std::size_t(prefix[0]) << 24) | (std::size_t(prefix[1]) << 16) |
                                         (std::size_t(prefix[2]) << 8) | prefix[3];
                std::string body(size, '\0');
                if (!read_until(connection.get(), reinterpret_cast<std::uint8_t*>(body.data()), size,
                                Monotonic::now() + std::chrono::seconds(10)))
                    return;
                frames.push_back(parse_request(body).value());
                if (frames.back().last)
                    break;
            }
            write_all(connection.get(), "\x01");
        });
        const auto sent =
            forward_all(runtime, std::move(launches), Monotonic::now() + std::chrono::seconds(50), Handed::Yes);
        owner.join();
        EXPECT_TRUE(sent) << (sent ? "" : sent.error().message);
        return frames;
    };

    const auto one = capture({Paths{{"/a"}}});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(one[0].last);
    EXPECT_FALSE(one[0].next);
    EXPECT_TRUE(one[0].handed);
    EXPECT_EQ(one[0].token, token);
    ASSERT_TRUE(one[0].within_ms);
    // The call allows 50 seconds, yet the budget sent for one small launch is at most 2, so it is
    // not simply the time left.
    EXPECT_LE(*one[0].within_ms, 2000u);

    // Three paths this long need a frame each.
    const std::string long_path = "/" + std::string(600'000, 'q');
    const auto launch = [&](char tag) {
        return OpenRequest(Paths{{long_path + tag + "1", long_path + tag + "2", long_path + tag + "3"}});
    };
    // Two such paths come to about 1.2 million bytes, over the 1 MiB frame limit, so two launches
    // of three paths make six frames. Frame 3 opens the second launch, frame 5 ends the request
    // and only frame 0 carries the budget.
    const auto six = capture({launch('a'), launch('b')});
    ASSERT_EQ(six.size(), 6u);
    for (std::size_t i = 0; i < six.size(); ++i) {
        EXPECT_EQ(six[i].next, i == 3) << i;
        EXPECT_EQ(six[i].last, i == 5) << i;
        EXPECT_EQ(six[i].within_ms.has_value(), i == 0) << i;
    }
    EXPECT_GT(*six[0].within_ms, 19000u);
    EXPECT_LE(*six[0].within_ms, 20000u);
}

TEST(LaunchClient, FailsBeforeSendingWhatCannotTravel)
{
    test::TempDir dir;
    // The folder has no endpoint yet, so there is no owner to identify.
    EXPECT_TRUE(is_unidentified(
        forward_all(dir.path(), {Paths{}}, Monotonic::now() + std::chrono::seconds(5), Handed::No).error()));
    // An endpoint alone, with no socket behind it: getting the path error shows that paths are
    // checked before connecting.
    ASSERT_TRUE(publish(dir.path(), Token{}, 1, true));
    EXPECT_EQ(
        forward_all(dir.path(), {Paths{{""}}}, Monotonic::now() + std::chrono::seconds(5), Handed::No).error().message,
        "cannot make an empty path absolute");
}

}  // namespace
}  // namespace orv::instance
