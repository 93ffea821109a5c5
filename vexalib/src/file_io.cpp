// Reading files, and replacing them atomically and durably.
#include "internal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vexa::detail {

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, int code)
{
    throw FileError(what + " '" + path + "': " + std::strerror(code), code);
}

// Owns a file descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : fd_(fd)
    {
    }
    ~Descriptor() { Reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void Reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int Release() { return std::exchange(fd_, -1); }
    // Closes now, reporting what close reports (a delayed write error, for one).
    int Close() { return ::close(Release()); }

private:
    int fd_;
};

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// ---------------------------------------------------------------- where the bytes go

struct Target {
    std::string folder;
    std::string name;
};

// Follows symbolic links from path to the file they end at, which need not
// exist yet: a save writes the file a link points to and keeps the link.
std::string FollowLinks(std::string path)
{
    constexpr int kMaxLinks = 40; // as the kernel allows in one path
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT)
                return path;
            Fail("Cannot save to", path, errno);
        }
        if (!S_ISLNK(st.st_mode))
            return path;
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n < 0)
            Fail("Cannot follow the link", path, errno);
        link.resize(static_cast<std::size_t>(n));
        const std::size_t slash = path.rfind('/');
        path = link.front() == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
    }
    Fail("Cannot save to", path, ELOOP);
}

Target TargetOf(const std::string& path)
{
    const std::string file = FollowLinks(path);
    const std::size_t slash = file.rfind('/');
    Target t{slash == std::string::npos ? "." : file.substr(0, slash == 0 ? 1 : slash),
             slash == std::string::npos ? file : file.substr(slash + 1)};
    if (t.name.empty())
        Fail("Cannot save to", path, EISDIR);
    return t;
}

// ---------------------------------------------------------------- temporary files

// Temporary files of a target are named ".vxlut-<hash of the target's name>.<6
// random characters>": short whatever the target's name, and recognisable as
// the target's when a killed save left one behind.
constexpr char kTempPrefix[] = ".vxlut-";
constexpr std::size_t kRandomLength = 6;

std::string TempStem(const std::string& name)
{
    std::uint64_t h = 0xcbf29ce484222325u; // FNV-1a
    for (unsigned char c : name)
        h = (h ^ c) * 0x100000001b3u;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return std::string(kTempPrefix) + hex + ".";
}

std::string RandomSuffix()
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 rng{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string s(kRandomLength, ' ');
    for (char& c : s)
        c = kAlphabet[pick(rng)];
    return s;
}

// A save holds an exclusive lock on its temporary file from creating it until
// after the rename. A temporary file of the target that nobody holds was left
// by a save that died: remove it.
void RemoveStaleTemporaries(int folder, const std::string& stem)
{
    const int fd = ::dup(folder);
    if (fd < 0)
        return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() != stem.size() + kRandomLength || name.compare(0, stem.size(), stem) != 0)
            continue;
        const Descriptor temp(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat held {
        }, named{};
        if (temp.get() < 0 || ::flock(temp.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(temp.get(), &held) != 0)
            continue;
        // The name may have moved on (renamed into place) since it was opened.
        if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, named))
            ::unlinkat(folder, name.c_str(), 0);
    }
    ::closedir(dir);
}

// Creates and locks a new temporary file of the target. Its mode is 0666 less
// the process's umask, as for any new file.
int CreateTemporary(int folder, const Target& target, std::string& temp_name)
{
    const std::string stem = TempStem(target.name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_name = stem + RandomSuffix();
        Descriptor fd(::openat(folder, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.get() < 0) {
            if (errno == EEXIST)
                continue;
            Fail("Cannot create a file in", target.folder, errno);
        }
        struct stat st {};
        if (::flock(fd.get(), LOCK_EX) != 0 || ::fstat(fd.get(), &st) != 0) {
            const int code = errno;
            ::unlinkat(folder, temp_name.c_str(), 0);
            Fail("Cannot lock", target.folder + "/" + temp_name, code);
        }
        // Another save took it for a stale one before the lock was ours.
        if (st.st_nlink == 0)
            continue;
        return fd.Release();
    }
    Fail("Cannot create a file in", target.folder, EEXIST);
}

void WriteAll(int fd, const std::vector<std::uint8_t>& bytes, const std::string& path)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail("Cannot write", path, errno);
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

// ---------------------------------------------------------------- writing

void WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    const Target target = TargetOf(path);
    const std::string target_path = target.folder + "/" + target.name;
    const Descriptor folder(::open(target.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        Fail("Cannot open the folder", target.folder, errno);
    RemoveStaleTemporaries(folder.get(), TempStem(target.name));

    std::string temp_name;
    Descriptor temp(CreateTemporary(folder.get(), target, temp_name));
    const std::string temp_path = target.folder + "/" + temp_name;
    try {
        WriteAll(temp.get(), bytes, temp_path);
        // A replaced file keeps its permissions.
        struct stat old {};
        if (::fstatat(folder.get(), target.name.c_str(), &old, 0) == 0 && S_ISREG(old.st_mode)
            && ::fchmod(temp.get(), old.st_mode & 07777) != 0)
            Fail("Cannot set the permissions of", temp_path, errno);
        if (::fsync(temp.get()) != 0)
            Fail("Cannot flush", temp_path, errno);
        if (::renameat(folder.get(), temp_name.c_str(), folder.get(), target.name.c_str()) != 0)
            Fail("Cannot replace", target_path, errno);
    } catch (const FileError&) {
        ::unlinkat(folder.get(), temp_name.c_str(), 0);
        throw;
    }
    // The rename is durable only once the folder is on the disk. Until the
    // temporary file is closed its lock keeps other saves from removing it.
    if (::fsync(folder.get()) != 0)
        Fail("Cannot flush the folder", target.folder, errno);
    if (temp.Close() != 0)
        Fail("Cannot close", target_path, errno);
}

// ---------------------------------------------------------------- reading

InputFile::InputFile(const std::string& path)
    : path_(path)
{
    // Not blocking: opening a FIFO must not wait for a writer.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        Fail("Cannot open", path, errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const int code = errno;
        ::close(fd_);
        Fail("Cannot read", path, code);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        if (S_ISDIR(st.st_mode))
            Fail("Cannot read", path, EISDIR);
        throw FileError("Cannot read '" + path + "': not a regular file", EINVAL);
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
}

InputFile::~InputFile()
{
    ::close(fd_);
}

void InputFile::Read(std::vector<std::uint8_t>& bytes, std::size_t limit)
{
    std::array<std::uint8_t, 65536> chunk;
    while (limit > 0) {
        const ssize_t n = ::read(fd_, chunk.data(), std::min(limit, chunk.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail("Cannot read", path_, errno);
        if (n == 0)
            return;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
        limit -= static_cast<std::size_t>(n);
    }
}

std::vector<std::uint8_t> ReadFile(const std::string& path)
{
    InputFile file(path);
    std::vector<std::uint8_t> bytes;
    file.Read(bytes, SIZE_MAX);
    return bytes;
}

} // namespace vexa::detail
