// dbLoad.cpp: the database file reader. Files are read line by line with
// macros expanded, split into tokens, then parsed; an error is reported
// with its file and line and only the construct it is in is skipped, so
// the rest of the file still loads.
#include "dbLoad.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "dbAccessPvt.h"
#include "dbStore.h"
#include "errlog.h"
#include "hostRegistry.h"

namespace host {
namespace db {

namespace {

// ---- macros -------------------------------------------------------------

constexpr int maxMacroDepth = 20;

std::string trim(const std::string &text)
{
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return "";
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// Declared ahead because the two functions call each other: a reference may contain references in
// its name, its default or its value.
std::string expandAt(const std::string &text, const Macros &macros, int depth, std::string &undefined);

// The reference starting at text[i] ('$'); i ends after it.
std::string expandReference(const std::string &text, size_t &i, const Macros &macros, int depth,
                            std::string &undefined)
{
    char open = text[i + 1];
    char close = open == '(' ? ')' : '}';
    // Brackets of both kinds are counted together, so in "$(A=$(B))" the inner ')' lowers the
    // count from 2 to 1 and the outer one ends the reference.
    size_t nesting = 1;
    size_t end = i + 2;
    for (; end < text.size(); end++) {
        if (text[end] == '(' || text[end] == '{')
            nesting++;
        else if ((text[end] == ')' || text[end] == '}') && --nesting == 0)
            break;
    }
    // The bracket that ends the count must also match the opening one, so "$(A}" is treated as
    // unterminated. Moving i to the end copies the rest of the text unexpanded.
    if (end >= text.size() || text[end] != close) {
        std::string rest = text.substr(i);
        i = text.size();
        return rest;  // unterminated: kept as written
    }
    std::string reference = text.substr(i, end + 1 - i);
    std::string body = text.substr(i + 2, end - i - 2);
    i = end + 1;
    std::string name = body;
    std::string fallback;
    bool hasDefault = false;
    // The first '=' separates name and default, so "$(P=a=b)" has the default "a=b". "$(P=)" has
    // an empty default, which hasDefault tells apart from none.
    size_t eq = body.find('=');
    if (eq != std::string::npos) {
        name = body.substr(0, eq);
        fallback = body.substr(eq + 1);
        hasDefault = true;
    }
    // The name is expanded before the lookup: with N=1, "$(AXIS$(N))" looks up "AXIS1".
    name = expandAt(name, macros, depth + 1, undefined);
    auto found = macros.find(name);
    // The depth limit stops a macro that refers to itself, such as A=$(A); at the limit the value
    // is returned as written. Names and defaults are shorter than the reference around them, so
    // they shrink on their own.
    if (found != macros.end())
        return depth < maxMacroDepth ? expandAt(found->second, macros, depth + 1, undefined) : found->second;
    if (hasDefault)
        return expandAt(fallback, macros, depth + 1, undefined);
    // Just the first undefined name is recorded, and the reference stays in the text as written.
    if (undefined.empty())
        undefined = name;
    return reference;
}

std::string expandAt(const std::string &text, const Macros &macros, int depth, std::string &undefined)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '$' && i + 1 < text.size() && (text[i + 1] == '(' || text[i + 1] == '{')) {
            // expandReference moves i past the reference, so the loop has no increment of its own.
            // A '$' without a bracket after it is ordinary text.
            out += expandReference(text, i, macros, depth, undefined);
            continue;
        }
        out += text[i++];
    }
    return out;
}

// ---- tokens -------------------------------------------------------------

enum class Kind { Word, Punct, End };

struct Token {
    Kind kind;
    std::string text;
    int line;
    // Tells the string "record" from the keyword record; quoted words are accepted as arguments
    // but not as keywords.
    bool quoted;
};

bool isBareChar(char c)
{
    // A '/' or '$' is not a bare character, so a path with folders or a name with a leftover macro
    // has to be in quotes.
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_-+:.[]<>;", c);
}

// ---- the reader -----------------------------------------------------------

struct SearchPath {
    std::vector<std::string> folders{"."};
};

SearchPath &searchPath()
{
    // One path serves the whole process; loadDatabase resets it at the start of each load.
    static auto *p = new SearchPath;  // kept for later loads
    return *p;
}

void setPath(const std::string &path, bool append)
{
    std::vector<std::string> folders;
    size_t start = 0;
    // The comparison includes the end so that the last folder is handled too; start then becomes
    // size + 1 and the loop stops. Empty parts are dropped: "a::b" gives a and b.
    while (start <= path.size()) {
        size_t colon = path.find(':', start);
        if (colon == std::string::npos)
            colon = path.size();
        std::string folder = path.substr(start, colon - start);
        if (!folder.empty())
            folders.push_back(folder);
        start = colon + 1;
    }
    SearchPath &p = searchPath();
    if (!append)
        p.folders.clear();
    p.folders.insert(p.folders.end(), folders.begin(), folders.end());
    // The list is kept from being empty, so an empty path falls back to the current folder.
    if (p.folders.empty())
        p.folders.push_back(".");
}

bool exists(const std::string &name)
{
    struct stat info;
    // Requiring a regular file keeps a folder of the same name from being picked.
    return stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A name with a '/' is used as it is; others are searched in the path.
std::string findFile(const std::string &name)
{
    if (name.find('/') != std::string::npos)
        return exists(name) ? name : "";
    for (const std::string &folder : searchPath().folders) {
        // The first folder with the file wins. The current folder adds no prefix, so the name
        // stays as it was written.
        std::string candidate = folder == "." ? name : folder + "/" + name;
        if (exists(candidate))
            return candidate;
    }
    return "";
}

// Files open at once, the first included: a loop of includes ends here.
constexpr size_t maxIncludeDepth = 32;

// Each open file has a Frame holding its tokens and position, and includes stack new frames on
// top. The methods work on the top frame, while the error count covers the whole load, nested
// files included.
class Reader {
public:
    // Only a reference is kept, so the macros must outlive the reader.
    explicit Reader(const Macros &macros) : macros_(macros) {}

    int errors() const { return errors_; }

    // Reads one file (nested for includes); false if it cannot be opened.
    bool readFile(const std::string &shown, const std::string &path)
    {
        std::ifstream in(path);
        if (!in)
            return false;
        Frame frame;
        frame.file = shown;
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            number++;
            // Undefined macros are not reported at this point. The reference stays in the text:
            // inside quotes it becomes part of the string, outside them lex rejects its '$'.
            std::string undefined;
            // The whole file is split into tokens before parsing begins, so its lexical errors are
            // logged ahead of its syntax errors. Working by line also means that a string cannot
            // span lines.
            lex(frame, expandMacros(line, macros_, undefined), number);
        }
        // The End token guarantees that there is a token to look at, even in an empty file. next()
        // does not step past it, so the parser needs no bounds checks.
        frame.tokens.push_back(Token{Kind::End, "", number, false});
        // The frame goes on the stack only after lexing, and has to be there before parseFile,
        // which works on the top frame.
        frames_.push_back(std::move(frame));
        parseFile();
        frames_.pop_back();
        return true;
    }

private:
    struct Frame {
        // The name as written in the include line or command, not the path it was found under;
        // error messages show it.
        std::string file;
        std::vector<Token> tokens;
        size_t at = 0;
    };

    Frame &frame() { return frames_.back(); }
    const Token &peek() { return frame().tokens[frame().at]; }
    const Token &next()
    {
        // Parsing adds no tokens, so the returned reference stays good while its file is being
        // parsed.
        const Token &t = frame().tokens[frame().at];
        if (t.kind != Kind::End)
            frame().at++;
        return t;
    }
    bool atPunct(char c) { return peek().kind == Kind::Punct && peek().text[0] == c; }

    void location(const Token &at)
    {
        std::string shown = at.kind == Kind::End ? "end of file" : at.quoted ? "\"" + at.text + "\"" : at.text;
        errlogPrintf("Error at or before \"%s\" in file \"%s\" line %d\n", shown.c_str(), frame().file.c_str(),
                     at.line);
        // Walks the including files from the innermost outwards, leaving out the current one: with
        // three frames i takes the values 1 and 0.
        for (size_t i = frames_.size() - 1; i-- > 0;) {
            const Frame &outer = frames_[i];
            // The last token each outer file has consumed is the file name of its include, so that
            // token's line is where the include stands.
            int line = outer.tokens[outer.at > 0 ? outer.at - 1 : 0].line;
            errlogPrintf("    included from file \"%s\" line %d\n", outer.file.c_str(), line);
        }
    }

    // An error about the construct ending at the last token read.
    void error(const std::string &message)
    {
        // at points to the next token, so the last one read is just before it; at the very start
        // of a file there is none and the first token serves.
        size_t at = frame().at > 0 ? frame().at - 1 : 0;
        errorAt(frame().tokens[at], message);
    }

    void errorAt(const Token &token, const std::string &message)
    {
        errors_++;
        errlogPrintf("%s\n", message.c_str());
        location(token);
    }

    void lexError(Frame &f, const std::string &message, const std::string &near, int line)
    {
        // This does not go through errorAt: the file's frame is not on the stack yet, so
        // location() would name the wrong file.
        errors_++;
        errlogPrintf("%s\n", message.c_str());
        errlogPrintf("Error at or before \"%s\" in file \"%s\" line %d\n", near.c_str(), f.file.c_str(), line);
    }

    void lex(Frame &f, const std::string &line, int number)
    {
        for (size_t i = 0; i < line.size();) {
            char c = line[i];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                // Treating '\r' as blank lets files with Windows line endings load.
                i++;
            } else if (c == '#') {
                // A '#' starts a comment only here, between tokens; inside a quoted string the
                // branch below has already consumed it.
                return;
            } else if (c == '%') {
                return;  // C declarations of a record type: not needed here
            } else if (std::strchr("{}(),", c)) {
                f.tokens.push_back(Token{Kind::Punct, std::string(1, c), number, false});
                i++;
            } else if (c == '"') {
                size_t j = i + 1;
                std::string text;
                for (; j < line.size() && line[j] != '"'; j++) {
                    // A backslash and the character after it are taken together, so \" does not
                    // end the string. Both are kept, since field() translates the escapes later.
                    if (line[j] == '\\' && j + 1 < line.size())
                        text += line[j++];
                    text += line[j];
                }
                if (j >= line.size()) {
                    lexError(f, "Newline in string, closing quote missing", line.substr(i), number);
                    // The remainder of the line is given up, but tokens already read from it stay
                    // and the next line is read normally.
                    return;
                }
                f.tokens.push_back(Token{Kind::Word, text, number, true});
                i = j + 1;
            } else if (isBareChar(c)) {
                size_t j = i;
                while (j < line.size() && isBareChar(line[j]))
                    j++;
                f.tokens.push_back(Token{Kind::Word, line.substr(i, j - i), number, false});
                i = j;
            } else {
                char message[64];
                if (std::isprint(static_cast<unsigned char>(c)))
                    std::snprintf(message, sizeof message, "Invalid character '%c'", c);
                else
                    std::snprintf(message, sizeof message, "Invalid character 0x%2.2x", static_cast<unsigned char>(c));
                lexError(f, message, std::string(1, c), number);
                // Just this one character is dropped; the line goes on, so one stray character
                // costs one error.
                i++;
            }
        }
    }

    // ---- grammar helpers ----

    // A missing token is reported at the one found instead, which is left
    // for the recovery (it may be the brace that ends a record).
    bool expectPunct(char c, const char *after)
    {
        if (atPunct(c)) {
            next();
            return true;
        }
        errorAt(peek(), std::string("Syntax error: expected '") + c + "' " + after);
        return false;
    }

    bool expectWord(std::string &word, const char *what)
    {
        if (peek().kind == Kind::Word) {
            word = next().text;
            return true;
        }
        errorAt(peek(), std::string("Syntax error: expected ") + what);
        return false;
    }

    // "(" word {"," word} ")" with exactly count words (or between min and count).
    bool arguments(std::vector<std::string> &words, size_t min, size_t max, const char *keyword)
    {
        words.clear();
        std::string after = std::string("after ") + keyword;
        if (!expectPunct('(', after.c_str()))
            return false;
        for (;;) {
            std::string word;
            if (!expectWord(word, ("an argument of " + std::string(keyword)).c_str()))
                return false;
            words.push_back(word);
            if (atPunct(')')) {
                next();
                break;
            }
            if (!expectPunct(',', ("between the arguments of " + std::string(keyword)).c_str()))
                return false;
        }
        // Checked after the closing ')' so that the list has been read whole. An empty list fails
        // earlier, because a word is expected straight after '('.
        if (words.size() < min || words.size() > max) {
            error(std::string("Syntax error: wrong number of arguments to ") + keyword);
            return false;
        }
        return true;
    }

    // Skips a brace block that starts at the current token, if any.
    void skipBlock()
    {
        if (!atPunct('{'))
            return;
        // The first pass takes the opening brace and makes the depth 1, which is why the test
        // stands at the end. Nested blocks raise it further, and reaching the end of the file ends
        // the skip without an error.
        int depth = 0;
        do {
            const Token &t = next();
            if (t.kind == Kind::End)
                return;
            if (t.kind == Kind::Punct && t.text[0] == '{')
                depth++;
            else if (t.kind == Kind::Punct && t.text[0] == '}')
                depth--;
        } while (depth > 0);
    }

    // After an error: on to the next top-level keyword outside any block.
    void recoverTopLevel()
    {
        static const char *const keywords[] = {"include", "path", "addpath", "menu", "recordtype", "device",
                                               "driver", "registrar", "function", "variable", "breaktable",
                                               "record", "grecord", "alias"};
        // A keyword counts only at depth 0, since words such as alias also occur inside record
        // blocks. A '}' left over from the broken construct is passed over without making the
        // depth negative.
        int depth = 0;
        for (;;) {
            const Token &t = peek();
            if (t.kind == Kind::End)
                return;
            if (depth == 0 && t.kind == Kind::Word && !t.quoted) {
                for (const char *k : keywords) {
                    // The keyword was only peeked at, so item() reads it next.
                    if (t.text == k)
                        return;
                }
            }
            if (t.kind == Kind::Punct && t.text[0] == '{')
                depth++;
            else if (t.kind == Kind::Punct && t.text[0] == '}' && depth > 0)
                depth--;
            next();
        }
    }

    // ---- the grammar ----

    void parseFile()
    {
        // item() consumes at least one token before it can fail, so the loop moves forward even
        // when recovery stops at once.
        while (peek().kind != Kind::End) {
            if (!item())
                recoverTopLevel();
        }
    }

    // False means that the parser has lost its place and recoverTopLevel must find the next
    // keyword. A construct that was read whole but cannot be used, such as an unknown record type,
    // is reported and still returns true.
    bool item()
    {
        const Token &t = next();
        if (t.kind != Kind::Word || t.quoted) {
            error("Syntax error: expected a keyword such as record, device or include");
            return false;
        }
        std::string keyword = t.text;
        std::vector<std::string> args;
        if (keyword == "include" || keyword == "path" || keyword == "addpath") {
            std::string word;
            if (!expectWord(word, ("a file name after " + keyword).c_str()))
                return false;
            // The included file is parsed completely at this point, so whatever it defines is
            // available to the next line of this one.
            if (keyword == "include")
                include(word);
            else
                setPath(word, keyword == "addpath");
            return true;
        }
        if (keyword == "menu" || keyword == "recordtype" || keyword == "breaktable") {
            // Record types and menus are built in; their definitions are read over.
            if (!arguments(args, 1, 1, keyword.c_str()))
                return false;
            skipBlock();
            return true;
        }
        if (keyword == "device")
            return arguments(args, 4, 4, "device") && device(args);
        if (keyword == "driver")
            return arguments(args, 1, 1, "driver") && driver(args[0]);
        if (keyword == "registrar")
            return arguments(args, 1, 1, "registrar") && registrar(args[0]);
        if (keyword == "function")
            return arguments(args, 1, 1, "function") && function(args[0]);
        // The type may be left out and is then int.
        if (keyword == "variable")
            return arguments(args, 1, 2, "variable") && variable(args[0], args.size() > 1 ? args[1] : "int");
        if (keyword == "record" || keyword == "grecord")
            return record(keyword);
        if (keyword == "alias") {
            if (!arguments(args, 2, 2, "alias"))
                return false;
            alias(args[0], args[1]);
            return true;
        }
        error("Syntax error: unknown keyword \"" + keyword + "\"");
        return false;
    }

    void include(const std::string &name)
    {
        /* a file that includes itself would be read until the stack ran out */
        if (frames_.size() >= maxIncludeDepth) {
            error("Include depth " + std::to_string(maxIncludeDepth) + " reached: \"" + name + "\" not read");
            return;
        }
        std::string path = findFile(name);
        // readFile returns false only for a file that cannot be opened; errors inside it are
        // counted as they occur.
        if (path.empty() || !readFile(name, path))
            error("Can't open include file \"" + name + "\"");
    }

    // Adds a device choice to a record type. The bad cases return true because the line itself was
    // read to its end.
    bool device(const std::vector<std::string> &a)
    {
        const RecordType *type = findRecordType(a[0].c_str());
        if (!type) {
            error("Record type \"" + a[0] + "\" not found for device \"" + a[3] + "\"");
            return true;
        }
        short linkType = linkTypeOf(a[1].c_str());
        if (linkType < 0) {
            error("Bad link type \"" + a[1] + "\" for device \"" + a[3] + "\"");
            return true;
        }
        Store &store = Store::get();
        if (const DeviceSupport *known = store.findDevice(*type, a[3], nullptr)) {
            // Repeating a definition is accepted quietly, which lets two files include the same
            // one. With a different table name the first definition stays and the clash is
            // reported.
            if (known->dsetName != a[2])
                error("Device \"" + a[3] + "\" of " + a[0] + " is already " + known->dsetName);
            return true;
        }
        dset *table = findDset(a[2].c_str());
        if (!table)
            error("Device support \"" + a[2] + "\" not found (pvar_dset_" + a[2] + " is not registered)");
        // The entry is added even when the table was not found; its pointer is then null.
        store.devices(*type).push_back(DeviceSupport{a[3], a[2], linkType, table});
        return true;
    }

    bool driver(const std::string &name)
    {
        Store &store = Store::get();
        // A driver named twice is kept once.
        for (const Driver &d : store.drivers) {
            if (d.name == name)
                return true;
        }
        drvet *table = findDrvet(name.c_str());
        if (!table) {
            error("Driver \"" + name + "\" not found (pvar_drvet_" + name + " is not registered)");
            return true;
        }
        store.drivers.push_back(Driver{name, table});
        return true;
    }

    bool registrar(const std::string &name)
    {
        // The registrar runs right here, while the file is being read, so commands it adds are
        // there once the load returns.
        if (!runRegistrar(name.c_str()))
            error("Registrar \"" + name + "\" not found (pvar_func_" + name + " is not registered)");
        return true;
    }

    bool function(const std::string &name)
    {
        // A function is only checked for, not called, unlike a registrar.
        if (!findRegistrar(name.c_str()))
            error("Function \"" + name + "\" not found (pvar_func_" + name + " is not registered)");
        return true;
    }

    bool variable(const std::string &name, const std::string &type)
    {
        if (type != "int" && type != "double") {
            error("Variable \"" + name + "\" has type \"" + type + "\"; only int and double are supported");
            return true;
        }
        void *address = findExport(type.c_str(), name.c_str());
        if (!address) {
            error("Variable \"" + name + "\" not found (pvar_" + type + "_" + name + " is not registered)");
            return true;
        }
        // Stores the address of the variable itself, not a copy, so the shell's var command reads
        // and writes the live value. Naming it again replaces the entry.
        Store::get().variables[name] = Variable{type == "double", address};
        return true;
    }

    void alias(const std::string &name, const std::string &aliasName)
    {
        Store &store = Store::get();
        // The record has to be loaded before its alias, as the name is looked up at once.
        RecordNode *target = store.find(name);
        if (!target) {
            error("Alias \"" + aliasName + "\" refers to unknown record \"" + name + "\"");
            return;
        }
        if (!store.addAlias(aliasName, target))
            error("Can't create alias \"" + aliasName + "\" for \"" + name + "\"");
    }

    // record(type, name) [{ field(...) info(...) alias(...) }]
    bool record(const std::string &keyword)
    {
        std::vector<std::string> args;
        if (!arguments(args, 2, 2, keyword.c_str()))
            return false;
        // The node is null if the record was refused. Its block is still parsed, so syntax errors
        // in it are found and the parser stays in step with the braces.
        RecordNode *node = recordHead(args[0], args[1]);
        // The block is optional: a head alone creates the record with its default fields.
        if (!atPunct('{'))
            return true;
        next();
        while (!atPunct('}')) {
            if (peek().kind == Kind::End) {
                next();
                error("Syntax error: record \"" + args[1] + "\" has no closing '}'");
                return false;
            }
            if (!recordItem(node, args[1])) {
                // Skip to the end of this record, keeping the others.
                int depth = 0;
                // Stops in front of the '}' that closes this record, stepping over nested pairs,
                // and leaves it for the outer loop to see. One bad item thus costs the rest of
                // this record but not the next one.
                while (peek().kind != Kind::End && !(depth == 0 && atPunct('}'))) {
                    if (atPunct('{'))
                        depth++;
                    else if (atPunct('}'))
                        depth--;
                    next();
                }
            }
        }
        next();
        return true;
    }

    RecordNode *recordHead(const std::string &typeName, const std::string &name)
    {
        Store &store = Store::get();
        if (store.iocInitialised) {
            error("Record \"" + name + "\" can't be added after iocInit");
            return nullptr;
        }
        const RecordType *type = findRecordType(typeName.c_str());
        if (!type) {
            error("Record \"" + name + "\" is of unknown type \"" + typeName + "\"");
            return nullptr;
        }
        size_t bad = name.find_first_of(" \"'.$");
        // This is a warning: it does not add to the error count, and the record is still created.
        if (bad != std::string::npos)
            errlogPrintf("Bad character '%c' in record name \"%s\"\n", name[bad], name.c_str());
        if (RecordNode *existing = store.find(name)) {
            if (existing->type != type) {
                error("Record \"" + name + "\" of type \"" + existing->type->name + "\" redefined with new type \"" +
                      typeName + "\"");
                return nullptr;
            }
            // Fields given in the later block overwrite those set before; the others keep their
            // values.
            return existing;  // more fields for a record loaded before
        }
        RecordNode *node = store.create(*type, name);
        if (!node)
            error("Can't create record \"" + name + "\" of type \"" + typeName + "\"");
        return node;
    }

    bool recordItem(RecordNode *node, const std::string &name)
    {
        const Token &t = next();
        std::string keyword = t.text;
        std::vector<std::string> args;
        if (t.kind == Kind::Word && !t.quoted && keyword == "field") {
            if (!arguments(args, 2, 2, "field"))
                return false;
            // With no record the arguments are checked for syntax and then dropped.
            if (node)
                field(node, args[0], args[1]);
            return true;
        }
        if (t.kind == Kind::Word && !t.quoted && keyword == "info")
            return arguments(args, 2, 2, "info");  // kept by nothing here
        if (t.kind == Kind::Word && !t.quoted && keyword == "alias") {
            if (!arguments(args, 1, 1, "alias"))
                return false;
            if (node && !Store::get().addAlias(args[0], node))
                error("Can't create alias \"" + args[0] + "\" for \"" + name + "\"");
            return true;
        }
        error("Syntax error: expected field, info or alias in record \"" + name + "\"");
        return false;
    }

    void field(RecordNode *node, const std::string &fieldName, const std::string &value)
    {
        const FieldDesc *desc = findField(*node->type, fieldName.c_str());
        if (!desc) {
            error("Record \"" + node->name + "\" does not have a field \"" + fieldName + "\"");
            return;
        }
        // The name was fixed when the record was created, and the store finds the record by it, so
        // a file must not change it.
        if (std::strcmp(desc->name, "NAME") == 0) {
            error("Can't set \"NAME\" field of record \"" + node->name + "\"");
            return;
        }
        std::string why;
        // Escapes come last, after macro expansion and lexing, so an escaped quote or newline
        // cannot disturb the splitting into tokens.
        std::string text = translateEscapes(value);
        if (!loadField(node->record, *desc, text, why))
            error("Can't set \"" + node->name + "." + fieldName + "\" to \"" + text + "\"" +
                  (why.empty() ? "" : ": " + why));
    }

    const Macros &macros_;
    std::vector<Frame> frames_;
    int errors_ = 0;
};

}  // namespace

// Parses a list such as P=XF:1,R="a,b" into P with "XF:1" and R with "a,b". A null pointer gives
// an empty table.
Macros parseMacros(const char *definitions)
{
    Macros macros;
    if (!definitions)
        return macros;
    std::string text = definitions;
    std::string item;
    char quote = 0;
    auto add = [&macros](const std::string &pair) {
        // Without an '=' the whole item is the name and its value is empty. An item without a
        // name, as between two commas, is ignored.
        size_t eq = pair.find('=');
        std::string name = trim(pair.substr(0, eq));
        if (name.empty())
            return;
        std::string value = eq == std::string::npos ? "" : trim(pair.substr(eq + 1));
        // Quotes go after trimming, so blanks inside them survive. They must match at both ends,
        // and the size test keeps a lone quote from counting as a pair.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        // If a name is given twice, the later value wins.
        macros[name] = value;
    };
    for (char c : text) {
        // Inside quotes a comma is ordinary text, and so is the other kind of quote. The quotes
        // stay in the item for add to remove.
        if (quote) {
            if (c == quote)
                quote = 0;
            item += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            item += c;
        } else if (c == ',') {
            add(item);
            item.clear();
        } else {
            item += c;
        }
    }
    // The last item has no comma after it, so it is added here; for an empty string this does
    // nothing.
    add(item);
    return macros;
}

std::string expandMacros(const std::string &text, const Macros &macros, std::string &undefined)
{
    return expandAt(text, macros, 0, undefined);
}

std::string translateEscapes(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        // A backslash at the very end has nothing to escape and is kept.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        switch (c) {
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case 'x': {
            int value = 0;
            int digits = 0;
            // At most two digits are taken: \x41 gives 4 * 16 + 1 = 65, the letter A, and in \x411
            // the last 1 is ordinary text.
            while (digits < 2 && i + 1 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
                char h = text[++i];
                value = value * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
                digits++;
            }
            out += static_cast<char>(value);
            break;
        }
        default:
            if (c >= '0' && c <= '7') {
                int value = c - '0';
                // The count starts at 1 because the first digit is already in value. With up to
                // three digits, \101 gives 64 + 0 + 1 = 65, again the letter A.
                for (int digits = 1; digits < 3 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7';
                     digits++)
                    value = value * 8 + (text[++i] - '0');
                out += static_cast<char>(value);
            } else {
                out += c;  // \\ \" \' \? and the rest stand for themselves
            }
        }
    }
    return out;
}

int loadDatabase(const char *file, const char *path, const char *macros)
{
    // As in the framework, each load searches the folders given to it, else
    // those of EPICS_DB_INCLUDE_PATH, else the current folder; path and
    // addpath lines change that for the rest of the load only.
    const char *fromEnvironment = std::getenv("EPICS_DB_INCLUDE_PATH");
    // An empty path argument counts as not given, so it falls through to the environment.
    const std::string folders = path && *path ? path : fromEnvironment ? fromEnvironment : ".";
    setPath(folders, false);
    // A null file name becomes an empty one, which findFile does not find, so it ends in the
    // message below.
    std::string name = file ? file : "";
    std::string found = findFile(name);
    if (found.empty()) {
        errlogPrintf("Can't open file \"%s\": no such file in path \"%s\"\n", name.c_str(), folders.c_str());
        return -1;
    }
    // Held in a variable of its own because the reader keeps a reference to it.
    Macros definitions = parseMacros(macros);
    Reader reader(definitions);
    // The file was found, but opening it can still fail, for example for lack of permission.
    if (!reader.readFile(name, found)) {
        errlogPrintf("Can't open file \"%s\"\n", name.c_str());
        return -1;
    }
    // Zero means that everything loaded; a positive count means that the rest of the file was
    // loaded around that many errors; -1 above means that nothing was read.
    return reader.errors();
}

}  // namespace db
}  // namespace host
