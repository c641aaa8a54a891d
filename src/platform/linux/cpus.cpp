// The CPUs this process may use: the ones its affinity mask allows (taskset,
// a container's cpuset), fewer where a cgroup's CPU quota grants less time
// than that. The reader threads are sized from it; the number of CPUs the
// machine has online says nothing about either.
#include <sched.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/host.h"

namespace dos {
namespace host {

namespace {

int affinity_cpus()
{
    for (int size = 1024; size <= 1 << 20; size *= 2) {
        cpu_set_t *set = CPU_ALLOC(size);
        if (set == nullptr)
            return 1;
        size_t bytes = CPU_ALLOC_SIZE(size);
        int n = 0;
        bool ok = ::sched_getaffinity(0, bytes, set) == 0;
        int err = errno;
        if (ok)
            n = CPU_COUNT_S(bytes, set);
        CPU_FREE(set);
        if (ok)
            return n > 0 ? n : 1;
        if (err != EINVAL)
            break;  // EINVAL: a mask of more CPUs than size
    }
    return 1;
}

std::string text_of(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::vector<std::string> words(const std::string &line, char sep)
{
    std::vector<std::string> out;
    std::string w;
    std::istringstream in(line);
    while (std::getline(in, w, sep))
        out.push_back(w);
    return out;
}

// The quota of the cgroup at dir and of every cgroup above it up to top,
// the least of them; 0 for none.
int least_quota(std::string dir, const std::string &top, bool v2)
{
    int least = 0;
    for (;;) {
        std::string text;
        if (v2) {
            text = text_of(dir + "/cpu.max");
        } else {
            std::string quota = text_of(dir + "/cpu.cfs_quota_us");
            if (!quota.empty())
                text = quota + " " + text_of(dir + "/cpu.cfs_period_us");
        }
        int q = cpus_of_quota(text);
        if (q > 0 && (least == 0 || q < least))
            least = q;
        if (dir.size() <= top.size())
            return least;
        dir = dir.substr(0, dir.rfind('/'));
    }
}

// The CPUs that the cgroups of this process grant, 0 for no limit.
int quota_cpus()
{
    // Each mount of a cgroup hierarchy: its root within the hierarchy, where
    // it is mounted, and whether it is v2 or v1's cpu controller.
    struct Mount {
        std::string root, at;
        bool v2;
    };
    std::vector<Mount> mounts;
    std::istringstream info(text_of("/proc/self/mountinfo"));
    for (std::string line; std::getline(info, line);) {
        std::vector<std::string> f = words(line, ' ');
        size_t dash = 0;
        while (dash < f.size() && f[dash] != "-")
            dash++;
        if (dash < 5 || dash + 3 >= f.size())
            continue;
        const std::string &type = f[dash + 1];
        bool cpu = false;
        for (const std::string &o : words(f[dash + 3], ','))
            cpu = cpu || o == "cpu";
        if (type == "cgroup2" || (type == "cgroup" && cpu))
            mounts.push_back(Mount{f[3], f[4], type == "cgroup2"});
    }
    int least = 0;
    std::istringstream groups(text_of("/proc/self/cgroup"));
    for (std::string line; std::getline(groups, line);) {
        // "0::/path" for v2, "3:cpu,cpuacct:/path" for v1.
        std::string::size_type a = line.find(':'),
                               b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos)
            continue;
        std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
        bool v2 = controllers.empty(), cpu = false;
        for (const std::string &c : words(controllers, ','))
            cpu = cpu || c == "cpu";
        if (!v2 && !cpu)
            continue;
        for (const Mount &m : mounts) {
            if (m.v2 != v2)
                continue;
            std::string rel = path;
            if (m.root != "/" && rel.compare(0, m.root.size(), m.root) == 0)
                rel = rel.substr(m.root.size());
            if (rel == "/")
                rel.clear();
            int q = least_quota(m.at + rel, m.at, v2);
            if (q > 0 && (least == 0 || q < least))
                least = q;
        }
    }
    return least;
}

}  // namespace

int cpus_of_quota(const std::string &text)
{
    std::istringstream in(text);
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period) || period <= 0 || quota == "max")
        return 0;
    char *end = nullptr;
    long long q = std::strtoll(quota.c_str(), &end, 10);
    if (end == quota.c_str() || *end != 0 || q <= 0)
        return 0;  // v1 says -1 for none
    long long cpus = (q + period - 1) / period;
    return cpus > INT_MAX ? INT_MAX : (int)cpus;
}

int cpus_usable()
{
    int usable = affinity_cpus();
    int q = quota_cpus();
    return q > 0 && q < usable ? q : usable;
}

}  // namespace host
}  // namespace dos
