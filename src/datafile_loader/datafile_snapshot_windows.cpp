// Snapshots on Windows: a temporary file that the system deletes when its
// one handle is closed, by the program or by the end of the process, and
// that nobody else may open. The library opens files by name without the
// sharing such a file demands, so it reads this one through the program's
// handle.

#include "datafile_snapshot.h"
#include "datafile_snapshot_read_whole.h"

#include <allegro/internal/aintern.h>   // _pack_fdopen
#include <fcntl.h>
#include <io.h>
#include <winalleg.h>   // windows.h, as the library must have it

#include <vector>

namespace {

bool fail(std::string &why, const std::string &text)
{
    why = text;
    return false;
}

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

}  // namespace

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

namespace {

bool write_all(HANDLE file, const void *bytes, std::size_t size)
{
    DWORD put = 0;
    return size == 0 || (WriteFile(file, bytes, static_cast<DWORD>(size), &put, nullptr) && put == size);
}

// Deleted on close, by the system, whenever and however the process ends;
// shared with nobody, so no one else can open it in the meantime.
bool open_snapshot(datafile_snapshot &snapshot, std::string &why)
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
            snapshot.handle = h;
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    return fail(why, "cannot keep a private copy of the datafile in the temporary folder: " + system_error());
}

}  // namespace

datafile_snapshot::~datafile_snapshot()
{
    if (handle)
        CloseHandle(static_cast<HANDLE>(handle));   // and the system deletes the file
}

// A descriptor of the C runtime on a second handle of the same open file,
// at its start: the library's pack_fopen does no more with the descriptor
// it opens by name, and closing this one leaves the file open.
PACKFILE *open_snapshot_packfile(const datafile_snapshot &snapshot)
{
    HANDLE own = static_cast<HANDLE>(snapshot.handle), second = nullptr;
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
DATAFILE *load_snapshot_datafile(const datafile_snapshot &snapshot)
{
    PACKFILE *f = open_snapshot_packfile(snapshot);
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

bool snapshot_of_bytes(const void *bytes, std::size_t size, datafile_snapshot &snapshot, std::string &why)
{
    return open_snapshot(snapshot, why) &&
           (write_all(static_cast<HANDLE>(snapshot.handle), bytes, size) ||
            fail(why, "cannot write the private copy: " + system_error()));
}

bool snapshot_in_temporary_file(const void *bytes, std::size_t size, datafile_snapshot &snapshot, std::string &why)
{
    return snapshot_of_bytes(bytes, size, snapshot, why);
}
