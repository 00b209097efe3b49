// The real minisign tool for the signature tests. On Windows the tests run
// under Wine and the tool is the build machine's own, started as a Unix
// process: its files sit in the Unix temporary folder, which the test sees
// through Wine's drive Z:.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "afk/crypto.hpp"

namespace afk::app::test {

// A new empty folder for the tool's files.
inline std::filesystem::path make_tool_dir() {
#ifdef _WIN32
    std::uint8_t random[8];
    if (!crypto::random_bytes(random)) return {};
    std::string name = "Z:/tmp/afk-minisign-";
    for (std::uint8_t b : random)
        name += "0123456789abcdef"[b & 15];
    std::filesystem::create_directories(name);
    return name;
#else
    char tmpl[] = "/tmp/afk-minisign-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return {};
    return tmpl;
#endif
}

// The path as the tool reads it.
inline std::string tool_path(const std::filesystem::path& p) {
#ifdef _WIN32
    std::string s = p.generic_string();
    if (s.starts_with("Z:")) s.erase(0, 2);
    return s;
#else
    return p.string();
#endif
}

// Runs "<tool> <args>" without input or output; true when it exits with 0.
inline bool run_tool(const std::string& tool, const std::string& args) {
#ifdef _WIN32
    // Wine neither waits for a Unix process nor reports its exit code, so a
    // shell around the tool writes the code to a file, which appears once
    // the tool has ended.
    const std::filesystem::path status = make_tool_dir() / "status";
    const std::string unix_status = tool_path(status);
    std::string script = tool + " " + args + " </dev/null >/dev/null; echo $? >" + unix_status +
                         ".tmp && mv " + unix_status + ".tmp " + unix_status;
    std::string command = "/bin/sh -c \"";
    for (char c : script) {
        if (c == '"') command += '\\';
        command += c;
    }
    command += '"';
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    for (int i = 0; i < 600 && !std::filesystem::exists(status); ++i)
        Sleep(100);
    std::ifstream in(status);
    int code = -1;
    in >> code;
    in.close();
    std::error_code ec;
    std::filesystem::remove_all(status.parent_path(), ec);
    return code == 0;
#else
    const std::string cmd = tool + " " + args + " </dev/null >/dev/null";
    return std::system(cmd.c_str()) == 0;
#endif
}

// A suite's folder for the tool (TARN_MINISIGN), holding the key pairs it
// made: <name>.pub and <name>.key, without a password.
class MinisignSuite : public testing::Test {
  protected:
    static void make_keys(std::initializer_list<const char*> names) {
        ASSERT_STRNE(TARN_MINISIGN, "") << "minisign not found; ./dev setup installs it";
        dir_ = make_tool_dir();
        ASSERT_FALSE(dir_.empty());
        for (const char* k : names)
            run("-G -W -p " + key_file(k, ".pub") + " -s " + key_file(k, ".key"));
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    static void run(const std::string& args) { ASSERT_TRUE(run_tool(TARN_MINISIGN, args)) << args; }
    // A key file as the tool names it.
    static std::string key_file(const char* key, const char* ext) {
        return tool_path(dir_ / key) + ext;
    }

    static inline std::filesystem::path dir_;
};

}  // namespace afk::app::test
