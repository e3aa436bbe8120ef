// The files under a directory given to a command that reads many keys (-a,
// -l): a fleet's keys are kept in trees of files.
#pragma once

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/dir_entry.h"

// One file found under the directory: its path (the directory's name, "/",
// the names below it), or an entry that could not be looked at, with the
// system's reason.
struct WalkedFile {
    std::string path;
    int error = 0;      // 0, or the errno of what failed on this entry
    bool link = false;  // reached through a symbolic link
};

// Every regular file under directory into *files: each directory's files in
// byte order of their names, then its subdirectories the same way. A symbolic link is followed
// to a regular file, never to a directory (that could loop, or leave the
// tree that was named); other kinds of file (FIFOs, devices, sockets) are
// left out, so a walk never blocks or reads a device. A subdirectory or
// entry that cannot be read is given with its error, and the walk goes on.
// Returns 1, or 0 with errno set when directory itself cannot be read.
int input_walk(const std::string& directory, std::vector<WalkedFile>* files);

// What a command reading many keys does with each file an input gives: its
// path, whether it was found in a walk (where files without keys are left
// alone), and the errno of an entry that could not be looked at (0: read it).
using InputFileVisit = std::function<void(const char* path, bool in_walk, int error)>;

// Visits name itself (standard input "-", a file, anything that is not a
// directory, in_walk false), or each file input_walk finds under a
// directory: first those that are not symbolic links, then the links, so
// that a file the tree holds under its own name and through links (as
// certificate directories do) is met first under its own name. Returns 1,
// or 0 with errno set when the directory cannot be read (nothing visited).
int input_each_file(const char* name, const InputFileVisit& visit);

// The regular files a command reading many keys has taken, by device and
// inode: a file reached again, through a symbolic link, a hard link, a bind
// mount of the same tree or a second name on the command line, is the same
// input and is not read twice (its keys would be counted twice).
class FilesTaken {
public:
    // False when path leads to a regular file taken already; else true, and
    // a regular file is recorded as taken. Standard input ("-"), pipes and
    // what cannot be looked at are new each time (a pipe gives other bytes
    // on each read; a failure is the reader's to tell).
    bool take(const char* path);

private:
    std::unordered_set<FileIdentity, FileIdentityHash> taken_;
};
