#pragma once
// Reads from names that may lead to a FIFO, for tests in which a read that waits for a writer
// must show as a failure instead of hanging the test.

#include <chrono>
#include <filesystem>
#include <future>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace orv::test {

// Runs `read` on a thread of its own and returns what it returns. When it is still waiting
// after a long while, that is a failure, and a writer that comes and goes on the FIFO lets it go.
template <class Read>
auto read_without_waiting(const std::filesystem::path& fifo, Read read)
{
    auto reading = std::async(std::launch::async, std::move(read));
    if (reading.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) {
        ADD_FAILURE() << "a read waited for a writer on " << fifo;
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    return reading.get();
}

}  // namespace orv::test
