// iocRunner.h: a program (the IOC canDemo, see canDemo.h) run to its end,
// with standard input from a text and its output collected.
#ifndef INC_support_iocRunner_H
#define INC_support_iocRunner_H

#include <string>
#include <vector>

namespace cantest {

struct Outcome {
    int status = -1;  // exit status, -1 if it did not exit normally
    std::string out;
    std::string err;
};

// A folder for a test's files, removed with them at the end of its scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    // Writes a file into the folder; returns its path.
    std::string write(const std::string &name, const std::string &text) const;

private:
    std::string path_;
};

// Runs the program with the arguments in the folder (left as it is),
// input on standard input; environment settings ("NAME=value") are added
// for it.
Outcome runProgram(const std::string &folder, const std::vector<std::string> &command, const std::string &input,
               const std::vector<std::string> &environment = {});

}  // namespace cantest

#endif  // INC_support_iocRunner_H
