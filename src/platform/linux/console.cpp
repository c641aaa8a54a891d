// The console on standard output. On a terminal every text is written at
// once, and the cursor is hidden, shown and moved with the terminal's escape
// sequences; a move waits for the next text, so a spinner step costs one
// write. Redirected output is buffered and receives the texts alone.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/linux/host.h"
#include "platform/linux/testing.h"

namespace dos {

namespace {

struct Console {
    bool ready = false;
    bool tty = false;
    bool hidden = false;
    int x = 1, y = 1;
    int cols = 80, rows = 25;
    std::string pending;  // a cursor move that waits for the next text
    std::string out;      // redirected output not yet written
    std::string *sink = nullptr;
};

// Never destroyed: the process end still flushes it after static objects
// are gone.
Console &con = *new Console;

void write_fd(const std::string &s)
{
    size_t done = 0;
    while (done < s.size()) {
        ssize_t w = ::write(1, s.data() + done, s.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        done += (size_t)w;
    }
}

void setup()
{
    if (con.ready)
        return;
    con.ready = true;
    con.tty = ::isatty(1) != 0;
    struct winsize ws;
    if (con.tty && ::ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        con.cols = ws.ws_col;
        con.rows = ws.ws_row;
    }
}

bool on_terminal()
{
    return con.tty && con.sink == nullptr;
}

void emit(const std::string &text)
{
    if (con.sink != nullptr) {
        con.sink->append(text);
    } else if (con.tty) {
        write_fd(con.pending + text);
        con.pending.clear();
    } else {
        con.out += text;
        if (con.out.size() >= 65536) {
            write_fd(con.out);
            con.out.clear();
        }
    }
}

// The cursor follows what was printed; at the bottom the screen scrolls.
void track(const std::string &text)
{
    for (char c : text) {
        if (c == '\n') {
            con.x = 1;
            if (con.y < con.rows)
                con.y++;
        } else if (c == '\r') {
            con.x = 1;
        } else if (c == '\b') {
            if (con.x > 1)
                con.x--;
        } else {
            con.x++;
        }
    }
}

}  // namespace

namespace host {

void console_flush()
{
    setup();
    if (on_terminal()) {
        if (!con.pending.empty())
            write_fd(con.pending);
        con.pending.clear();
    } else if (!con.out.empty()) {
        write_fd(con.out);
        con.out.clear();
    }
}

void console_emergency()
{
    if (!con.ready || con.sink != nullptr)
        return;
    if (con.tty) {
        if (con.hidden) {
            static const char show[] = "\033[?25h";
            ssize_t ignored = ::write(1, show, sizeof show - 1);
            (void)ignored;
        }
    } else if (!con.out.empty()) {
        ssize_t ignored = ::write(1, con.out.data(), con.out.size());
        (void)ignored;
    }
}

void capture_console(std::string *sink)
{
    setup();
    con.sink = sink;
    con.x = con.y = 1;
    con.hidden = false;
}

}  // namespace host

int printf(const char *format, ...)
{
    setup();
    char small[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0)
        return -1;
    std::string text;
    if ((size_t)n < sizeof small) {
        text.assign(small, (size_t)n);
    } else {
        text.resize((size_t)n + 1);
        va_start(args, format);
        std::vsnprintf(&text[0], text.size(), format, args);
        va_end(args);
        text.resize((size_t)n);
    }
    host::Critical guard;
    track(text);
    emit(text);
    return n;
}

void _setcursortype(int type)
{
    setup();
    host::Critical guard;
    con.hidden = type == 0;
    if (on_terminal())
        emit(type == 0 ? "\033[?25l" : "\033[?25h");
}

int wherex()
{
    setup();
    return con.x;
}

int wherey()
{
    setup();
    return con.y;
}

void gotoxy(int x, int y)
{
    setup();
    if (x < 1 || y < 1 || x > con.cols || y > con.rows)
        return;
    host::Critical guard;
    if (on_terminal()) {
        char move[48];
        int n = 0;
        // Moves are relative in rows: where the screen has put the first
        // row of the run is not known.
        if (y < con.y)
            n += std::snprintf(move + n, sizeof move - n, "\033[%dA", con.y - y);
        else if (y > con.y)
            n += std::snprintf(move + n, sizeof move - n, "\033[%dB", y - con.y);
        std::snprintf(move + n, sizeof move - n, "\033[%dG", x);
        con.pending += move;
    }
    con.x = x;
    con.y = y;
}

// SIGINT reaches the process by itself.
void pollbreak()
{
}

}  // namespace dos
