// iocshParse.h: the shell's line syntax, apart from running commands.
#ifndef INC_iocshParse_H
#define INC_iocshParse_H

#include <string>
#include <vector>

namespace host {

// Replaces $(NAME) and ${NAME} by the environment variable NAME, or by
// the default in $(NAME=default) when NAME is not set (empty when neither
// is given). Nothing is expanded between single quotes.
std::string expandMacros(const std::string &line);

// Splits a line into words: blanks, '(', ',' and ')' separate words, so
// both  cmd a b  and  cmd("a", b)  give cmd, a, b. Double quotes keep
// separators and take backslash escapes, single quotes keep everything
// literally; a '#' starting a word starts a comment. False with a message
// in error on an unterminated quote.
bool splitWords(const std::string &line, std::vector<std::string> &words, std::string &error);

}  // namespace host

#endif  // INC_iocshParse_H
