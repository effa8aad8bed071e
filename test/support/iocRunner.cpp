// iocRunner.cpp: programs run through the shell with files for their
// standard streams.
#include "support/iocRunner.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "iocProgramPaths.h"

namespace cantest {

namespace {

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so each
// one closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string &word)
{
    std::string out = "'";
    for (char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// A file that cannot be opened reads as empty text, not as an error.
std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TempDir::TempDir()
{
    // in the build tree, not in the machine's temporary folder
    mkdir(CAN_TEST_SCRATCH, 0755);
    std::string pattern = std::string(CAN_TEST_SCRATCH) + "/iocXXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, null-ended buffer. If
    // it fails, path_ stays empty and the destructor removes nothing.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()))
        path_ = name.data();
}

TempDir::~TempDir()
{
    if (!path_.empty())
        (void)!std::system(("rm -rf " + quoted(path_)).c_str());
}

std::string TempDir::write(const std::string &name, const std::string &text) const
{
    std::string path = path_ + "/" + name;
    // The unnamed stream closes at the end of this statement, so the text is in the file before
    // the path is returned.
    std::ofstream(path) << text;
    return path;
}

Outcome runProgram(const std::string &folder, const std::vector<std::string> &command, const std::string &input,
               const std::vector<std::string> &environment)
{
    // the streams' files apart from the folder, which may be a source folder
    TempDir streams;
    std::string in = streams.path() + "/stdin";
    std::string out = streams.path() + "/stdout";
    std::string err = streams.path() + "/stderr";
    std::ofstream(in) << input;
    // Builds cd 'folder' && env 'NAME=value' 'program' 'argument' with the redirections last. env
    // takes the leading settings for itself and runs the rest. If cd fails the program is not run,
    // and the status is that of cd.
    std::string line = "cd " + quoted(folder) + " && env";
    for (const std::string &setting : environment)
        line += " " + quoted(setting);
    for (const std::string &word : command)
        line += " " + quoted(word);
    line += " <" + quoted(in) + " >" + quoted(out) + " 2>" + quoted(err);
    Outcome run;
    int status = std::system(line.c_str());
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readFile(out);
    run.err = readFile(err);
    return run;
}

}  // namespace cantest
