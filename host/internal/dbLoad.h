// dbLoad.h: reading database definitions (.dbd) and record instances
// (.db) in the framework's syntax.
#ifndef INC_dbLoad_H
#define INC_dbLoad_H

#include <map>
#include <string>

namespace host {
namespace db {

using Macros = std::map<std::string, std::string>;

// "P=abc,Q=1" into name/value pairs (quotes around values removed).
Macros parseMacros(const char *definitions);
// Replaces $(NAME) and ${NAME} (with a default: $(NAME=default)) by the
// macro's value, recursively; references to undefined macros without a
// default stay as they are and are named in undefined.
std::string expandMacros(const std::string &text, const Macros &macros, std::string &undefined);

// Loads a file; path (colon-separated folders, "." if empty) is searched
// for it and its includes and is kept for later loads. Errors are printed
// with file and line; returns how many there were (-1: file not found).
int loadDatabase(const char *file, const char *path, const char *macros);

// Turns the escape sequences of a quoted value into characters (\n, \t,
// \\, \", \xhh, \ooo ...).
std::string translateEscapes(const std::string &text);

}  // namespace db
}  // namespace host

#endif  // INC_dbLoad_H
