// dbTabPrint.h: the column layout of dbpr and dbgf. Messages are put on
// an 80-column line at tab stops (20 or 10 columns apart); a message that
// reaches a stop moves on to the next one, and a line that would overflow
// is printed first.
#ifndef INC_dbTabPrint_H
#define INC_dbTabPrint_H

#include <string>

namespace host {
namespace db {

class TabPrinter {
public:
    explicit TabPrinter(int tab) : tab_(tab) { reset(); }
    ~TabPrinter() { flush(); }
    TabPrinter(const TabPrinter &) = delete;
    TabPrinter &operator=(const TabPrinter &) = delete;

    // One message; an empty one ends the line.
    void put(const std::string &message);
    // Prints the line if it has anything.
    void flush();

private:
    static constexpr int maxLine = 80;
    char at(int i) const { return i >= 0 && i < static_cast<int>(line_.size()) ? line_[static_cast<size_t>(i)] : '\0'; }
    void insert(const std::string &message, int length);
    void reset();

    int tab_;
    std::string line_;
    int nextTab_ = 0;
};

}  // namespace db
}  // namespace host

#endif  // INC_dbTabPrint_H
