// see walk.h
#include "tool/input/walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names in directory, sorted, "." and ".." left out. Returns 1, or 0
// with errno set.
int names_in(const std::string& directory, std::vector<std::string>* names)
{
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.c_str()));
    if (!dir)
        return 0;
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names->push_back(name);
        errno = 0;
    }
    if (errno != 0)
        return 0;
    std::sort(names->begin(), names->end());
    return 1;
}

}  // namespace

int input_walk(const std::string& directory, std::vector<WalkedFile>* files)
{
    // Directories still to read, the next one last.
    std::vector<std::string> pending{directory};
    bool first = true;
    while (!pending.empty()) {
        const std::string current = pending.back();
        pending.pop_back();
        std::vector<std::string> names;
        if (!names_in(current, &names)) {
            if (first)
                return 0;
            files->push_back({current, errno});
            continue;
        }
        first = false;
        const std::string prefix = current.back() == '/' ? current : current + "/";
        std::vector<std::string> below;
        for (const std::string& name : names) {
            const std::string path = prefix + name;
            struct stat link;
            if (::lstat(path.c_str(), &link) != 0) {
                files->push_back({path, errno});
                continue;
            }
            struct stat target;
            if (::stat(path.c_str(), &target) != 0) {
                // A link to nothing is no file to read; anything else failed.
                if (!(errno == ENOENT && S_ISLNK(link.st_mode)))
                    files->push_back({path, errno});
                continue;
            }
            if (S_ISDIR(link.st_mode))
                below.push_back(path);
            else if (S_ISREG(target.st_mode))
                files->push_back({path, 0, S_ISLNK(link.st_mode)});
        }
        // Depth first, in name order: the first subdirectory is read next.
        pending.insert(pending.end(), below.rbegin(), below.rend());
    }
    return 1;
}

int input_each_file(const char* name, const InputFileVisit& visit)
{
    struct stat info;
    if (std::string_view(name) == "-" || ::stat(name, &info) != 0 || !S_ISDIR(info.st_mode)) {
        visit(name, false, 0);
        return 1;
    }
    std::vector<WalkedFile> files;
    if (!input_walk(name, &files))
        return 0;
    for (const bool links : {false, true}) {
        for (const WalkedFile& file : files)
            if (file.link == links)
                visit(file.path.c_str(), true, file.error);
    }
    return 1;
}

bool FilesTaken::take(const char* path)
{
    struct stat info;
    if (std::string_view(path) == "-" || ::stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return true;
    return taken_.insert(file_identity(info)).second;
}
