#include "session.h"

#include "catalogue/list.h"
#include "control/control.h"
#include "control/state.h"
#include "platform/linux/testing.h"
#include "platform/stream.h"

namespace fixture {

// exit closes every stream before it throws; the run state's pointers to
// them are stale afterwards.
static bool streams_closed = false;

static void throw_exit(int status)
{
    streams_closed = true;
    throw Exited{status};
}

void reset_run_state()
{
    LIST_Delete();
    if (streams_closed)
        FileWork = FileWorkLog = nullptr;
    streams_closed = false;
    if (FileWork != nullptr)
        dos::fclose(FileWork);
    if (FileWorkLog != nullptr)
        dos::fclose(FileWorkLog);
    drive = 0;
    option[0] = option[1] = option[2] = 0;
    ophelp = 0;
    ophelpasked = 0;
    numerror = 0;
    driveinit = _Drive_{0, 0};
    StatusNUM = 0;
    final = 0;
    ch = 0;
    filename[0] = 0;
    FileWork = FileWorkLog = nullptr;
    capf = pf = qf = 0;
    for (auto &t : TextError)
        t[0] = 0;
    for (auto &t : TextLog)
        t[0] = 0;
}

Session::Session()
{
    dos::host::reset();
    dos::host::set_heap_limit(-1);
    dos::host::set_block_limit(-1);
    dos::host::set_exit_hook(throw_exit);
    dos::host::capture_console(&console);
    dos::host::capture_warnings(&warnings);
    reset_run_state();
}

Session::~Session()
{
    reset_run_state();
    dos::host::capture_console(nullptr);
    dos::host::capture_warnings(nullptr);
    dos::host::set_exit_hook(nullptr);
    dos::host::set_heap_limit(-1);
    dos::host::set_block_limit(-1);
    dos::host::reset();
}

void Session::map(char letter, const char *dir)
{
    dos::host::map_drive(letter, dir);
}

void Session::touched()
{
    dos::host::forget_directories();
}

int run_in_process(const std::string &root, const char *option, std::string *console, std::string *warnings)
{
    Session session;
    session.map('C', root.c_str());
    char a0[] = "zornik", a1[] = "C:", a2[3] = {option[0], option[1], 0};
    char *argv[] = {a0, a1, a2, nullptr};
    int result = -1;
    try {
        MAIN_Start();
        MAIN_Parameters(3, argv);
        MAIN_Operate();
        MAIN_End();
    } catch (const Exited &) {
        result = numerror;
    }
    if (console != nullptr)
        *console = session.console;
    if (warnings != nullptr)
        *warnings = session.warnings;
    return result;
}

}  // namespace fixture
