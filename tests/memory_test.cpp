// Memory that runs out in the drive layer. This test program's operator new
// fails on request, as it does when the address space is limited: at any
// one allocation of the program's own thread, the run ends as the core's
// memory error ends it.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "assertions.h"
#include "session.h"
#include "tree.h"

using fixture::list_tree;
using fixture::make_tree;
using fixture::read_file;
using fixture::TempDir;

namespace {

pthread_t program_thread = ::pthread_self();
std::atomic<bool> armed{false};
std::atomic<long> program_allocations{0};
long fail_at = -1;                        // the program thread's allocation that fails, from 0
std::atomic<bool> fail_elsewhere{false};  // every allocation of another thread fails
std::atomic<long> failed_here{0}, failed_elsewhere{0};

bool should_fail()
{
    if (!armed)
        return false;
    if (::pthread_equal(::pthread_self(), program_thread)) {
        if (program_allocations++ != fail_at)
            return false;
        failed_here++;
        return true;
    }
    if (!fail_elsewhere)
        return false;
    failed_elsewhere++;
    return true;
}

}  // namespace

// As the standard one does: on failure the new-handler runs, or bad_alloc.
void *operator new(std::size_t size)
{
    bool fail = should_fail();
    for (;;) {
        void *p = fail ? nullptr : std::malloc(size ? size : 1);
        if (p != nullptr)
            return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
        fail = false;
    }
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

// A drive with listings of some size, and an archive of it that leaves some entries for /R to delete and /M to miss.
struct Drive {
    TempDir c;
    std::vector<std::string> listed;
    explicit Drive(const std::string &archive)
    {
        for (int d = 0; d < 3; d++)
            for (int f = 0; f < 14; f++)
                listed.push_back("D" + std::to_string(d) + "/F" + std::to_string(f) + ".TXT");
        listed.push_back("D1/SUB/S.TXT");
        make_tree(c.path(), listed);
        if (!archive.empty())
            fixture::write_file(c / "ZORNIK._C_", archive);
        make_tree(c.path(), {"NEW.TMP", "D2/NEW/X.TMP"});
    }
};

struct Outcome {
    int result;  // the fatal error's number, or -1 after a good end
    std::string console;
};

Outcome job(const std::string &root, const char *option)
{
    fixture::Session session;
    session.map('C', root);
    Outcome r{-1, ""};
    program_allocations = 0;
    failed_here = failed_elsewhere = 0;
    armed = true;
    r.result = session.run(option);
    armed = false;
    r.console = session.console;
    return r;
}

std::string archive_of_listed()
{
    Drive d("");
    EXPECT_EQ(job(d.c.path(), "/C").result, -1);
    return read_file(d.c / "ZORNIK._C_");
}

const std::string EXHAUSTED = "\nERROR: Memory exhausted.\n";

}  // namespace

// At every allocation of a job's own thread in turn: the run ends with
// error 0, its message on the console; /R has deleted nothing listed.
TEST(MemoryExhausted, AnyAllocationOfTheLayerEndsTheRunAsTheHeapDoes)
{
    const std::string archive = archive_of_listed();
    for (const char *option : {"/C", "/R", "/M"}) {
        long allocations;
        {
            Drive d(archive);
            fail_at = -1;
            ASSERT_EQ(job(d.c.path(), option).result, -1) << option;
            allocations = program_allocations;
        }
        ASSERT_GT(allocations, 10) << option;
        std::printf("%s: %ld allocations of the program's thread\n", option, allocations);
        long step = std::max(1L, allocations / 150);
        for (long n = 0; n < allocations + 20; n += step) {
            Drive d(archive);
            fail_at = n;
            Outcome r = job(d.c.path(), option);
            fail_at = -1;
            std::string why = std::string(option) + " without memory at allocation " + std::to_string(n);
            if (failed_here == 0) {
                EXPECT_EQ(r.result, -1) << why;  // the run allocated less this time
                continue;
            }
            EXPECT_EQ(r.result, 0) << why;
            EXPECT_TRUE(fixture::ends_with(r.console, EXHAUSTED)) << why;
            std::vector<std::string> now = list_tree(d.c.path());
            for (const std::string &e : d.listed)
                EXPECT_TRUE(std::find(now.begin(), now.end(), "f " + e) != now.end()) << why << ": " << e;
            if (::testing::Test::HasFailure())
                return;
        }
    }
}
