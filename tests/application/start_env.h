/*
 * Sets environment variables for the length of a scope and uses that to point the program at fresh
 * configuration and recovery folders.
 */
#pragma once
// The program's folders of configuration and recovery in a temporary folder, for one test.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace orv::test {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        // Copied at once, because the setenv below may invalidate the pointer. An unset variable
        // stays nullopt and is unset again at the end.
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Kept as a pointer, so the name must outlive this object; a string literal does.
    const char* m_name;
    std::optional<std::string> m_old;
};

struct StartFolders {
    // Members are built in this order: the folders exist before the variables name them, and the
    // variables are restored before the folder is removed.
    TempDir dir;
    std::filesystem::path config = std::filesystem::canonical(dir.path()) / "config";
    std::filesystem::path recovery = std::filesystem::canonical(dir.path()) / "recovery";
    bool made = std::filesystem::create_directories(config) && std::filesystem::create_directories(recovery);
    ScopedEnv config_env{"ORV_CONFIG_DIR", config.string()};
    ScopedEnv recovery_env{"ORV_RECOVERY_DIR", recovery.string()};
};

}  // namespace orv::test
