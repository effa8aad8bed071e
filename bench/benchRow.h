/* benchRow.h: one row of the benchmark table, printed as
 *     ROW|what|figure|target|verdict
 * which bench/table.sh gathers into the README's table. The verdict is
 * "pass", "FAIL: why" when any part of the target is missed, or "info"
 * for a row without a target. */
#ifndef INC_benchRow_H
#define INC_benchRow_H

#include <cstdio>
#include <string>

namespace benchrow {

inline std::string number(double value, int decimals = 0)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string s = text;
    /* thousands separated by commas */
    std::size_t end = s.find('.');
    if (end == std::string::npos) end = s.size();
    std::size_t begin = s[0] == '-' ? 1 : 0;
    for (std::size_t at = end; at > begin + 3; at -= 3) s.insert(at - 3, ",");
    return s;
}

inline void row(const std::string &what, const std::string &figure, const std::string &target,
                const std::string &verdict)
{
    std::printf("ROW|%s|%s|%s|%s\n", what.c_str(), figure.c_str(), target.c_str(), verdict.c_str());
    std::fflush(stdout);
}

} // namespace benchrow

#endif /* INC_benchRow_H */
