/*
 * Runs the program's MAIN_ steps inside the test process, on run state that is global to it. A
 * Session resets that state and installs the captures and the exit hook, and its destructor takes
 * them out, so two sessions must not overlap. A fatal exit becomes an Exited exception, which
 * Session::run catches. run_job puts one session around one run and has on_disk_call count the
 * disk calls and apply the change.
 */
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
    // Dropping the stale pointers keeps the fclose calls below from closing a stream twice.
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

DescriptorLimitSet::DescriptorLimitSet(int n)
{
    dos::host::set_descriptor_limit(n);
}

DescriptorLimitSet::~DescriptorLimitSet()
{
    dos::host::set_descriptor_limit(-1);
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

int Session::run(const char *option)
{
    // Takes two characters of option, so "/R /N" would run as "/R".
    char a0[] = "zornik", a1[] = "C:", a2[3] = {option[0], option[1], 0};
    char *argv[] = {a0, a1, a2, nullptr};
    exit_status = 0;
    try {
        MAIN_Start();
        MAIN_Parameters(3, argv);
        MAIN_Operate();
        MAIN_End();
    } catch (const Exited &e) {
        exit_status = e.status;
        // Read at once, since the next reset_run_state sets numerror back to 0.
        return numerror;
    }
    return -1;
}

// The hook of the drive layer is a plain function: the job under way
// keeps its count here.
static int calls_made = 0;
static const InProcess *changing = nullptr;

static void on_disk_call()
{
    // The count before the increment is compared: change_at 0 fires at the first call, and -1
    // never matches.
    if ((calls_made++ == changing->change_at || changing->every_call) && changing->change)
        changing->change();
}

Job run_job(const std::string &root, const char *option, const InProcess &how)
{
    Session session;
    session.map('C', root);
    // Comes after the Session constructor, which lifts the block limit.
    dos::host::set_block_limit(how.block_limit);
    dos::host::set_read_ahead(how.read_ahead);
    calls_made = 0;
    changing = &how;
    dos::host::set_disk_call_hook(on_disk_call);
    int error = session.run(option);
    // The hook comes off before changing is cleared, because on_disk_call dereferences it
    // unchecked, and before the session's teardown can add to the count.
    dos::host::set_disk_call_hook(nullptr);
    changing = nullptr;
    return Job{error, session.exit_status, calls_made, session.console, session.warnings};
}

}  // namespace fixture
