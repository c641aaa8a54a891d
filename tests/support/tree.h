// Fixture trees: temporary host directories built from a short literal
// description, and a listing of a tree for comparisons.
#ifndef ZORNIK_TESTS_TREE_H
#define ZORNIK_TESTS_TREE_H

#include <string>
#include <vector>

#include "texts.h"

namespace fixture {

// A temporary directory, removed with everything in it when the object
// goes (write permissions are restored first, so read-only fixtures go too).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// Builds entries below root, one per line, in the order given:
//   "DIR/"             a directory
//   "FILE"             an empty file; "FILE=text" with that content
//   "NAME -> TARGET"   a symbolic link
//   a trailing " [ro]" clears the owner-write bit
void make_tree(const std::string &root, const std::vector<std::string> &lines);

// Every entry below root, sorted, as "d NAME/", "f NAME", "l NAME -> T",
// with " [ro]" for entries without owner-write permission.
std::vector<std::string> list_tree(const std::string &root);

// The same, less the archive and the log in root (the files a job keeps
// for itself there: ZORNIK._C_ and ZORNIK.LOG).
std::vector<std::string> list_drive(const std::string &root);

// Waits until what was just made is older than the clock tick within which
// a directory's change may not show in its status: the drive layer then
// takes a listing that one status finds unchanged as it is.
void let_age();
// make_tree, then let_age.
void make_old_tree(const std::string &root, const std::vector<std::string> &lines);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
bool exists(const std::string &path);

// The lines of a DOS text file's bytes, each with "\r\n" appended.
std::string dos_lines(const std::vector<std::string> &lines);
// The other way: the lines of text that end in "\r\n"; a last line without
// one (cut off by a kill, say) is not among them.
std::vector<std::string> lines_of(const std::string &text);

// The example drive, its entries made in this order: CONFIG.SYS and the
// directory DOS in the root, EDIT.COM in DOS.
inline const std::vector<std::string> EXAMPLE_TREE = {"CONFIG.SYS", "DOS/", "DOS/EDIT.COM"};
// The archive that /C writes of the example drive: 80 bytes.
inline const std::string EXAMPLE_ARCHIVE =
    dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "CONFIG.SYS", "ZORNIK._C_", MARK, "C:\\DOS\\\xFE", "EDIT.COM"});

}  // namespace fixture

#endif
