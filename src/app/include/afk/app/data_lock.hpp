// One program per data folder. Every program that writes the folder (the
// desktop program on either platform, the headless mode, the development
// host) holds its lock for its whole life, so that two never overwrite each
// other's accounts.json and settings.json nor keep the same accounts online
// twice. The lock file names its holder for the message of the next one.
// One source per platform: data_lock_posix.cpp (flock), data_lock_windows.cpp
// (a file opened for writing that nobody else may open for writing).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "afk/result.hpp"

namespace afk::app {

inline constexpr const char* kDataLockFile = "instance.lock";

// Which kind of program holds the folder.
enum class DataDirUser { desktop, headless, host };

class DataDirLock {
  public:
    // The lock of `dir` for `user`, or, while another program holds it, the
    // Turkish text saying which one.
    static Result<DataDirLock> take(const std::filesystem::path& dir, DataDirUser user);
    DataDirLock(DataDirLock&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
    DataDirLock& operator=(DataDirLock&&) = delete;
    ~DataDirLock();

  private:
    static constexpr std::intptr_t kNone = -1;
    explicit DataDirLock(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

// What the holder writes into the lock file: its process id and kind.
std::string data_lock_holder(DataDirUser user, std::uint64_t pid);

// The refusal of a second program, from what the holder wrote (anything, or
// nothing: the file is read, not trusted).
std::string data_lock_refusal(const std::filesystem::path& dir, std::string_view holder);

}  // namespace afk::app
