// iocshParse.cpp: macro expansion and word splitting of shell lines.
#include "iocshParse.h"

#include <cstdlib>
#include <cstring>

namespace host {

namespace {

bool isSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '(' || c == ')' || c == ',';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes the escape after a backslash at line[i]; i ends on its last
// character.
char unescape(const std::string &line, size_t &i)
{
    if (i + 1 >= line.size())
        return '\\';
    char c = line[++i];
    switch (c) {
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    case 'x': {
        int value = 0;
        int digits = 0;
        while (digits < 2 && i + 1 < line.size() && hexValue(line[i + 1]) >= 0) {
            value = value * 16 + hexValue(line[++i]);
            digits++;
        }
        return digits ? static_cast<char>(value) : 'x';
    }
    default:
        if (c >= '0' && c <= '7') {
            int value = c - '0';
            for (int digits = 1; digits < 3 && i + 1 < line.size() && line[i + 1] >= '0' &&
                                 line[i + 1] <= '7';
                 digits++)
                value = value * 8 + (line[++i] - '0');
            return static_cast<char>(value);
        }
        return c;  // \\ \" \' and any other character stand for themselves
    }
}

// Expands the macro reference starting at line[i] ('$'); appends the
// result and leaves i after the reference. False if it is no reference.
bool expandOne(const std::string &line, size_t &i, std::string &out)
{
    if (i + 1 >= line.size() || (line[i + 1] != '(' && line[i + 1] != '{'))
        return false;
    char close = line[i + 1] == '(' ? ')' : '}';
    // Find the matching close, allowing nested references in a default.
    size_t depth = 1;
    size_t end = i + 2;
    for (; end < line.size(); end++) {
        if (line[end] == '(' || line[end] == '{')
            depth++;
        else if (line[end] == ')' || line[end] == '}') {
            if (--depth == 0)
                break;
        }
    }
    if (end >= line.size() || line[end] != close)
        return false;
    std::string body = line.substr(i + 2, end - i - 2);
    std::string name = body;
    std::string fallback;
    bool hasDefault = false;
    size_t eq = body.find('=');
    if (eq != std::string::npos) {
        name = body.substr(0, eq);
        fallback = body.substr(eq + 1);
        hasDefault = true;
    }
    if (const char *value = std::getenv(name.c_str()))
        out += value;
    else if (hasDefault)
        out += expandMacros(fallback);
    i = end + 1;
    return true;
}

}  // namespace

std::string expandMacros(const std::string &line)
{
    std::string out;
    bool single = false;
    bool dbl = false;
    for (size_t i = 0; i < line.size();) {
        char c = line[i];
        if (c == '\\' && !single && i + 1 < line.size()) {
            out += line.substr(i, 2);  // escapes are decoded when splitting
            i += 2;
            continue;
        }
        if (c == '\'' && !dbl)
            single = !single;
        else if (c == '"' && !single)
            dbl = !dbl;
        else if (c == '$' && !single && expandOne(line, i, out))
            continue;
        out += c;
        i++;
    }
    return out;
}

bool splitWords(const std::string &line, std::vector<std::string> &words, std::string &error)
{
    words.clear();
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        if (!inWord) {
            if (isSeparator(c))
                continue;
            if (c == '#')
                break;
            inWord = true;
            word.clear();
        }
        if (isSeparator(c)) {
            words.push_back(word);
            inWord = false;
        } else if (c == '\\') {
            word += unescape(line, i);
        } else if (c == '"' || c == '\'') {
            char quote = c;
            size_t j = i + 1;
            for (; j < line.size() && line[j] != quote; j++) {
                if (quote == '"' && line[j] == '\\')
                    word += unescape(line, j);
                else
                    word += line[j];
            }
            if (j >= line.size()) {
                error = "Unbalanced quote.";
                return false;
            }
            i = j;
        } else {
            word += c;
        }
    }
    if (inWord)
        words.push_back(word);
    return true;
}

}  // namespace host
