// The drive table. C: is the directory the program started in unless
// ZORNIK_DRIVE_C names another; D: to Z: exist when their variables name a
// directory. A: and B: are floppy drives without a medium unless their
// variables give them one.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/disk.h"
#include "platform/linux/host.h"
#include "platform/raw.h"
#include "platform/linux/testing.h"

namespace dos {
namespace host {

static std::array<Drive, 26> &drives = *new std::array<Drive, 26>;  // never destroyed: host.h
static int current = 0;
static bool configured = false;
static std::string *warnings = nullptr;
static void (*disk_call_hook)() = nullptr;
static int changing_names = -1;  // a drive that says its names may change

void warn(const std::string &line)
{
    std::string text = "zornik: " + line + "\n";
    if (warnings != nullptr) {
        warnings->append(text);
        return;
    }
    write_all(2, text.data(), text.size(), TO_THE_END);
}

Drive &drive_at(int n)
{
    return drives[n];
}

int current_drive()
{
    return current;
}

void set_current_drive(int n)
{
    current = n;
}

static void clear_drives()
{
    dir_forget_all();
    modes_forget_all();
    for (Drive &d : drives)
        d = Drive();
    drives[0].present = drives[1].present = true;
    current = 0;
}

// Opens hostdir as a drive's root. Its own path may pass through links:
// the user named it; below it nothing is followed.
static bool mount(int n, const char *hostdir)
{
    Drive &d = drives[n];
    d = Drive();
    d.present = n < 2;  // A: and B: exist even without a medium
    if (hostdir == nullptr)
        return true;
    char real[PATH_MAX];
    auto root = std::make_shared<Fd>(-1);
    if (hostdir[0] != 0 && ::realpath(hostdir, real) != nullptr)
        root->adopt(::open(real, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root->fd < 0)
        return false;
    d.present = true;
    d.medium = true;
    d.root = real;
    d.root_fd = root;
    return true;
}

static void choose_start_drive()
{
    current = drives[2].present ? 2 : 0;
}

static unsigned long calls_made;

unsigned long call_number()
{
    return calls_made;
}

void step_within_call()
{
    if (disk_call_hook != nullptr)
        disk_call_hook();
}

void ensure()
{
    calls_made++;
    if (disk_call_hook != nullptr)
        disk_call_hook();
    if (!configured)
        use_environment();
}

void use_environment()
{
    clear_drives();
    configured = true;
    for (int n = 0; n < 26; n++) {
        std::string var = std::string("ZORNIK_DRIVE_") + (char)('A' + n);
        const char *value = std::getenv(var.c_str());
        if (value == nullptr && n == 2) {
            char here[PATH_MAX];
            if (::getcwd(here, sizeof here) != nullptr && mount(2, here))
                drives[2].from_cwd = true;
            continue;
        }
        if (value == nullptr) {
            mount(n, nullptr);
            continue;
        }
        // A variable that is set but names no directory is a mistake, not
        // a request for the default: the drive stays absent.
        if (!mount(n, value))
            warn(var + " does not name a directory: \"" + value + "\"; drive " + (char)('A' + n) +
                 (n < 2 ? ": has no medium" : ": is absent"));
    }
    choose_start_drive();
}

void reset()
{
    set_read_ahead(-1);
    memory_rearm();
    own_uid_forget();
    set_listing_types(true);
    changing_names = -1;
    searches_forget_all();
    streams::close_all();
    locks_release_all();
    clear_drives();
    configured = true;
    choose_start_drive();
}

void map_drive(char letter, const char *hostdir)
{
    ensure();
    int n = letter - 'A';
    if (n < 0 || n >= 26)
        return;
    dir_forget(n, "");
    if (!mount(n, hostdir))
        warn(std::string("cannot open ") + hostdir);
    choose_start_drive();
}

void forget_directories()
{
    read_ahead_stop();
    dir_forget_all();
}

void capture_warnings(std::string *sink)
{
    warnings = sink;
}

void set_disk_call_hook(void (*hook)())
{
    disk_call_hook = hook;
}

void set_changing_names(char letter)
{
    changing_names = letter - 'A';
}

}  // namespace host

// The aliases of host names are made from the name alone, so they stay
// whatever else comes and goes.
int stablenames(int n)
{
    return n != host::changing_names;
}

int getdisk()
{
    host::ensure();
    return host::current_drive();
}

int setdisk(int n)
{
    host::ensure();
    if (n >= 0 && n < 26 && host::drive_at(n).present)
        host::set_current_drive(n);
    return 26;
}

}  // namespace dos
