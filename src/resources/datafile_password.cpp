#include "datafile_password.h"

#include <cstdlib>
#include <string>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {
constexpr const char *PASSWORD_SETTING = "VARO_DATAFILE_PASSWORD";

// The setting, read once and taken out of the environment, so that no
// program this one starts (ffmpeg, the library's message box) inherits it.
std::string read_setting_once()
{
    const char *setting = std::getenv(PASSWORD_SETTING);
    std::string value = setting ? setting : "";
#ifdef _WIN32
    _putenv_s(PASSWORD_SETTING, "");
#else
    unsetenv(PASSWORD_SETTING);
#endif
    return value;
}
}  // namespace

const char *datafile_password()
{
    static const std::string setting = read_setting_once();
    return setting.empty() ? default_datafile_password() : setting.c_str();
}

const char *default_datafile_password()
{
    return VARO_DATAFILE_PASSWORD_DEFAULT;
}

void keep_secrets_in()
{
#ifdef __linux__
    prctl(PR_SET_DUMPABLE, 0);
#endif
    datafile_password();
}
