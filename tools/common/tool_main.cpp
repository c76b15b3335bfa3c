#include "tool_main.h"

#include <signal.h>

#include <exception>
#include <new>

#include "crash_signals.h"
#include "made_files.h"
#include "resources/datafile_password.h"
#include "standard_output.h"

int tool_main(const char *program, int (*run)(int argc, char *argv[]), int argc, char *argv[])
{
    guard_standard_streams();
    end_cleanly_on_crash(program);
    // Past the file size limit a write fails with EFBIG, told and cleaned up
    // as any failed write, rather than the signal ending the program with
    // its partials left.
    signal(SIGXFSZ, SIG_IGN);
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
