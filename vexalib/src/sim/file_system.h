// The file system of a simulated system (stored tables and the power-up
// default), kept in a state file so that it survives a restart.
#pragma once

#include "internal.h"

#include <optional>
#include <string>
#include <vector>

namespace vexa::sim {

struct NamedImage {
    std::string name;
    detail::TableImage image;
};

struct FileSystem {
    std::vector<NamedImage> files;
    std::optional<std::string> default_file;
};

// <dir>/<port>.state, with characters a file name should not hold replaced.
std::string StatePath(const std::string& dir, const std::string& port);
// A missing state file reads as a freshly formatted device; so does a damaged
// one (unreadable, not a file, or not in this format), which is said once on
// standard error.
FileSystem LoadFileSystem(const std::string& path);
// Replaces the state file atomically; throws VexaError when it cannot.
void SaveFileSystem(const std::string& path, const FileSystem& fs);

} // namespace vexa::sim
