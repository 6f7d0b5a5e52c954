#pragma once
// Sets or unsets one environment variable for the life of a test, then puts the old value back.

#include <cstdlib>
#include <optional>
#include <string>

namespace orv::test {

class ScopedEnv {
public:
    explicit ScopedEnv(std::string name) : m_name(std::move(name))
    {
        if (const char* old = std::getenv(m_name.c_str()))
            m_old = old;
    }
    ScopedEnv(std::string name, const std::string& value) : ScopedEnv(std::move(name)) { set(value); }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& value) const { ::setenv(m_name.c_str(), value.c_str(), 1); }
    void unset() const { ::unsetenv(m_name.c_str()); }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

}  // namespace orv::test
