// Folders where saving a file fails for a known reason, the same whether the
// tests run as root (as on CI) or as an operator. Shared by the library's
// tests and the tool's.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace vexa::testing {

// A memory file system of `bytes` mounted over the folder `dir` for the life
// of the object: a larger file finds the disk full. Mounting needs root;
// Mounted() says whether it worked.
class FullDisk {
public:
    FullDisk(const std::string& dir, std::size_t bytes)
        : dir_(dir)
        , mounted_(::mount("vexalib-test", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                           ("size=" + std::to_string(bytes)).c_str())
                   == 0)
    {
    }
    ~FullDisk()
    {
        if (mounted_)
            ::umount2(dir_.c_str(), MNT_DETACH);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
    bool Mounted() const { return mounted_; }

private:
    std::string dir_;
    bool mounted_;
};

// For the life of the object a process running as root acts as an ordinary
// user, whom the permissions of a folder bind.
class Unprivileged {
public:
    Unprivileged()
        : was_root_(::geteuid() == 0)
    {
        if (was_root_ && ::seteuid(kNobody) != 0)
            was_root_ = false;
    }
    ~Unprivileged()
    {
        if (was_root_)
            (void)::seteuid(0);
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;

private:
    static constexpr uid_t kNobody = 65534;
    bool was_root_;
};

// A folder in which nobody but root may create a file (see Unprivileged).
inline void MakeReadOnly(const std::string& dir)
{
    ::chmod(dir.c_str(), 0555);
}

// The longest file name Linux file systems take is 255 bytes.
inline std::string NameOfLength(std::size_t bytes)
{
    const std::string suffix = ".lut";
    return std::string(bytes - suffix.size(), 'n') + suffix;
}

} // namespace vexa::testing
