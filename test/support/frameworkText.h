// frameworkText.h: what the framework prints, in the words of the release
// the build uses (CAN_EPICS_SERIES, 3 for 3.14 or 7 for 7.0, set by
// test/support/CMakeLists.txt from the framework found). The releases say
// the same things differently; a test compares with its own release's
// text, chosen here.
#ifndef INC_support_frameworkText_H
#define INC_support_frameworkText_H

#include <algorithm>
#include <string>

namespace cantest {

constexpr int epicsSeries = CAN_EPICS_SERIES;

// Runs of blanks and line ends as one blank, without blanks at the ends:
// dbgf's and dbpf's columns differ between the releases.
inline std::string squeezed(const std::string &text)
{
    std::string out;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (!blank)
            out += c;
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// What dbgf (and dbpf) print for a field, squeezed: its type and value,
// and for an integer field its value in hex as well.
// fieldAnswer("LONG", "-2048", "0xfffff800"):
//   3.14  DBR_LONG: -2048 0xfffff800
//   7.0   DBF_LONG: -2048 = 0xfffff800
// fieldAnswer("STRING", "\"high\""): DBR_STRING: "high" / DBF_STRING: "high"
inline std::string fieldAnswer(const std::string &type, const std::string &value, const std::string &hex = "")
{
    const std::string prefix = epicsSeries >= 7 ? "DBF_" : "DBR_";
    std::string answer = prefix + type + ": " + value;
    if (!hex.empty())
        answer += (epicsSeries >= 7 ? " = " : " ") + hex;
    return answer;
}

// A shell line whose command refused, as iocshCmd runs it: on 7.0 the
// command sets the shell's error status, and iocshCmd (which implies
// "on error break") stops there, returns -1 and says "iocsh Error: Break"
// on standard error after the command's own words; 3.14's shell has no
// such status, returns 0 and adds nothing.
constexpr int refusedLineStatus = epicsSeries >= 7 ? -1 : 0;
inline std::string refusedLineText(const std::string &said)
{
    return epicsSeries >= 7 ? said + "iocsh Error: Break\n" : said;
}

// The line that `help <command>` prints first, its synopsis: the name and
// the arguments' names (a name with a blank in quotes, as given here).
// 7.0 puts the name in bold after an empty line, and follows the line with
// an empty one and the command's usage text, where it has one.
inline std::string helpSynopsis(const std::string &command, const std::string &arguments)
{
    const std::string tail = arguments.empty() ? "\n" : " " + arguments + "\n";
    if (epicsSeries >= 7)
        return "\033[1m\n" + command + "\033[0m" + tail;
    return command + tail;
}

// The framework's text for a status that no symbol table holds (module
// and code: errSymLookup's answer).
inline std::string unknownStatus(int module, int code)
{
    const std::string pair = "(" + std::to_string(module) + "," + std::to_string(code) + ")";
    return epicsSeries >= 7 ? "Error " + pair : "status = " + pair + " not in symbol table";
}

// A record's error as recGblRecordError prints it: the status's text, the
// record's name and the message.
//   3.14  <status> PV: <record> <message>, then an empty line
//   7.0   recGblRecordError: <message> <status> PV: <record>
inline std::string recordError(const std::string &status, const std::string &record, const std::string &message)
{
    if (epicsSeries >= 7)
        return "recGblRecordError: " + message + " " + status + " PV: " + record + "\n";
    return status + " PV: " + record + " " + message + "\n\n";
}

// Whether the output holds the record's error with the message, whatever
// the status's text: a line "... PV: <record> <message>" (3.14), or
// "recGblRecordError: <message> ... PV: <record>" (7.0). 7.0's logging
// cuts a long message short and marks it: then the line is the start of
// that, up to the mark.
inline bool hasRecordError(const std::string &output, const std::string &record, const std::string &message)
{
    if (epicsSeries < 7)
        return output.find(" PV: " + record + " " + message + "\n") != std::string::npos;
    const std::string head = "recGblRecordError: " + message + " ", tail = " PV: " + record;
    const std::string cut = "<<TRUNCATED>>";
    for (size_t at = 0; at < output.size();) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(at, end - at);
        if (line.size() >= head.size() + tail.size() && line.compare(0, head.size(), head) == 0 &&
            line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            return true;
        if (line.size() > cut.size() && line.compare(line.size() - cut.size(), cut.size(), cut) == 0) {
            const std::string start = line.substr(0, line.size() - cut.size());
            const size_t shared = std::min(start.size(), head.size());
            const bool messageBegun = start.size() > std::string("recGblRecordError: ").size();
            if (messageBegun && start.compare(0, shared, head, 0, shared) == 0)
                return true;
        }
        at = end + 1;
    }
    return false;
}

}  // namespace cantest

#endif  // INC_support_frameworkText_H
