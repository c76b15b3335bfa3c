#include "tool_main.h"

#include <exception>
#include <new>

#include "made_files.h"
#include "resources/datafile_password.h"
#include "standard_output.h"

int tool_main(const char *program, int (*run)(int argc, char *argv[]), int argc, char *argv[])
{
    guard_standard_streams();
    keep_secrets_in();
    return close_standard_output(program, run(argc, argv));
}

int run_making(const std::function<int()> &work, int (*fail)(const std::string &why))
{
    int status;
    try {
        status = work();
    } catch (const std::bad_alloc &) {
        status = fail("out of memory");
    } catch (const std::exception &e) {
        status = fail(e.what());
    }
    end_making();
    return status;
}
