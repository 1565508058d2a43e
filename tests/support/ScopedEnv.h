#pragma once

#include <QFile>
#include <QString>

#include <cstdlib>
#include <optional>
#include <string>

namespace tarnwick::testing {

// Sets an environment variable for one scope (unsets it for a null value)
// and puts the old value back at its end.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // A file name or path, in the encoding of file names.
    ScopedEnv(const char* name, const QString* value)
        : ScopedEnv(name, value ? QFile::encodeName(*value).constData() : nullptr) {}
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

} // namespace tarnwick::testing
