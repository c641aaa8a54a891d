// LAYER.COM, a helper of the DOS suite: checks the DOS platform layer's
// services one by one on the fixture that the suite laid out on drive C:,
// and writes one line per failed check, then a summary line, to the file
// its argument names. Exit status 1 when a check failed. "LAYER.COM BREAK
// FILE" instead writes a line to FILE, hides the cursor and takes Ctrl-C,
// for the suite to see what the program leaves; "CRITICAL FILE" does the
// same with a critical error that DOS allows no Fail for; "KEY HHHH" puts
// the key HHHH (scan code and character) into the keyboard's buffer;
// "CLOCK FILE" writes the BIOS's tick count to FILE; "MCB FILE" writes
// DOS's chain of memory blocks to FILE; "SUBST X Y" makes drive X stand
// for the root of drive Y, as SUBST does.
//
// The fixture (root of C:): RO.TXT read-only, HS.TXT hidden and system,
// README without extension, RODIR\ read-only, DIR\F.TXT, DIR\G.TXT,
// SEARCH\A, SEARCH\B, SEARCH\C, and the volume label.
#include "control/control.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/dos/dos.h"
#include "platform/store.h"
#include "platform/stream.h"
#include "platform/system.h"

// The layer ends a run whose memory runs out through the program's fatal
// error; for these checks, with exit status 4.
void error(ErrorNumber)
{
    dos::exit(4);
}

namespace {

dos::FILE *report;
int failed;
int passed;

void check(bool ok, const char *what)
{
    if (ok) {
        passed++;
    } else {
        failed++;
        dos::fprintf(report, "FAIL: %s\n", what);
    }
}

bool same(const char *a, const char *b)
{
    return a != 0 && b != 0 && dos::strcmp(a, b) == 0;
}

// The attribute byte of one entry, as a search reports it; -1 when the
// search finds nothing.
int attributes(const char *path)
{
    dos::ffblk b;
    if (dos::findfirst(path, &b, 0x37) != 0)
        return -1;
    return (unsigned char)b.ff_attrib;
}

// The names that a search of pattern returns, joined by blanks.
void names(const char *pattern, int mask, char *out, int size)
{
    out[0] = 0;
    dos::ffblk b;
    for (int rc = dos::findfirst(pattern, &b, mask); rc == 0; rc = dos::findnext(&b)) {
        if (out[0] != 0)
            dos::strappend(out, " ", size);
        dos::strappend(out, b.ff_name, size);
    }
}

void drives()
{
    check(dos::getdisk() == 2, "the start drive is C:");
    int letters = dos::setdisk(2);
    check(letters >= 3 && letters <= 26, "setdisk returns the number of drive letters");
    check(dos::lockdisk(2) == 0, "lockdisk: DOS runs one program at a time");
    dos::setdisk(23);  // X:, which the suite never mounts
    check(dos::getdisk() == 2, "selecting a drive that does not exist keeps the current one");
    dos::setdisk(2);
}

void directories()
{
    char buf[80];
    check(same(dos::getcwd(buf, sizeof buf), "C:\\"), "getcwd at the root is C:\\");
    check(dos::chdir("DIR") == 0, "chdir into a subdirectory by name");
    check(same(dos::getcwd(buf, sizeof buf), "C:\\DIR"), "getcwd below the root has no trailing backslash");
    check(dos::getcwd(buf, 6) == 0, "getcwd into a buffer too small fails");
    check(dos::chdir("..") == 0 && same(dos::getcwd(buf, sizeof buf), "C:\\"), "chdir .. climbs to the root");
    check(dos::chdir("..") != 0 || same(dos::getcwd(buf, sizeof buf), "C:\\"), ".. never climbs above the root");
    check(dos::chdir("C:\\dir") == 0 && same(dos::getcwd(buf, sizeof buf), "C:\\DIR"),
          "chdir by full path, in any case");
    check(dos::chdir("\\") == 0 && same(dos::getcwd(buf, sizeof buf), "C:\\"), "chdir \\ goes to the root");
    check(dos::chdir("NOPE") != 0, "chdir into a missing directory fails");
    check(dos::chdir("RO.TXT") != 0, "chdir into a file fails");
    check(dos::chdir("DI?") != 0 && same(dos::getcwd(buf, sizeof buf), "C:\\"), "chdir refuses a wildcard");
}

void existence()
{
    struct {
        const char *path;
        bool exists;
        // clang-format off
    } cases[] = {
        {"C:\\", true},          {"C:", true},          {"\\", true},
        {"C:\\DIR", true},       {"C:\\RO.TXT", true},  {"C:\\HS.TXT", true},
        {"C:\\RODIR", true},     {"C:\\README", true},  {"c:\\dir\\f.txt", true},
        {"C:\\NOPE", false},     {"C:\\DIR\\NOPE", false}, {"C:\\*.*", false},
        {"C:\\ZORNIK", false},
        {"C:\\DIR\\?.TXT", false}, {"X:\\", false},     {"X:", false},
    };
    // clang-format on
    char what[80];
    for (auto &k : cases) {
        dos::strcpy(what, "access ");
        dos::strappend(what, k.path, sizeof what);
        check((dos::access(k.path, 0) == 0) == k.exists, what);
    }
}

// Many paths in a row asked for in one directory have it listed, and the
// listing answers from then on, as DOS should (DOSBox's own 43h finds
// C:\RO.TXT\X, and a volume label), also for the paths that it leaves to
// DOS, and seeing the program's own changes. Each path is asked often
// enough in a row that its last answer comes from the listing where there
// is one.
void ask(const char *path)
{
    for (int i = 0; i < 70; i++)
        dos::access(path, 0);
}

void listings()
{
    struct {
        const char *path;
        bool exists;
        // clang-format off
    } cases[] = {
        {"C:\\SEARCH\\A", true},   {"C:\\SEARCH\\NOPE", false}, {"C:\\SEARCH", true},
        {"C:\\HS.TXT", true},        {"C:\\RODIR", true},          {"C:\\README", true},
        {"C:\\ZORNIK", false},       {"C:\\NOPE\\X", false},       {"C:\\RO.TXT\\X", false},
        {"C:\\DIR\\F.TXT", true},    {"C:\\DIR\\F.TX", false},
        {"C:\\DIR\\F.TXTX", true},  // left to DOS, which cuts the extension to three
        {"C:\\SEARCH\\a", true},   {"C:\\SEARCH\\A.", true},    {"C:\\DIR\\f.txt", true},
    };
    // clang-format on
    char what[80];
    for (auto &k : cases) {
        ask(k.path);
        dos::strcpy(what, "access from a listing: ");
        dos::strappend(what, k.path, sizeof what);
        check((dos::access(k.path, 0) == 0) == k.exists, what);
    }
    ask("C:\\SEARCH\\A");
    check(dos::access("C:\\SEARCH\\NEW", 0) != 0, "no SEARCH\\NEW yet");
    dos::FILE *f = dos::fopen("C:\\SEARCH\\NEW", "wt");
    check(f != 0 && dos::fclose(f) == 0, "SEARCH\\NEW created");
    check(dos::access("C:\\SEARCH\\NEW", 0) == 0, "a file the program created is seen");
    check(dos::unlink("C:\\SEARCH\\NEW") == 0, "SEARCH\\NEW deleted");
    check(dos::access("C:\\SEARCH\\NEW", 0) != 0, "a file the program deleted is gone");
}

// Checks that path's attributes are want.
void attributes_are(const char *path, int want, const char *what)
{
    int got = attributes(path);
    check(got == want, what);
    if (got != want)
        dos::fprintf(report, "  (%s: attributes %x, not %x)\n", path, got, want);
}

// Whether this DOS keeps attributes that a program sets (DOSBox's disk
// images, for one, take the call and change nothing); asked of README with
// DOS's own service, not through the layer.
bool dos_sets_attributes()
{
    dos::sys::Regs r = {};
    r.ax = 0x4301;
    r.cx = 0x01;
    r.dx = dos::sys::offset_of("C:\\README");
    if (dos::sys::int21(r))
        return false;
    bool kept = attributes("C:\\README") == 0x21;
    r = dos::sys::Regs{};
    r.ax = 0x4301;
    r.cx = 0x20;
    r.dx = dos::sys::offset_of("C:\\README");
    dos::sys::int21(r);
    return kept;
}

void permissions()
{
    if (!dos_sets_attributes()) {
        dos::fprintf(report, "NOTE: this DOS does not keep attributes that a program sets; chmod's effect "
                             "is not checked\n");
        check(dos::chmod("C:\\RO.TXT", dos::WRITE_PERMISSION) == 0, "chmod RO.TXT writable");
        check(dos::chmod("C:\\NOPE", dos::WRITE_PERMISSION) != 0, "chmod of a missing entry fails");
        return;
    }
    attributes_are("C:\\RO.TXT", 0x21, "RO.TXT starts read-only");
    check(dos::chmod("C:\\RO.TXT", dos::WRITE_PERMISSION) == 0, "chmod RO.TXT writable");
    attributes_are("C:\\RO.TXT", 0x20, "chmod with write permission clears read-only, keeps the archive bit");
    check(dos::chmod("C:\\RO.TXT", 0) == 0, "chmod RO.TXT read-only");
    attributes_are("C:\\RO.TXT", 0x21, "chmod without write permission makes the file read-only again");
    check(dos::chmod("C:\\HS.TXT", dos::WRITE_PERMISSION) == 0, "chmod HS.TXT writable");
    attributes_are("C:\\HS.TXT", 0x26, "chmod keeps the hidden and system bits");
    check(dos::chmod("C:\\RODIR", dos::WRITE_PERMISSION) == 0, "chmod RODIR writable");
    attributes_are("C:\\RODIR", 0x10, "chmod makes a read-only directory writable and leaves it a directory");
    check(dos::chdir("C:\\RODIR") == 0 && dos::chdir("\\") == 0, "the directory can still be entered");
    check(dos::chmod("C:\\NOPE", dos::WRITE_PERMISSION) != 0, "chmod of a missing entry fails");
}

void deletion()
{
    check(dos::rmdir("C:\\DIR") != 0, "rmdir of a directory with files fails");
    check(dos::unlink("C:\\DIR\\F.TXT") == 0 && dos::access("C:\\DIR\\F.TXT", 0) != 0, "unlink deletes a file");
    check(dos::unlink("C:\\DIR\\F.TXT") != 0, "unlink of a missing file fails");
    check(dos::unlink("C:\\DIR") != 0, "unlink of a directory fails");
    check(dos::unlink("C:\\DIR\\*.*") != 0 && dos::access("C:\\DIR\\G.TXT", 0) == 0, "unlink refuses a wildcard");
    check(dos::unlink("C:\\DIR\\G.TXT") == 0 && dos::rmdir("C:\\DIR") == 0 && dos::access("C:\\DIR", 0) != 0,
          "rmdir removes the emptied directory");
    check(dos::rmdir("C:\\DIR") != 0, "rmdir of a missing directory fails");
}

void searches()
{
    char list[200];
    names("C:\\*.*", 0x16, list, sizeof list);
    check(same(list, "RO.TXT HS.TXT README RODIR SEARCH"),
          "the root: every entry in directory order, hidden and system ones too, no label, no dot entries");
    names("C:\\*.*", 0x00, list, sizeof list);
    check(same(list, "RO.TXT README"), "mask 0: no hidden, system or directory entry");
    names("C:\\SEARCH\\*.*", 0x37, list, sizeof list);
    check(same(list, ". .. A B C"), "a subdirectory begins with . and ..");

    // A copy of a record goes on by itself, also past deletions.
    dos::ffblk b, copy;
    int rc = dos::findfirst("C:\\SEARCH\\*.*", &b, 0x16);
    while (rc == 0 && !same(b.ff_name, "A"))
        rc = dos::findnext(&b);
    check(rc == 0, "the search finds A");
    dos::memcpy(&copy, &b, sizeof b);
    list[0] = 0;
    while (dos::findnext(&b) == 0)
        dos::strappend(list, b.ff_name, sizeof list);
    check(same(list, "BC"), "the original search goes on to the end");
    check(dos::unlink("C:\\SEARCH\\B") == 0, "B deleted during a search");
    list[0] = 0;
    while (dos::findnext(&copy) == 0)
        dos::strappend(list, copy.ff_name, sizeof list);
    check(same(list, "C"), "the copy goes on where it was, past the deleted entry");
    check(dos::findfirst("C:\\NOPE\\*.*", &b, 0x16) != 0, "a search of a missing directory fails");
}

// Writes the text file, then reads it back as it is stored.
bool stored(const char *path, const char *bytes, int n)
{
    dos::FILE *f = dos::fopen(path, "rb");
    if (f == 0)
        return false;
    int i = 0, c;
    bool ok = true;
    while ((c = dos::fgetc(f)) != dos::END_OF_FILE) {
        if (i >= n || c != (unsigned char)bytes[i])
            ok = false;
        i++;
    }
    dos::fclose(f);
    return ok && i == n;
}

void streams()
{
    dos::FILE *f = dos::fopen("C:\\T.TXT", "wt");
    check(f != 0, "fopen wt creates a file");
    if (f == 0)
        return;
    dos::fprintf(f, "%s\n%c", "ab", 'c');
    dos::fputc('\n', f);
    check(dos::ftell(f) == 7, "positions count the stored carriage returns");
    dos::fprintf(f, "%d %ld %u %x %c%%%s", -42, 2147483647L, 4000000000u, 0xBEEFu, 'Z', "!");
    check(dos::fclose(f) == 0, "fclose flushes");
    const char expect[] = "ab\r\nc\r\n-42 2147483647 4000000000 beef Z%!";
    check(stored("C:\\T.TXT", expect, sizeof expect - 1), "text mode stores line feeds as 0x0D 0x0A; formats");

    f = dos::fopen("C:\\T.TXT", "wt");
    check(f != 0 && dos::fclose(f) == 0 && stored("C:\\T.TXT", "", 0), "fopen wt empties an existing file");
    f = dos::fopen("C:\\T.TXT", "wt");
    dos::fprintf(f, "abcdef");
    dos::fclose(f);
    f = dos::fopen("C:\\T.TXT", "r+t");
    check(f != 0, "fopen r+t opens an existing file");
    if (f != 0) {
        dos::fprintf(f, "X\n");
        check(dos::fcommit(f) == 0, "fcommit");
        dos::fclose(f);
    }
    check(stored("C:\\T.TXT", "X\r\ndef", 6), "r+t writes over the start and keeps the rest");
    check(dos::fopen("C:\\NOPE.TXT", "r+t") == 0 && dos::access("C:\\NOPE.TXT", 0) != 0,
          "fopen r+t of a missing file fails and creates none");
    check(dos::fopen("C:\\NOPE.TXT", "rt") == 0, "fopen rt of a missing file fails");
    check(dos::fopen("C:\\NODIR\\T.TXT", "wt") == 0, "fopen wt in a missing directory fails");

    // 2000 lines of "LINE nnnn" span several buffers of the reader.
    f = dos::fopen("C:\\BIG.TXT", "wt");
    for (int i = 0; i < 2000; i++)
        dos::fprintf(f, "LINE %d\n", 1000 + i);
    dos::fputc(0x1A, f);
    dos::fprintf(f, "after the end\n");
    dos::fclose(f);
    f = dos::fopen("C:\\BIG.TXT", "rt");
    check(f != 0, "fopen rt");
    if (f == 0)
        return;
    long lines = 0, chars = 0;
    int c;
    while ((c = dos::fgetc(f)) != dos::END_OF_FILE) {
        chars++;
        if (c == '\n')
            lines++;
        if (c == '\r')
            break;
    }
    check(lines == 2000 && chars == 2000 * 10, "reading drops 0x0D and stops at 0x1A");
    check(dos::feof(f) && !dos::ferror(f), "the end-of-file indicator is set");
    check(dos::ftell(f) == 2000 * 11, "the position at 0x1A is that byte's offset");
    check(dos::fgetc(f) == dos::END_OF_FILE, "the end stays");
    // The last digit of lines 500, 3 and 1999 and the blank of line 500:
    // positions inside, before and after what the reader holds.
    long at[] = {500 * 11 + 8, 3 * 11 + 8, 1999 * 11 + 8, 500 * 11 + 4};
    char want[] = {'0', '3', '9', ' '};
    for (int i = 0; i < 4; i++) {
        check(dos::fseek(f, at[i], dos::FROM_START) == 0 && !dos::feof(f), "fseek clears the end");
        int got = dos::fgetc(f);
        check(got == want[i], "fgetc after fseek reads the byte at that offset");
        check(dos::ftell(f) == at[i] + 1, "ftell after one character");
    }
    dos::fseek(f, 9, dos::FROM_START);
    check(dos::fgetc(f) == '\n', "a carriage return at the position is dropped");
    dos::rewind(f);
    check(dos::fgetc(f) == 'L' && dos::ftell(f) == 1, "rewind goes back to the start");

    // Bytes changed behind the stream's back show where DOS is asked:
    // positions inside what the buffer holds are read from it, also after a
    // rewind, and only others from DOS.
    const long far = 1500 * 11;  // "LINE 2500"
    dos::fseek(f, far, dos::FROM_START);
    check(dos::fgetc(f) == 'L', "fseek far into the file");
    bool written = true;
    const long changed[] = {5, far + 5};
    for (long at : changed) {
        dos::sys::Regs r = {};
        r.ax = 0x3D01;
        r.dx = dos::sys::offset_of("C:\\BIG.TXT");
        written = written && !dos::sys::int21(r);
        unsigned short handle = r.ax;
        r = dos::sys::Regs{};
        r.ax = 0x4200;
        r.bx = handle;
        r.cx = (unsigned short)(at >> 16);
        r.dx = (unsigned short)at;
        dos::sys::int21(r);
        r = dos::sys::Regs{};
        r.ax = 0x4000;
        r.bx = handle;
        r.cx = 1;
        r.dx = dos::sys::offset_of("X");
        written = written && !dos::sys::int21(r) && r.ax == 1;
        r = dos::sys::Regs{};
        r.ax = 0x3E00;
        r.bx = handle;
        dos::sys::int21(r);
    }
    check(written, "BIG.TXT changed through handles of their own");
    dos::rewind(f);
    dos::fseek(f, far + 5, dos::FROM_START);
    check(dos::fgetc(f) == '2', "rewind, then fseek inside the buffer: read from the buffer");
    dos::rewind(f);
    dos::fseek(f, 5, dos::FROM_START);
    check(dos::fgetc(f) == 'X', "fseek outside the buffer: read from DOS");
    dos::fclose(f);
}

// The store: all the memory DOS has free, in blocks that keep their own
// bytes, are zero when new, stop reads and writes at their end, and come
// back when freed one by one or all at once.
void store()
{
    const int most = 1000;
    const unsigned int size = 1000;
    static dos::block blocks[most];
    static unsigned char buf[size];
    int n = 0;
    while (n < most && (blocks[n] = dos::store_new(size)) != 0)
        n++;
    dos::fprintf(report, "NOTE: the store took %d blocks of %u bytes\n", n, size);
    check(n > 500 && n < most, "the store holds over 500,000 bytes and runs out");
    bool zero = true;
    for (int i = 0; i < n; i++) {
        dos::store_read(blocks[i], 0, buf, size);
        for (unsigned int j = 0; j < size; j++)
            zero = zero && buf[j] == 0;
        for (unsigned int j = 0; j < size; j++)
            buf[j] = (unsigned char)(i + j);
        dos::store_write(blocks[i], 0, buf, size);
    }
    check(zero, "new blocks are zero");
    bool intact = true;
    for (int i = 0; i < n; i++) {
        intact = intact && dos::store_read(blocks[i], 0, buf, size) == size;
        for (unsigned int j = 0; j < size; j++)
            intact = intact && buf[j] == (unsigned char)(i + j);
    }
    check(intact, "blocks do not overlap");

    dos::block b = blocks[0];
    unsigned char tail[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    check(dos::store_read(b, size - 3, buf, 8) == 3, "a read stops at the block's end");
    dos::store_write(b, size - 3, tail, 8);
    check(dos::store_read(blocks[1], 0, buf, 1) == 1 && buf[0] == 1, "a write stops at the block's end");
    dos::store_write(b, 10, "ABC", 4);
    check(dos::store_compare(b, 10, "ABC") == 0, "compare: equal");
    check(dos::store_compare(b, 10, "ABD") < 0 && dos::store_compare(b, 10, "ABB") > 0, "compare: order");
    check(dos::store_compare(b, 10, "AB") > 0 && dos::store_compare(b, 10, "ABCD") < 0, "compare: lengths");
    dos::store_write(b, size - 2, "XY", 2);
    check(dos::store_compare(b, size - 2, "XY") == 0 && dos::store_compare(b, size - 2, "XYZ") < 0,
          "compare: the block's end ends its text");

    // Freed in an order that leaves holes before they merge, every block
    // is there again, zero.
    for (int i = 0; i < n; i += 2)
        dos::store_free(blocks[i]);
    for (int i = 1; i < n; i += 2)
        dos::store_free(blocks[i]);
    int again = 0;
    while (again < most && (blocks[again] = dos::store_new(size)) != 0)
        again++;
    check(again == n, "freed blocks are all used again");
    dos::store_read(blocks[again / 2], 0, buf, size);
    zero = true;
    for (unsigned int j = 0; j < size; j++)
        zero = zero && buf[j] == 0;
    check(zero, "a block used again is zero");
    dos::store_free_all();
    dos::block big = dos::store_new(200000);
    check(big != 0, "after store_free_all a block beyond 64 KiB fits");
    if (big != 0) {
        unsigned long at[] = {0, 65530, 131072, 199990};
        for (unsigned long a : at)
            dos::store_write(big, a, "0123456789", 10);
        bool kept = true;
        for (unsigned long a : at) {
            char got[11] = {};
            kept = kept && dos::store_read(big, a, got, 10) == 10 && dos::strcmp(got, "0123456789") == 0;
        }
        check(kept, "a block beyond 64 KiB keeps its bytes across segments");
    }
    dos::store_free_all();
    check(dos::store_new(0x01000000UL) == 0, "a block larger than memory is refused");
}

// A critical error of DOS fails the service that met it: the handler
// answers 3 and keeps every other register.
void critical_error()
{
    unsigned short ax = 0x1A00, bx = 0x1234, cx = 0x5678, dx = 0x9ABC, si = 0xDEF0, di = 0x0FED;
    asm volatile("int $0x24" : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "+S"(si), "+D"(di) : : "memory", "cc");
    check((ax & 0xFF) == 3, "int 24h answers fail");
    check(bx == 0x1234 && cx == 0x5678 && dx == 0x9ABC && si == 0xDEF0 && di == 0x0FED, "int 24h keeps the registers");
}

// Puts the key (scan code and character, in hexadecimal) into the
// keyboard's buffer, where the next program finds it.
int stuff_key(const char *hex)
{
    unsigned short key = 0;
    for (const char *c = hex; *c != 0; c++)
        key = (unsigned short)(key * 16 + (*c <= '9' ? *c - '0' : (*c | 0x20) - 'a' + 10));
    dos::sys::Regs r = {};
    r.ax = 0x0500;
    r.cx = key;
    dos::sys::int16(r);
    return (r.ax & 0xFF) == 0 ? 0 : 1;
}

// Writes the BIOS's clock (ticks since midnight, 18.2 a second) to the
// file, for timings in the emulated machine's own time.
int write_clock(const char *path)
{
    unsigned short low, high;
    asm volatile("pushw %%es\n\t"
                 "movw $0x40, %%ax\n\t"
                 "movw %%ax, %%es\n\t"
                 "cli\n\t"
                 "movw %%es:0x6c, %%ax\n\t"
                 "movw %%es:0x6e, %%dx\n\t"
                 "sti\n\t"
                 "popw %%es"
                 : "=&a"(low), "=&d"(high)
                 :
                 : "memory");
    dos::FILE *f = dos::fopen(path, "wt");
    if (f == 0)
        return 3;
    dos::fprintf(f, "%lu\n", ((unsigned long)high << 16) | low);
    return dos::fclose(f) == 0 ? 0 : 1;
}

// A critical error for which DOS allows no Fail, as DOS would raise it
// inside a service: the handler finds DOS's return, the registers of the
// int 21h call and that call's return on the stack.
[[noreturn]] void take_critical(const char *path)
{
    dos::FILE *f = dos::fopen(path, "wt");
    if (f == 0)
        dos::exit(3);
    dos::fprintf(f, "written before the error\n");
    dos::_setcursortype(0);
    asm volatile("pushfw\n\t"
                 "pushw %%cs\n\t"
                 "pushw $1f\n\t"
                 "pushw %%es\n\t"
                 "pushw %%ds\n\t"
                 "pushw %%bp\n\t"
                 "pushw %%di\n\t"
                 "pushw %%si\n\t"
                 "pushw %%dx\n\t"
                 "pushw %%cx\n\t"
                 "pushw %%bx\n\t"
                 "pushw %%ax\n\t"
                 "movw $0x3002, %%ax\n\t"  // retry and ignore allowed, no fail; drive C:
                 "int $0x24\n"
                 "1:"
                 :
                 :
                 : "memory", "ax");
    dos::fprintf(f, "not reached\n");
    dos::exit(0);
}

[[noreturn]] void take_break(const char *path)
{
    dos::FILE *f = dos::fopen(path, "wt");
    if (f == 0)
        dos::exit(3);
    dos::fprintf(f, "written before the break\n");
    dos::_setcursortype(0);
    asm volatile("int $0x23" : : : "memory");
    dos::pollbreak();  // the program's next step
    dos::fprintf(f, "not reached\n");
    dos::exit(0);
}

// A byte and a word at seg:off, and a byte written there.
unsigned char peek(unsigned short seg, unsigned short off)
{
    unsigned char v;
    asm volatile("pushw %%es\n\t"
                 "movw %1, %%es\n\t"
                 "movb %%es:(%%bx), %0\n\t"
                 "popw %%es"
                 : "=q"(v)
                 : "r"(seg), "b"(off)
                 : "memory");
    return v;
}

unsigned short peekw(unsigned short seg, unsigned short off)
{
    return (unsigned short)(peek(seg, off) | peek(seg, (unsigned short)(off + 1)) << 8);
}

void poke(unsigned short seg, unsigned short off, unsigned char v)
{
    asm volatile("pushw %%es\n\t"
                 "movw %0, %%es\n\t"
                 "movb %2, %%es:(%%bx)\n\t"
                 "popw %%es"
                 :
                 : "r"(seg), "b"(off), "q"(v)
                 : "memory");
}

// DOS's list of lists (int 21h 52h): its segment and offset.
void list_of_lists(unsigned short *seg, unsigned short *off)
{
    unsigned short es, bx;
    asm volatile("pushw %%es\n\t"
                 "movb $0x52, %%ah\n\t"
                 "int $0x21\n\t"
                 "movw %%es, %%ax\n\t"
                 "popw %%es"
                 : "=a"(es), "=b"(bx)
                 :
                 : "memory", "cc");
    *seg = es;
    *off = bx;
}

// Every block of DOS's memory chain, one line each: its segment, owner
// (0 free, "self" this program, which holds every block that was free)
// and size in paragraphs; then the chain's end, or where it breaks. Two
// lists match when the programs between them left DOS's memory as they
// found it.
int write_chain(const char *path)
{
    dos::FILE *f = dos::fopen(path, "wt");
    if (f == 0)
        return 3;
    unsigned short lol_seg, lol_off, self;
    list_of_lists(&lol_seg, &lol_off);
    asm volatile("movw %%cs, %0" : "=r"(self));
    unsigned short seg = peekw(lol_seg, (unsigned short)(lol_off - 2));
    for (int blocks = 0; blocks < 1000; blocks++) {
        unsigned char sig = peek(seg, 0);
        unsigned short owner = peekw(seg, 1), size = peekw(seg, 3);
        if (sig != 'M' && sig != 'Z') {
            dos::fprintf(f, "broken at %x\n", seg);
            break;
        }
        if (owner == self)
            dos::fprintf(f, "%x self %x\n", seg, size);
        else
            dos::fprintf(f, "%x %x %x\n", seg, owner, size);
        if (sig == 'Z') {
            dos::fprintf(f, "end\n");
            break;
        }
        seg = (unsigned short)(seg + size + 1);
    }
    return dos::fclose(f) == 0 ? 0 : 1;
}

// SUBST X: Y:\ by hand: drive X's entry of DOS's current directory
// structures becomes a copy of drive Y's, marked as a substitute (DOS 4 and
// later, FreeDOS: 88 bytes an entry, the flags at offset 43h).
int substitute(const char *x, const char *y)
{
    unsigned short lol_seg, lol_off;
    list_of_lists(&lol_seg, &lol_off);
    unsigned short cds_off = peekw(lol_seg, (unsigned short)(lol_off + 0x16));
    unsigned short cds_seg = peekw(lol_seg, (unsigned short)(lol_off + 0x18));
    int last = peek(lol_seg, (unsigned short)(lol_off + 0x21));
    int to = (x[0] & ~0x20) - 'A', from = (y[0] & ~0x20) - 'A';
    if (to < 0 || to >= last || from < 0 || from >= last)
        return 3;
    const unsigned short ENTRY = 0x58;
    for (unsigned short i = 0; i < ENTRY; i++)
        poke(cds_seg, (unsigned short)(cds_off + to * ENTRY + i),
             peek(cds_seg, (unsigned short)(cds_off + from * ENTRY + i)));
    unsigned short flags = peekw(cds_seg, (unsigned short)(cds_off + to * ENTRY + 0x43));
    flags |= 0x5000;  // a physical drive, substituted
    poke(cds_seg, (unsigned short)(cds_off + to * ENTRY + 0x43), (unsigned char)flags);
    poke(cds_seg, (unsigned short)(cds_off + to * ENTRY + 0x44), (unsigned char)(flags >> 8));
    return 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && dos::strcmp(argv[1], "BREAK") == 0)
        take_break(argv[2]);
    if (argc == 3 && dos::strcmp(argv[1], "CRITICAL") == 0)
        take_critical(argv[2]);
    if (argc == 3 && dos::strcmp(argv[1], "KEY") == 0)
        return stuff_key(argv[2]);
    if (argc == 3 && dos::strcmp(argv[1], "CLOCK") == 0)
        return write_clock(argv[2]);
    if (argc == 3 && dos::strcmp(argv[1], "MCB") == 0)
        return write_chain(argv[2]);
    if (argc == 4 && dos::strcmp(argv[1], "SUBST") == 0)
        return substitute(argv[2], argv[3]);
    if (argc < 2)
        return 2;
    report = dos::fopen(argv[1], "wt");
    if (report == 0)
        return 3;
    drives();
    directories();
    existence();
    listings();
    permissions();
    deletion();
    searches();
    streams();
    store();
    critical_error();
    dos::fprintf(report, "%d passed, %d failed\n", passed, failed);
    dos::fclose(report);
    return failed == 0 ? 0 : 1;
}
