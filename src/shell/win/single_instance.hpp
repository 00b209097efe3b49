// One running program per user: the first launch owns a named mutex; a later
// one finds the first's message window by its class name and hands its
// arguments over with WM_COPYDATA, which makes the first show its window.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "afk/result.hpp"

namespace tarn::shell {

// Marks our WM_COPYDATA among others.
inline constexpr ULONG_PTR kHandoverMagic = 0x5441524E;

// The application's identifier and the user's SID: one name per user.
std::wstring default_instance_name();
// The class of the first launch's message window.
std::wstring instance_window_class(const std::wstring& instance);

class InstanceLock {
  public:
    enum class Role { primary, handed_over };

    // Takes the mutex, or hands `args` to the program holding it (waiting up
    // to a few seconds for its window to appear). Error text when neither works.
    static afk::Result<Role> acquire(const std::wstring& instance, const std::wstring& args,
                                     std::unique_ptr<InstanceLock>& lock);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

  private:
    explicit InstanceLock(HANDLE mutex) : mutex_(mutex) {}
    HANDLE mutex_;
};

}  // namespace tarn::shell
