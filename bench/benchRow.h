/* benchRow.h: one row of the benchmark table, printed as
 *     ROW|what|figure|limit or anchor|ratio
 * which bench/table.sh gathers into the README's table. */
#ifndef INC_benchRow_H
#define INC_benchRow_H

#include <cmath>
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

/* ratio: figure / anchor, as "x.xx"; NaN prints "-" */
inline void row(const std::string &what, const std::string &figure, const std::string &anchor,
                double ratio)
{
    char r[32] = "-";
    if (!std::isnan(ratio)) std::snprintf(r, sizeof r, "%.2f", ratio);
    std::printf("ROW|%s|%s|%s|%s\n", what.c_str(), figure.c_str(), anchor.c_str(), r);
    std::fflush(stdout);
}

} // namespace benchrow

#endif /* INC_benchRow_H */
