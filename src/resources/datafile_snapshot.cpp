#include "datafile_snapshot.h"

#include "datafile_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <allegro/internal/aintern.h>
#include <fcntl.h>
#include <io.h>
#include <winalleg.h>   // windows.h, as the library must have it

#include <vector>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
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

}  // namespace

#ifdef _WIN32

namespace {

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

bool write_at(HANDLE file, const void *bytes, std::size_t size, OVERLAPPED *at)
{
    DWORD put = 0;
    return size == 0 || (WriteFile(file, bytes, static_cast<DWORD>(size), &put, at) && put == size);
}

}  // namespace

datafile_snapshot::~datafile_snapshot()
{
    if (handle)
        CloseHandle(static_cast<HANDLE>(handle));   // and the system deletes the file
}

// Deleted on close, by the system, whenever and however the process ends;
// shared with nobody, so no one else can open it in the meantime.
bool open_snapshot(datafile_snapshot &file, std::string &why)
{
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH)
        return fail(why, "cannot find the temporary folder: " + system_error());
    static LONG made = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = std::wstring(folder) + L"varo-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(InterlockedIncrement(&made)) + L".tmp";
        HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            file.handle = h;
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    return fail(why, "cannot make a temporary copy: " + system_error());
}

bool append_to_snapshot(datafile_snapshot &file, const void *bytes, std::size_t size)
{
    return write_at(static_cast<HANDLE>(file.handle), bytes, size, nullptr);
}

bool rewrite_in_snapshot(datafile_snapshot &file, std::int64_t at, const void *bytes, std::size_t size)
{
    HANDLE h = static_cast<HANDLE>(file.handle);
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    // A write at an offset moves the file's position: back to the end for the next append.
    LARGE_INTEGER none{};
    return write_at(h, bytes, size, &where) && SetFilePointerEx(h, none, nullptr, FILE_END);
}

bool seal_snapshot(datafile_snapshot &, std::string &)
{
    return true;   // no one else can open it
}

// A descriptor of the C runtime on a second handle of the same open file,
// at its start: the library's pack_fopen does no more with the descriptor
// it opens by name, and closing this one leaves the file open.
PACKFILE *open_snapshot_packfile(const datafile_snapshot &file)
{
    HANDLE own = static_cast<HANDLE>(file.handle), second = nullptr;
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(own, start, nullptr, FILE_BEGIN) ||
        !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &second, GENERIC_READ, FALSE, 0))
        return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(second), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(second);
        return nullptr;
    }
    // As from pack_fopen: on a failure the library has closed the
    // descriptor or not, depending on where it failed.
    return _pack_fdopen(fd, F_READ_PACKED);
}

// load_datafile's own steps after it has opened the file: the datafile
// magic, then the library's loader of a datafile object.
DATAFILE *load_snapshot_datafile(const datafile_snapshot &file)
{
    PACKFILE *f = open_snapshot_packfile(file);
    if (!f)
        return nullptr;
    void *loaded = nullptr;
    if (pack_mgetl(f) == DAT_MAGIC)
        for (int i = 0; i < MAX_DATAFILE_TYPES; ++i)
            if (_datafile_type[i].type == DAT_FILE && _datafile_type[i].load) {
                loaded = _datafile_type[i].load(f, 0);
                break;
            }
    pack_fclose(f);
    return static_cast<DATAFILE *>(loaded);
}

bool snapshot_of_bytes(const void *bytes, std::size_t size, datafile_snapshot &copy, std::string &why)
{
    return open_snapshot(copy, why) &&
           (append_to_snapshot(copy, bytes, size) || fail(why, "cannot write the copy: " + system_error())) &&
           seal_snapshot(copy, why);
}

bool snapshot_in_temporary_file(const void *bytes, std::size_t size, datafile_snapshot &copy, std::string &why)
{
    return snapshot_of_bytes(bytes, size, copy, why);
}

bool take_snapshot(const char *path, datafile_snapshot &copy, std::string &why)
{
    std::vector<unsigned char> bytes;
    return read_whole_file(path, bytes, why) && snapshot_of_bytes(bytes.data(), bytes.size(), copy, why);
}

#else

namespace {

// The library calls this after each object it loads.
void pause_after_object(DATAFILE *)
{
    datafile_check_pause();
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

// Not blocking: a pipe put in the file's place must not stop the player.
int open_regular_file(const char *path, std::string &why)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        fail(why, std::string("cannot open ") + path + ": " + std::strerror(errno));
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        fail(why, std::string(path) + " is not a regular file");
        return -1;
    }
    return fd;
}

// The kernel copies from file to file; plain reads and writes where it cannot.
bool copy_file(int from, int to, const char *path, std::string &why)
{
    std::size_t copied = 0;
    bool by_kernel = true;
    for (;;) {
        ssize_t moved;
        if (by_kernel) {
            moved = sendfile(to, from, nullptr, std::size_t{1} << 20);
            if (moved < 0 && (errno == EINVAL || errno == ENOSYS) && copied == 0) {
                by_kernel = false;
                continue;
            }
        } else {
            unsigned char piece[65536];
            moved = read(from, piece, sizeof piece);
            if (moved > 0 && !write_all(to, piece, static_cast<std::size_t>(moved)))
                return fail(why, std::string("cannot copy ") + path + ": " + std::strerror(errno));
        }
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0)
            return fail(why, std::string("cannot read ") + path + ": " + std::strerror(errno));
        if (moved == 0)
            return true;
        copied += static_cast<std::size_t>(moved);
        if (copied > MAX_SNAPSHOT_BYTES)
            return fail(why, std::string(path) + " is larger than 256 MB");
    }
}

std::string name_of(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

bool openable_by_name(int fd)
{
    return access(name_of(fd).c_str(), R_OK) == 0;
}

// A memory file the library can open by name, or false where there is none.
bool open_memory_file(datafile_snapshot &file)
{
    const int fd = memfd_create("varo-datafile", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return false;
    if (!openable_by_name(fd)) {
        close(fd);
        return false;
    }
    file.fd = fd;
    file.memory = true;
    return true;
}

// Without a name from birth where the file system allows it; elsewhere
// named for the moment between mkostemp and unlink, empty then. Readable
// and writable by this user alone either way.
bool open_temporary_file(datafile_snapshot &file, std::string &why)
{
    const char *folder = std::getenv("TMPDIR");
    const std::string where = folder && *folder ? folder : "/tmp";
#ifdef __EMSCRIPTEN__
    // A web page's file system lives in the page's own memory and ends with
    // it, and its /proc/self/fd cannot open a file once unlinked: there the
    // copy keeps its name until it is released.
    std::string name = where + "/varo-datafile-XXXXXX";
    const int named = mkstemp(&name[0]);
    if (named < 0)
        return fail(why, std::string("cannot make a temporary copy in ") + where + ": " + std::strerror(errno));
    file.fd = named;
    file.temporary = name;
    return true;
#else
    int fd = open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string name = where + "/varo-datafile-XXXXXX";
        fd = mkostemp(&name[0], O_CLOEXEC);
        if (fd < 0)
            return fail(why, std::string("cannot make a temporary copy in ") + where + ": " + std::strerror(errno));
        unlink(name.c_str());
    }
    if (!openable_by_name(fd)) {
        close(fd);
        return fail(why, "cannot make a private copy: /proc/self/fd is not there to open it by");
    }
    file.fd = fd;
    return true;
#endif
}

}  // namespace

datafile_snapshot::~datafile_snapshot()
{
    if (fd >= 0)
        close(fd);
    if (!temporary.empty())
        unlink(temporary.c_str());
}

bool open_snapshot(datafile_snapshot &file, std::string &why)
{
    return open_memory_file(file) || open_temporary_file(file, why);
}

bool append_to_snapshot(datafile_snapshot &file, const void *bytes, std::size_t size)
{
    return write_all(file.fd, bytes, size);
}

bool rewrite_in_snapshot(datafile_snapshot &file, std::int64_t at, const void *bytes, std::size_t size)
{
    return pwrite(file.fd, bytes, size, at) == static_cast<ssize_t>(size);
}

bool seal_snapshot(datafile_snapshot &file, std::string &why)
{
    if (file.memory) {
        if (fcntl(file.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
            return fail(why, std::string("cannot seal the copy: ") + std::strerror(errno));
    }
    file.name = file.temporary.empty() ? name_of(file.fd) : file.temporary;
    return true;
}

PACKFILE *open_snapshot_packfile(const datafile_snapshot &file)
{
    return pack_fopen(file.name.c_str(), F_READ_PACKED);
}

DATAFILE *load_snapshot_datafile(const datafile_snapshot &file)
{
    return load_datafile_callback(file.name.c_str(), datafile_check_pause ? pause_after_object : nullptr);
}

bool snapshot_in_temporary_file(const void *bytes, std::size_t size, datafile_snapshot &copy, std::string &why)
{
    return open_temporary_file(copy, why) &&
           (append_to_snapshot(copy, bytes, size) ||
            fail(why, std::string("cannot write the copy: ") + std::strerror(errno))) &&
           seal_snapshot(copy, why);
}

bool snapshot_of_bytes(const void *bytes, std::size_t size, datafile_snapshot &copy, std::string &why)
{
    return open_snapshot(copy, why) &&
           (append_to_snapshot(copy, bytes, size) ||
            fail(why, std::string("cannot write the copy: ") + std::strerror(errno))) &&
           seal_snapshot(copy, why);
}

bool take_snapshot(const char *path, datafile_snapshot &copy, std::string &why)
{
    const int from = open_regular_file(path, why);
    if (from < 0)
        return false;
    const bool ok = open_snapshot(copy, why) && copy_file(from, copy.fd, path, why) && seal_snapshot(copy, why);
    close(from);
    return ok;
}

#endif
