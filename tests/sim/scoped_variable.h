// An environment variable set for the length of a test and put back as it
// was afterwards, in the process's environment as the library reads it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace livescan {

class ScopedVariable {
public:
    // Sets `name` to `value`; nullptr unsets it.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        Set(value);
    }
    ~ScopedVariable() { Set(old_ ? old_->c_str() : nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

    void Set(const char* value) {
#ifdef _WIN32
        // The C runtime's copy and the process's environment both; an empty
        // value removes the variable.
        _putenv((std::string(name_) + "=" + (value == nullptr ? "" : value)).c_str());
#else
        if (value == nullptr) {
            unsetenv(name_);
        } else {
            setenv(name_, value, 1);
        }
#endif
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace livescan
