#include "datafile_snapshot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace {

bool fail(std::string &why, const std::string &text)
{
    why = text;
    return false;
}

#ifdef _WIN32

std::wstring wide(const char *utf8)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring out(n > 0 ? static_cast<std::size_t>(n) : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &out[0], n);
    if (!out.empty())
        out.pop_back();   // the terminator
    return out;
}

std::string narrow(const wchar_t *text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    if (!out.empty())
        out.pop_back();
    return out;
}

std::string system_error()
{
    return "system error " + std::to_string(GetLastError());
}

bool read_whole_file(const char *path, std::vector<unsigned char> &bytes, std::string &why)
{
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return fail(why, std::string("cannot open ") + path + ": " + system_error());
    LARGE_INTEGER size;
    bool ok = GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) &&
              static_cast<unsigned long long>(size.QuadPart) <= MAX_SNAPSHOT_BYTES;
    if (ok) {
        bytes.resize(static_cast<std::size_t>(size.QuadPart));
        DWORD got = 0;
        ok = bytes.empty() || (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
                               got == bytes.size());
    }
    CloseHandle(file);
    return ok || fail(why, std::string("cannot read ") + path + " whole");
}

#else

bool read_whole_file(const char *path, std::vector<unsigned char> &bytes, std::string &why)
{
    // Not blocking: a pipe put in the file's place must not stop the player.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(why, std::string("cannot open ") + path + ": " + std::strerror(errno));
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return fail(why, std::string(path) + " is not a regular file");
    }
    unsigned char piece[65536];
    for (;;) {
        const ssize_t got = read(fd, piece, sizeof piece);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            close(fd);
            return fail(why, std::string("cannot read ") + path + ": " + std::strerror(error));
        }
        if (got == 0)
            break;
        bytes.insert(bytes.end(), piece, piece + got);
        if (bytes.size() > MAX_SNAPSHOT_BYTES) {
            close(fd);
            return fail(why, std::string(path) + " is larger than 256 MB");
        }
    }
    close(fd);
    return true;
}

bool write_all(int fd, const void *bytes, std::size_t size)
{
    const auto *p = static_cast<const unsigned char *>(bytes);
    while (size > 0) {
        const ssize_t put = write(fd, p, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

#endif

}  // namespace

#ifdef _WIN32

datafile_snapshot::~datafile_snapshot()
{
    if (handle)
        CloseHandle(static_cast<HANDLE>(handle));
    if (!temporary.empty())
        DeleteFileW(wide(temporary.c_str()).c_str());
}

bool snapshot_in_temporary_file(const void *bytes, std::size_t size, datafile_snapshot &copy, std::string &why)
{
    wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"var", 0, name) == 0)
        return fail(why, "cannot make a temporary copy: " + system_error());
    copy.temporary = narrow(name);
    // Readers may share it; no one else may write it while it is held.
    HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING,
                              FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return fail(why, "cannot open the temporary copy: " + system_error());
    copy.handle = file;
    DWORD put = 0;
    if (size > 0 && (!WriteFile(file, bytes, static_cast<DWORD>(size), &put, nullptr) || put != size))
        return fail(why, "cannot write the temporary copy: " + system_error());
    copy.name = copy.temporary;
    return true;
}

bool snapshot_of_bytes(const void *bytes, std::size_t size, datafile_snapshot &copy, std::string &why)
{
    return snapshot_in_temporary_file(bytes, size, copy, why);
}

#else

datafile_snapshot::~datafile_snapshot()
{
    if (fd >= 0)
        close(fd);
    if (!temporary.empty())
        unlink(temporary.c_str());
}

bool snapshot_in_temporary_file(const void *bytes, std::size_t size, datafile_snapshot &copy, std::string &why)
{
    const char *folder = std::getenv("TMPDIR");
    std::string name = std::string(folder && *folder ? folder : "/tmp") + "/varo-datafile-XXXXXX";
    // mkostemp makes it readable and writable by this user alone.
    const int fd = mkostemp(&name[0], O_CLOEXEC);
    if (fd < 0)
        return fail(why, std::string("cannot make a temporary copy: ") + std::strerror(errno));
    copy.fd = fd;
    copy.temporary = name;
    if (!write_all(fd, bytes, size))
        return fail(why, std::string("cannot write the temporary copy: ") + std::strerror(errno));
    copy.name = name;
    return true;
}

bool snapshot_of_bytes(const void *bytes, std::size_t size, datafile_snapshot &copy, std::string &why)
{
    const int fd = memfd_create("varo-datafile", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || access(name.c_str(), R_OK) != 0) {
        if (fd >= 0)
            close(fd);
        return snapshot_in_temporary_file(bytes, size, copy, why);
    }
    copy.fd = fd;
    const int seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
    if (!write_all(fd, bytes, size) || fcntl(fd, F_ADD_SEALS, seals) != 0)
        return fail(why, std::string("cannot make a sealed copy: ") + std::strerror(errno));
    copy.name = name;
    return true;
}

#endif

bool take_snapshot(const char *path, datafile_snapshot &copy, std::string &why)
{
    std::vector<unsigned char> bytes;
    return read_whole_file(path, bytes, why) && snapshot_of_bytes(bytes.data(), bytes.size(), copy, why);
}
