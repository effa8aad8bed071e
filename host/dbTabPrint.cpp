// dbTabPrint.cpp: the column layout of dbpr and dbgf.
#include "dbTabPrint.h"

#include <cstdio>

namespace host {
namespace db {

// Lays out messages in tab-aligned columns on one buffered line. put adds a message through
// insert, which prints the line first if the message would overrun it; an empty message ends the
// line.
void TabPrinter::reset()
{
    line_.clear();
    nextTab_ = tab_;
}

void TabPrinter::flush()
{
    if (!line_.empty())
        std::printf("%s\n", line_.c_str());
    reset();
}

void TabPrinter::insert(const std::string &message, int length)
{
    if (static_cast<int>(line_.size()) + length > maxLine)
        flush();
    for (int n = 0; n < length && n < static_cast<int>(message.size()); n++) {
        line_ += message[static_cast<size_t>(n)];
        if (at(nextTab_ - 1) != '\0')
            nextTab_ += tab_;
    }
    // Pads until the column before the next tab is a blank, which keeps neighbouring messages
    // apart. With the next tab at 10, a message of 4 characters is padded to 10.
    while (at(nextTab_ - 1) != ' ' && static_cast<int>(line_.size()) < maxLine)
        line_ += ' ';
}

void TabPrinter::put(const std::string &message)
{
    if (message.empty()) {
        flush();
        return;
    }
    int length = static_cast<int>(message.size());
    insert(message, length > maxLine ? maxLine : length);
    if (length > maxLine) {
        char error[96];
        std::snprintf(error, sizeof error, "dbpr_msgOut: ERROR - msg length=%d limit=%d ", length, maxLine);
        insert(error, length);
    }
}

}  // namespace db
}  // namespace host
