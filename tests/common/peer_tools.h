// Running the real tools that read and write the standard key encodings
// (the openssl command and Debian's Python with its cryptography package),
// so that our encodings are checked against them rather than against our
// own reader.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <stdexcept>
#include <string>

struct PeerResult {
    int status = -1;  // exit status, -1 when it did not end normally
    std::string out;  // standard output (standard error goes to the test log)
};

// Runs command through /bin/sh.
inline PeerResult run_peer(const std::string& command)
{
    PeerResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot run " + command);
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        result.out.append(chunk, got);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Single-quoted for the shell.
inline std::string shell_quote(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs shell commands in dir; the calling test fails when they do.
inline void shell_in(const std::string& dir, const std::string& commands)
{
    const PeerResult result = run_peer("cd " + shell_quote(dir) + " && (" + commands + ") 2>&1");
    ASSERT_EQ(result.status, 0) << commands << "\n" << result.out;
}

// Debian's Python (which has the cryptography package) running script;
// arguments are added to the command line as they are (quote them).
inline PeerResult run_python(const std::string& script, const std::string& arguments = "")
{
    return run_peer("/usr/bin/python3 -c " + shell_quote(script) + " " + arguments);
}
