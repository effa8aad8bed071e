// iocshParse.h: the shell's line syntax, apart from running commands. It
// follows the framework's shell: macros are expanded first, over the
// whole line; then the line is split into words and redirections.
#ifndef INC_iocshParse_H
#define INC_iocshParse_H

#include <string>
#include <vector>

namespace host {

// Expands $(NAME) and ${NAME} to the environment variable NAME, or to the
// default in $(NAME=default) when it is not set. Names and defaults may
// hold references themselves. Quotes and backslashes of the line are kept
// (the splitting below reads them); those in a variable's value or in a
// default are dropped. Nothing is expanded between single quotes, and a
// backslash keeps a '$' from starting a reference. An undefined or
// recursive reference is reported on the console as the framework's macro
// library reports it, and the result is false: the line must not run.
bool expandMacros(const std::string &line, std::string &expanded);

// One command line split: its words and its redirections, by stream
// (0 '<' standard input, 1 '>' or '1>' standard output, 2 '2>' standard
// error; '>>' appends).
struct ShellLine {
    std::vector<std::string> words;
    bool redirected[3] = {false, false, false};
    std::string redirect[3];
    bool append[3] = {false, false, false};
};

enum class SplitError { none, unbalancedQuote, trailingBackslash, illegalRedirection };

// Splits an expanded line. Blanks, tabs, carriage returns, '(', ',' and
// ')' separate words; a backslash takes the next character as it is; a
// quote (double or single) keeps everything, backslashes included, up to
// the same quote, and may start or end in the middle of a word. '<', '>',
// '>>' and 'N>' outside quotes redirect a stream to the next word.
SplitError splitLine(const std::string &line, ShellLine &split);

// The message the framework's shell gives for the error.
const char *splitErrorText(SplitError error);

}  // namespace host

#endif  // INC_iocshParse_H
