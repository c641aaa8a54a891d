// Fixture trees: temporary host directories built from a short literal
// description, and a listing of a tree for comparisons.
#ifndef ZORNIK_TESTS_TREE_H
#define ZORNIK_TESTS_TREE_H

#include <string>
#include <vector>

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

// The archive's and the log's own texts.
inline const std::string MARK = "\xF9_DIR_\xF9";  // a section's marker line
// What stands in the first marker line's place until /C has written all.
inline const std::string DRAFT = "\xF9_NEW_\xF9";
inline const std::string HEADER = "\r\n[ZORNIK.LOG v1.00]\r\n";
inline const std::string FILE_GONE = "  File deleted.......:  ";
inline const std::string DIR_GONE = "  Directory deleted..:  ";
inline const std::string MISS_DIR = "  Miss (directory)...:  ";
inline const std::string MISS_FILE = "  Miss (file)........:  ";

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
bool exists(const std::string &path);

// The lines of a DOS text file's bytes, each with "\r\n" appended.
std::string dos_lines(const std::vector<std::string> &lines);

}  // namespace fixture

#endif
