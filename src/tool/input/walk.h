// The files under a directory given to a command that reads many keys (-a,
// -l): a fleet's keys are kept in trees of files.
#pragma once

#include <string>
#include <vector>

// One file found under the directory: its path (the directory's name, "/",
// the names below it), or an entry that could not be looked at, with the
// system's reason.
struct WalkedFile {
    std::string path;
    int error = 0;  // 0, or the errno of what failed on this entry
};

// Every regular file under directory into *files: each directory's files in
// byte order of their names, then its subdirectories the same way. A symbolic link is followed
// to a regular file, never to a directory (that could loop, or leave the
// tree that was named); other kinds of file (FIFOs, devices, sockets) are
// left out, so a walk never blocks or reads a device. A subdirectory or
// entry that cannot be read is given with its error, and the walk goes on.
// Returns 1, or 0 with errno set when directory itself cannot be read.
int input_walk(const std::string& directory, std::vector<WalkedFile>* files);
