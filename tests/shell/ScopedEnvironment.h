/*
 * The constructor records the old value before applying the new one, and the destructor applies
 * that record by the same path, so a variable that was absent is removed again, not left empty.
 */
#pragma once
// Sets or unsets one environment variable for a test's lifetime, then restores it.
#include <cstdlib>
#include <optional>
#include <string>

#include "TestPlatform.h"

namespace testing_env {

class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, std::optional<std::string> value)
        : m_name(std::move(name))
    {
        // Copied at once, since changing the environment may invalidate getenv's pointer.
        if (const char* old = std::getenv(m_name.c_str()))
            m_previous = old;
        apply(value);
    }
    ~ScopedEnvironment() { apply(m_previous); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void apply(const std::optional<std::string>& value)
    {
        if (value)
            hv::test::setEnv(m_name.c_str(), value->c_str());
        else
            hv::test::unsetEnv(m_name.c_str());
    }

    std::string m_name;
    std::optional<std::string> m_previous;
};

} // namespace testing_env
