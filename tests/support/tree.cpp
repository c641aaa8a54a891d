/*
 * Builds fixture trees from literal lines, lists them back as sorted strings and converts between
 * lists of lines and "\r\n" text. A TempDir owns a fresh host directory that make_tree fills and
 * list_tree or list_drive describes afterwards. Links found below the root are reported or removed
 * as links, not followed. The umask is set for the whole process during static initialization,
 * before a test body runs.
 */
#include "tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace fixture {

// Fixtures are made as a careful owner makes them, whatever the mask of
// whoever runs the tests: no other user may write them, so /R maintains
// their drives and the jobs trust the archives among them. Tests of other
// masks set one for the run.
[[maybe_unused]] static const mode_t fixture_mask = ::umask(022);

TempDir::TempDir()
{
    // mkdtemp replaces the X's in place, so it needs a writable buffer.
    std::string tmpl = (fs::temp_directory_path() / "zornik-test-XXXXXX").string();
    if (::mkdtemp(&tmpl[0]) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

static void make_writable(const fs::path &p)
{
    std::error_code ec;
    // fs::permissions follows links, so a link is left alone; otherwise its target, perhaps
    // outside the tree, would be changed.
    auto st = fs::symlink_status(p, ec);
    if (ec || fs::is_symlink(st))
        return;
    // Must precede the loop: a directory without owner read and search permission cannot be walked
    // by an ordinary user.
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
    if (fs::is_directory(st))
        for (auto &e : fs::directory_iterator(p, ec))
            make_writable(e.path());
}

TempDir::~TempDir()
{
    make_writable(path_);
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void make_tree(const std::string &root, const std::vector<std::string> &lines)
{
    for (std::string line : lines) {
        bool ro = false;
        const std::string flag = " [ro]";
        // The flag is cut off before the rest is parsed: "A=hi [ro]" writes "hi", then clears the
        // write bits.
        if (line.size() > flag.size() && line.compare(line.size() - flag.size(), flag.size(), flag) == 0) {
            ro = true;
            line.resize(line.size() - flag.size());
        }
        fs::path p;
        std::string::size_type arrow = line.find(" -> ");
        // Tested before '=', so a file's text cannot hold " -> ": "A=x -> y" makes a link named
        // "A=x". A link ignores " [ro]".
        if (arrow != std::string::npos) {
            p = fs::path(root) / line.substr(0, arrow);
            fs::create_directories(p.parent_path());
            fs::create_symlink(line.substr(arrow + 4), p);
            continue;
        }
        if (!line.empty() && line.back() == '/') {
            p = fs::path(root) / line.substr(0, line.size() - 1);
            fs::create_directories(p);
        } else {
            // The first '=' splits the line: "A=b=c" puts "b=c" into A.
            std::string::size_type eq = line.find('=');
            std::string name = eq == std::string::npos ? line : line.substr(0, eq);
            std::string body = eq == std::string::npos ? "" : line.substr(eq + 1);
            p = fs::path(root) / name;
            fs::create_directories(p.parent_path());
            write_file(p.string(), body);
        }
        // Done last, since the file must be written first. For an ordinary user, lines that add
        // entries to a read-only directory must come before the directory's own " [ro]" line.
        if (ro)
            fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
    }
}

static void list_into(const fs::path &root, const fs::path &dir, std::vector<std::string> &out)
{
    for (auto &e : fs::directory_iterator(dir)) {
        std::string rel = fs::relative(e.path(), root).string();
        // symlink_status looks at the link itself, so a link to a directory is not descended into
        // and cannot cause a loop.
        auto st = fs::symlink_status(e.path());
        std::string ro = (st.permissions() & fs::perms::owner_write) == fs::perms::none && !fs::is_symlink(st) ? " [ro]"
                                                                                                               : "";
        if (fs::is_symlink(st)) {
            out.push_back("l " + rel + " -> " + fs::read_symlink(e.path()).string());
        } else if (fs::is_directory(st)) {
            out.push_back("d " + rel + "/" + ro);
            list_into(root, e.path(), out);
        } else {
            out.push_back("f " + rel + ro);
        }
    }
}

std::vector<std::string> list_tree(const std::string &root)
{
    std::vector<std::string> out;
    list_into(root, root, out);
    // directory_iterator gives no fixed order; sorting makes results comparable and puts "d"
    // before "f" before "l".
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> list_drive(const std::string &root)
{
    std::vector<std::string> out = list_tree(root);
    // Whole entries are compared, so "f DOS/ZORNIK.LOG" and "f ZORNIK.LOG [ro]" stay in the list.
    out.erase(std::remove_if(out.begin(), out.end(),
                             [](const std::string &e) { return e == "f ZORNIK._C_" || e == "f ZORNIK.LOG"; }),
              out.end());
    return out;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives this marker, while an empty one gives "".
    if (!in)
        return "<missing>";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool exists(const std::string &path)
{
    struct stat st;
    // lstat does not follow links, so a dangling link exists too.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string dos_lines(const std::vector<std::string> &lines)
{
    std::string s;
    for (const std::string &l : lines)
        s += l + "\r\n";
    return s;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::string::size_type at = 0, end;
    // An empty line is kept: "a\r\n\r\nb" gives "a" and "", and drops "b".
    while ((end = text.find("\r\n", at)) != std::string::npos) {
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

void let_age()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

void make_old_tree(const std::string &root, const std::vector<std::string> &lines)
{
    make_tree(root, lines);
    let_age();
}

}  // namespace fixture
