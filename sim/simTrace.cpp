/* simTrace.cpp: replay of candump log text into a bus. The trace side is
 * BusState::traceFrame. Log lines read
 *     (1700000000.123456) can0 123#DEADBEEF
 * optionally followed by a direction mark (R or T), which is ignored.
 * Error frames (eight digits with the error flag 20000000, as candump and
 * canDump log a bus event) are no frames on the wire: they are passed
 * over. */
#include "simCore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <istream>
#include <sstream>

namespace sim {

using detail::core;

namespace {

// Accepts only digits with one dot inside parentheses, with a digit on both sides of the dot:
// (12.5) gives 12.5, while (.5), (5.), (-1.0) and (1e3) are refused. seconds is written only on
// success.
bool parseStamp(const std::string &token, double &seconds)
{
    if (token.size() < 4 || token.front() != '(' || token.back() != ')')
        return false;
    std::string body = token.substr(1, token.size() - 2);
    std::size_t dot = body.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == body.size())
        return false;
    for (std::size_t i = 0; i < body.size(); ++i)
        if (i != dot && (body[i] < '0' || body[i] > '9'))
            return false;
    // Near 1700000000 a double steps by about 0.24 microseconds, so the sixth decimal of a log's
    // stamp survives only to within that step.
    seconds = std::strtod(body.c_str(), nullptr);
    return true;
}

/* candump's error frame: eight hex digits carrying CAN_ERR_FLAG, then '#'. */
bool isErrorFrame(const std::string &frame)
{
    // The length test comes first because frame[8] is read next; shorter text such as 123#R is
    // left to parseFrame.
    if (frame.size() < 9 || frame[8] != '#')
        return false;
    unsigned long id = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const char c = frame[i];
        const int d = c >= '0' && c <= '9' ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            return false;
        id = id << 4 | static_cast<unsigned long>(d);
    }
    // 20000004# has the flag bit set and is passed over. 12345678# lacks it, so it goes on to
    // parseFrame and is judged there as a frame.
    return (id & 0x20000000ul) != 0;
}

// One line kept for sending. parseLine fills stamp, interface and frame; replay() adds number and
// text, which it needs if the line is refused later for its time stamp.
struct Line {
    unsigned number;
    std::string text;
    double stamp;
    std::string interface;
    Frame frame;
};

// Tokens missing from the line stay empty strings, which the tests below rely on. An error frame
// returns true with errorFrame set, so the caller must look at that flag before using line.frame.
bool parseLine(const std::string &text, Line &line, std::string &why, bool &errorFrame)
{
    errorFrame = false;
    std::istringstream in(text);
    std::string stamp, iface, frame, direction, extra;
    in >> stamp >> iface >> frame >> direction >> extra;
    if (!parseStamp(stamp, line.stamp)) {
        why = "time stamp must be (seconds.fraction)";
        return false;
    }
    // A very long run of digits overflows to infinity. Infinity minus infinity is NaN, which would
    // slip through the longestSpan comparison in replay().
    if (!std::isfinite(line.stamp)) {
        why = "time stamp too large";
        return false;
    }
    if (iface.empty() || frame.empty()) {
        why = "expected: (time) interface frame";
        return false;
    }
    if (!extra.empty() || (!direction.empty() && direction != "R" && direction != "T")) {
        why = "unexpected text after the frame";
        return false;
    }
    line.interface = iface;
    if (isErrorFrame(frame)) {
        errorFrame = true;
        return true;
    }
    return parseFrame(frame, line.frame, &why);
}

} // namespace

// Works in two passes: the whole log is parsed without a lock, then the frames are scheduled under
// one hold of the bus lock. Malformed lines are reported whatever interface they name, since the
// filter comes after parsing.
ReplayResult Bus::replay(std::istream &log, const std::string &interface)
{
    ReplayResult result;
    std::vector<Line> lines;
    std::string text;
    unsigned number = 0;
    while (std::getline(log, text)) {
        ++number;
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        if (text.find_first_not_of(" \t") == std::string::npos)
            continue;
        Line line;
        std::string why;
        bool errorFrame = false;
        if (!parseLine(text, line, why, errorFrame)) {
            result.errors.push_back(ReplayError{number, text, why});
            continue;
        }
        if (errorFrame)
            continue;
        line.number = number;
        line.text = text;
        if (interface.empty() || line.interface == interface)
            lines.push_back(line);
    }
    // With nothing to send, the "replay" node is not asked for, and lines.front() below may rely
    // on a first element.
    if (lines.empty())
        return result;
    const auto byLine = [](const ReplayError &a, const ReplayError &b) { return a.line < b.line; };

    detail::BusLock lock(s_);
    detail::NodeState &node = s_->node("replay");
    detail::Domain &domain = *s_->domain;
    detail::Nanos start = domain.now();
    double first = lines.front().stamp;
    std::uint64_t gen = node.sendGen;
    /* never before its predecessor: the log's order is kept */
    detail::Nanos previous = start;
    for (const Line &line : lines) {
        // Counted from the first line kept, so skipped lines and other interfaces do not shift the
        // start. With stamps 10.000, 10.002 and 10.001 the offsets are 0, 2 and -in effect- 1 ms,
        // and the third frame is moved up to 2 ms.
        double offset = line.stamp - first;
        if (offset > longestSpan) {
            char why[64];
            std::snprintf(why, sizeof why, "time stamp more than %g s after the first line's",
                          longestSpan);
            result.errors.push_back(ReplayError{line.number, line.text, why});
            continue;
        }
        detail::Nanos at = start + (offset > 0 ? static_cast<detail::Nanos>(
                                                     std::llround(offset * 1e9))
                                               : 0);
        if (at < previous)
            at = previous;
        previous = at;
        detail::NodeState *n = &node;
        detail::WireFrame f(line.frame);
        ++node.scheduled;
        // The action compares the generation taken at scheduling with the node's current one; if
        // sendGen has changed since, the frame is dropped and the scheduled count is left alone.
        domain.scheduleAction(at, [n, f, gen] {
            if (gen != n->sendGen)
                return;
            --n->scheduled;
            n->enqueue(f);
        });
        ++result.frames;
    }
    std::stable_sort(result.errors.begin(), result.errors.end(), byLine);
    return result;
}

ReplayResult Bus::replayText(const std::string &log, const std::string &interface)
{
    std::istringstream in(log);
    return replay(in, interface);
}

ReplayResult Bus::replayFile(const std::string &path, const std::string &interface)
{
    std::ifstream in(path);
    if (!in) {
        ReplayResult result;
        result.errors.push_back(ReplayError{0, path, "cannot open the file"});
        return result;
    }
    return replay(in, interface);
}

} // namespace sim
