#include "datafile_password.h"

#include <cstdlib>

namespace {
constexpr const char *DEFAULT_DATAFILE_PASSWORD = "brantmerk";
}

const char *datafile_password()
{
    const char *setting = std::getenv("VARO_DATAFILE_PASSWORD");
    return (setting && *setting) ? setting : DEFAULT_DATAFILE_PASSWORD;
}
