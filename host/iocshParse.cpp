// iocshParse.cpp: macro expansion and splitting of shell lines, as the
// framework's shell and macro library do them.
#include "iocshParse.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "errlog.h"

namespace host {

namespace {

// One expansion of a line. Text at level 0 is the line's own, where
// quotes and backslashes are kept for the splitting; deeper levels
// (names, defaults, values) drop them.
class Expander {
public:
    // Keeps a reference, not a copy, so the line must outlive the Expander.
    explicit Expander(const std::string &line) : line_(line) {}

    // Expansion goes on after an error, so out receives the whole line with markers such as
    // $(X,undefined) in it. The result is false if any such error was reported on the way.
    bool run(std::string &out)
    {
        size_t i = 0;
        trans(line_, i, 0, "", out);
        return !failed_;
    }

private:
    const std::string &line_;
    bool failed_ = false;
    // A counter, not a flag, because skipped texts nest. While it is above zero, fail() neither
    // reports nor marks the line as failed.
    int skipping_ = 0;                              // only finding the end of a text
    // Works as a stack. A name met again while its own value is being expanded is a recursion, as
    // when A holds $(A).
    std::vector<std::string> expanding_;            // variables being expanded
    // The innermost scope is last, and its definitions hide those of the scopes around it.
    std::vector<std::map<std::string, std::string>> scopes_;  // $(NAME,A=1) definitions

    // Copies text from s[i] up to a character of term (or the end), where
    // i is left.
    void trans(const std::string &s, size_t &i, int level, const char *term, std::string &out)
    {
        const bool discard = level > 0;
        // Quote state belongs to this call alone, so a quote left open in a value does not reach
        // the text around it. Ending characters are tested before quotes: a quoted comma still
        // ends a default, and only a backslash carries it past.
        char quote = 0;
        while (i < s.size() && !std::strchr(term, s[i])) {
            const char c = s[i];
            // Inside a quote the other quote character is plain text. At level 0 the quotes also
            // fall through to the copying below.
            if (quote) {
                if (c == quote) {
                    quote = 0;
                    if (discard) {
                        i++;
                        continue;
                    }
                }
            } else if (c == '"' || c == '\'') {
                quote = c;
                if (discard) {
                    i++;
                    continue;
                }
            }
            const bool reference = c == '$' && i + 1 < s.size() && (s[i + 1] == '(' || s[i + 1] == '{');
            // Single quotes stop expansion and double quotes do not: '$(A)' stays as written,
            // "$(A)" is replaced. A $ without a bracket after it is plain text.
            if (reference && quote != '\'') {
                refer(s, i, level, out);
            } else if (c == '\\' && i + 1 < s.size()) {
                // Both characters are consumed together, so \$(A) is not taken as a reference. A
                // lone backslash at the end of the text goes to the last branch and is copied.
                if (!discard)
                    out += '\\';
                out += s[i + 1];
                i += 2;
            } else {
                out += c;
                i++;
            }
        }
    }

    const std::string *scoped(const std::string &name) const
    {
        // Searches from the innermost scope outwards. The pointer returned refers into scopes_, so
        // it must not be used after that scope is popped.
        for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
            auto found = scope->find(name);
            if (found != scope->end())
                return &found->second;
        }
        return nullptr;
    }

    void fail(const char *what, const std::string &name, const char *variableKind)
    {
        // Errors in a text that is only being skipped do not count, since that text may never be
        // used.
        if (skipping_)
            return;
        failed_ = true;
        if (variableKind)
            errlogPrintf("macLib: string %s is %s (expanding %s %s)\n", line_.c_str(), what,
                         variableKind, name.c_str());
        else
            errlogPrintf("macLib: macro %s is %s (expanding string %s)\n", name.c_str(), what,
                         line_.c_str());
    }

    // Expands the reference at s[i] ('$'); i is left after it.
    void refer(const std::string &s, size_t &i, int level, std::string &out)
    {
        i++;
        // For $( the name ends at one of "=,)", while a default or value ends at one of ",)". An
        // equals sign is therefore legal inside a default: $(A=b=c) has the default b=c. valueEnds
        // points into ends, which must stay unchanged.
        const std::string ends = std::string("=,") + (s[i] == '(' ? ')' : '}');
        const char *valueEnds = ends.c_str() + 1;
        i++;
        std::string name;
        // The name may itself hold references: with B set to 1, $(A$(B)) looks up A1.
        trans(s, i, level + 1, ends.c_str(), name);

        bool hasDefault = false;
        size_t defaultAt = 0;
        if (i < s.size() && s[i] == '=') {
            hasDefault = true;
            // Remembers where the default starts and now only finds its end. It is expanded later
            // if needed, so an unused default reports no errors.
            defaultAt = ++i;
            std::string ignored;
            skipping_++;
            trans(s, i, level + 1, valueEnds, ignored);
            skipping_--;
        }
        bool scope = false;
        while (i < s.size() && s[i] == ',') {
            // One scope serves all definitions of this reference and is pushed at the first comma.
            // Later definitions can use earlier ones: in $(X,A=1,B=$(A)) B becomes 1.
            if (!scope)
                scopes_.emplace_back();
            scope = true;
            std::string subName;
            std::string subValue;
            i++;
            skipping_++;
            trans(s, i, level + 1, ends.c_str(), subName);
            // A name without an equals sign defines nothing, and a repeated name takes the last
            // value.
            if (i < s.size() && s[i] == '=') {
                i++;
                trans(s, i, level + 1, valueEnds, subValue);
                scopes_.back()[subName] = subValue;
            }
            skipping_--;
        }

        const std::string *definition = scoped(name);
        const char *kind = definition ? "macro" : "environment variable";
        // Scoped definitions win over the environment. A variable that is set but empty counts as
        // defined, so the default is not used for it.
        const char *env = definition ? nullptr : std::getenv(name.c_str());
        // A copy, because expanding the value can add scopes to scopes_ and move its elements.
        std::string value = definition ? *definition : env ? env : "";
        if (definition || env) {
            bool recursive = false;
            for (const std::string &active : expanding_)
                recursive = recursive || active == name;
            if (recursive) {
                fail("recursive", name, kind);
                out += "$(" + name + ",recursive)";
            } else {
                expanding_.push_back(name);
                size_t j = 0;
                // The value is expanded one level deeper, so its own quotes are dropped. A value
                // "a b" reaches the splitting as two words unless the line quotes the reference.
                trans(value, j, level + 1, "", out);
                expanding_.pop_back();
            }
        } else if (hasDefault) {
            // Uses its own index, as i is already past the definitions. The scope is still in
            // place, so $(A=$(B),B=2) gives 2 when A is undefined.
            size_t j = defaultAt;
            trans(s, j, level + 1, valueEnds, out);
        } else {
            fail("undefined", name, nullptr);
            out += "$(" + name + ",undefined)";
        }
        // The scope may go only now, after the value or default that can use it has been expanded.
        if (scope)
            scopes_.pop_back();
        if (i < s.size())
            i++;  // the closing parenthesis or brace
    }
};

bool isSeparator(char c)
{
    // The null test is needed because strchr also finds the terminating null. With parentheses and
    // commas as separators, cmd(a,b) splits into cmd, a and b.
    return c != '\0' && std::strchr(" \t(),\r", c) != nullptr;
}

}  // namespace

bool expandMacros(const std::string &line, std::string &expanded)
{
    // trans only appends, so old content must go first. The two arguments must be different
    // strings, or the line would be emptied before it is read.
    expanded.clear();
    return Expander(line).run(expanded);
}

SplitError splitLine(const std::string &line, ShellLine &split)
{
    split = ShellLine();
    // Points into split.words or split.redirect. It stays valid because words grows only while no
    // word is open.
    std::string *word = nullptr;  // the word being read
    int pending = -1;             // a redirection waiting for its file name
    char quote = 0;
    bool backslash = false;
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        bool separator = !quote && !backslash && isSeparator(c);
        if (!quote && !backslash) {
            if (c == '\\') {
                // The next character is then taken literally, even a separator or a quote. Inside
                // quotes a backslash is an ordinary character.
                backslash = true;
                continue;
            }
            int stream = -1;
            bool toAppend = false;
            if (c == '<') {
                stream = 0;
            } else if (c >= '1' && c <= '9' && i + 1 < line.size() && line[i + 1] == '>') {
                stream = c - '0';
                i++;
                c = '>';
            } else if (c == '>') {
                stream = 1;
            }
            if (stream >= 0) {
                // Rejects a second operator before the first has its file name, and streams above
                // 2.
                if (pending >= 0 || stream > 2)
                    return SplitError::illegalRedirection;
                // For 2>>log the index is now on the first >, so the second one selects appending
                // for stream 2.
                if (c == '>' && i + 1 < line.size() && line[i + 1] == '>') {
                    toAppend = true;
                    i++;
                }
                pending = stream;
                split.append[stream] = toAppend;
                // The operator also ends a word in progress, and the next word becomes the file
                // name.
                separator = true;
            }
        }
        if (word) {
            // A closing quote does not end the word: a"b c"d is the single word ab cd.
            if (quote && c == quote) {
                quote = 0;
            } else if (!quote && !backslash) {
                if (separator)
                    word = nullptr;
                else if (c == '"' || c == '\'')
                    quote = c;
                else
                    *word += c;
            } else {
                *word += c;
            }
        } else if (!separator) {
            // An opening quote starts a word without adding a character, so "" gives an empty
            // word.
            if ((c == '"' || c == '\'') && !backslash)
                quote = c;
            if (pending >= 0) {
                // Each stream can be redirected once; a second file for it is an error.
                if (split.redirected[pending])
                    return SplitError::illegalRedirection;
                split.redirected[pending] = true;
                word = &split.redirect[pending];
                pending = -1;
            } else {
                split.words.emplace_back();
                word = &split.words.back();
            }
            if (!quote)
                *word += c;
        }
        // A backslash protects one character only.
        backslash = false;
    }
    // The line ended before the file name. On an error return split holds whatever was read so
    // far.
    if (pending >= 0)
        return SplitError::illegalRedirection;
    if (quote)
        return SplitError::unbalancedQuote;
    if (backslash)
        return SplitError::trailingBackslash;
    return SplitError::none;
}

const char *splitErrorText(SplitError error)
{
    switch (error) {
    case SplitError::none: return "";
    case SplitError::unbalancedQuote: return "Unbalanced quote.";
    case SplitError::trailingBackslash: return "Trailing backslash.";
    case SplitError::illegalRedirection: return "Illegal redirection.";
    }
    return "";
}

}  // namespace host
